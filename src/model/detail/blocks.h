// Model internals: allocating and taking apart the model's reference-counted
// blocks (node heads with inline text, fragment blocks), and the raw access
// to a handle's block that doing so needs.
//
// For the model's own sources only; nothing outside src/model includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/node.h"

namespace fw::model {

struct TextAccess {
  static const detail::RepHead* rep(const Text& t) noexcept { return t.rep_.get(); }
  static const detail::RepHead* take(Text& t) noexcept { return t.rep_.take(); }
  static Text adopt(const detail::RepHead* r) noexcept { return Text(r); }
  // The head's own handle points back at it without holding a reference
  // (it is never destroyed: see free_node).
  static void init_self(detail::TextHead* h) noexcept { h->self.rep_ = detail::RepHandle(h); }
};

struct NodeAccess {
  static const detail::RepHead* rep(const Node& n) noexcept { return n.rep_.get(); }
  static Node adopt(const detail::RepHead* r) noexcept { return Node(r); }
};

namespace detail {

// A block of `bytes`, or std::bad_alloc; released with rep_free and the
// same size, resized with rep_realloc. Small blocks come from those the
// thread freed before (alloc.cpp).
void* rep_alloc(std::size_t bytes);
void rep_free(void* p, std::size_t bytes) noexcept;
// realloc for such a block (nullptr when it fails, the block left as it was).
void* rep_realloc(void* p, std::size_t bytes);

inline bool needs_long_text(uint64_t bytes, uint64_t units) noexcept {
  return bytes > UINT32_MAX || units > UINT32_MAX;
}
// Writes a text head (reference count 1) at `mem`; the bytes go right after
// it. `bits` carries kRepLongText when the lengths need it and the width.
TextHead* init_text_head(void* mem, uint32_t bits, uint64_t bytes, uint64_t units) noexcept;
// A text block's head bits (RepHead::bits: text, long lengths, width) for
// these lengths and width; not a fragment block's TextBits.
uint32_t text_head_bits(uint64_t bytes, uint64_t units, unsigned width) noexcept;
// Room for the index a text of these lengths gets when made from scratch
// (0 when it gets none), and that index, made from the text's bytes.
std::size_t scratch_index_size(uint64_t bytes, uint64_t units) noexcept;
void fill_scratch_index(TextHead* h) noexcept;
#if defined(FW_CHECK_INVARIANTS)
// Aborts when a text's lengths, width or index do not match its bytes.
void check_text(const RepHead* r) noexcept;
#define FW_CHECK_TEXT(r) ::fw::model::detail::check_text(r)
#else
#define FW_CHECK_TEXT(r) ((void)0)
#endif
// Bytes of a text block's index (0 when it has none).
inline std::size_t unit_index_bytes(const RepHead* r) noexcept {
  return has_unit_index(text_bytes(r), text_units(r)) ? unit_index_size(unit_index(r)->n) : 0;
}

// The size of a fragment block: the head, then per entry its handle and
// cumulative size (and count, above the leaves), 4 or 8 bytes wide.
inline std::size_t frag_block_size(uint8_t height, std::size_t n, bool wide) noexcept {
  const std::size_t width = wide ? 8 : 4;
  return sizeof(FragNode) + (8 + width * (height == 1 ? 1 : 2)) * n;
}

}  // namespace detail

}  // namespace fw::model
