// Model internals: the head every node block starts with, its flag bits and
// the handle Node and Text hold on such a block.
//
// Included by the model's public headers (text.h, node.h), whose inline
// accessors read the flags; nothing outside src/model names anything in here.
// The rest of the node layout is in node_rep.h and text_rep.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "model/detail/handle.h"

namespace fw::model::detail {

// The head of every node allocation: the reference count, then the flags
// (low byte), a text node's width (two bits) and the node type index (upper
// 22 bits).
struct RepHead {
  mutable std::atomic<uint32_t> rc;
  uint32_t bits;
};

// Flag bits of RepHead::bits.
inline constexpr uint32_t kRepText = 1;         // a text node (else an element)
inline constexpr uint32_t kRepLongText = 2;     // text lengths held as 64-bit counts
inline constexpr uint32_t kRepHasName = 4;      // text node with a name other than "text"
inline constexpr uint32_t kRepHasMarks = 8;     // a mark set is stored
inline constexpr uint32_t kRepAttrsStored = 16; // attributes are stored (else null or {})
inline constexpr uint32_t kRepAttrsEmpty = 32;  // attributes are an empty object
inline constexpr uint32_t kRepOwnNestingShift = 6;  // 2 bits: own JSON nesting - 1 (3: count it)
// Text nodes: the class of the text's widest character (utf8::kWidth*), so
// that a writer knows the kind of str a document needs before writing it.
inline constexpr uint32_t kRepWidthShift = 8;
inline constexpr uint32_t kRepWidthMask = 3u << kRepWidthShift;
inline constexpr uint32_t kRepTypeShift = 10;

// A node's optional fields follow its head (an element's) or its bytes (a
// text node's) in this order, each only when its flag is set: the name
// (kRepHasName, text nodes only), the marks (kRepHasMarks), the attributes
// (kRepAttrsStored). Their sizes, checked against the types in node_rep.h:
inline constexpr std::size_t kNameFieldBytes = 8;
inline constexpr std::size_t kMarksFieldBytes = 8;
inline constexpr std::size_t kAttrsFieldBytes = 16;
// Where the marks and the attributes lie from the start of the fields.
inline constexpr std::size_t marks_field_offset(uint32_t bits) noexcept {
  return (bits & kRepHasName) ? kNameFieldBytes : 0;
}
inline constexpr std::size_t attrs_field_offset(uint32_t bits) noexcept {
  return marks_field_offset(bits) + ((bits & kRepHasMarks) ? kMarksFieldBytes : 0);
}
// Bytes of a node's optional fields, an element's or a text node's.
inline constexpr std::size_t node_fields_size(uint32_t bits) noexcept {
  return attrs_field_offset(bits) + ((bits & kRepAttrsStored) ? kAttrsFieldBytes : 0);
}

// Frees the node when this was the last reference (node.cpp).
void destroy_rep(const RepHead* r) noexcept;
// References to node blocks (held by Node and Text).
struct RepRefs {
  static void retain(const RepHead* r) noexcept { rc_inc(r->rc); }
  static void release(const RepHead* r) noexcept {
    if (rc_dec(r->rc)) destroy_rep(r);
  }
};
using RepHandle = Handle<RepHead, RepRefs>;

}  // namespace fw::model::detail
