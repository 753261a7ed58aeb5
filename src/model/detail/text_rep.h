// Model internals: the head of a text node's block, which is also the block
// of a Text (a text node keeps its bytes inline, and the Text it hands out
// shares its allocation).
//
// Included by model/text.h, once Text is complete, for Text's inline
// accessors; nothing outside src/model names anything in here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/detail/rep_head.h"

namespace fw::model::detail {

// Text-node heads. `self` is the node's own text handle, pointing back at
// the head without holding a reference (so that Node::text_value can hand
// out a reference); the bytes follow the head.
struct TextHead : RepHead {
  Text self;
};
struct ShortTextHead : TextHead {
  uint32_t bytes;
  uint32_t units;
};
struct LongTextHead : TextHead {
  uint64_t bytes;
  uint64_t units;
};
static_assert(sizeof(ShortTextHead) == 24 && sizeof(LongTextHead) == 32);

inline const char* text_data(const RepHead* r) noexcept {
  return reinterpret_cast<const char*>(r) +
         ((r->bits & kRepLongText) ? sizeof(LongTextHead) : sizeof(ShortTextHead));
}
inline uint64_t text_bytes(const RepHead* r) noexcept {
  return (r->bits & kRepLongText) ? static_cast<const LongTextHead*>(r)->bytes
                                  : static_cast<const ShortTextHead*>(r)->bytes;
}
inline uint64_t text_units(const RepHead* r) noexcept {
  return (r->bits & kRepLongText) ? static_cast<const LongTextHead*>(r)->units
                                  : static_cast<const ShortTextHead*>(r)->units;
}
inline unsigned text_width(const RepHead* r) noexcept { return (r->bits & kRepWidthMask) >> kRepWidthShift; }

// A long text that is not ASCII carries an index of UTF-16 counts, so that
// a position inside it is found by scanning one segment of it instead of
// all of it, and so that its slices and joins get their indexes without
// scanning either. The index is a list of marks at character boundaries
// strictly inside the text, each with the units that start before it and
// the width of the segment that ends there; the segments between marks,
// and before the first and after the last, are at most kUnitSpan bytes. A
// text read or made from scratch gets a mark about every kUnitChunk bytes;
// slices keep the marks they cover, joins keep both sides' and add one at
// the seam only when needed.
//
// Whether a text has an index follows from its lengths: it is neither
// ASCII (a unit is a byte) nor at most kUnitSpan bytes (one segment). The
// index sits at the end of the block, after a node's optional fields, so
// those are found as if there were none.
inline constexpr uint64_t kUnitChunk = 4096;
inline constexpr uint64_t kUnitSpan = 2 * kUnitChunk;
inline bool has_unit_index(uint64_t bytes, uint64_t units) noexcept { return bytes != units && bytes > kUnitSpan; }

struct UnitMark {
  uint64_t at;     // byte offset << 2 | width of the segment ending here
  uint64_t units;  // UTF-16 units before the byte
  uint64_t byte() const noexcept { return at >> 2; }
  unsigned width() const noexcept { return static_cast<unsigned>(at & 3); }
};
struct UnitIndex {
  uint64_t n;           // marks, at least one
  uint64_t last_width;  // width of the segment after the last mark
  const UnitMark* marks() const noexcept { return reinterpret_cast<const UnitMark*>(this + 1); }
  UnitMark* marks() noexcept { return reinterpret_cast<UnitMark*>(this + 1); }
};
inline constexpr std::size_t unit_index_size(uint64_t marks) noexcept {
  return sizeof(UnitIndex) + static_cast<std::size_t>(marks) * sizeof(UnitMark);
}
inline constexpr std::size_t text_data_offset(uint32_t bits) noexcept {
  return (bits & kRepLongText) ? sizeof(LongTextHead) : sizeof(ShortTextHead);
}
// Where a text node's optional fields start: after its bytes, 8-byte aligned.
inline constexpr std::size_t text_fields_offset(uint32_t bits, uint64_t bytes) noexcept {
  return (text_data_offset(bits) + static_cast<std::size_t>(bytes) + 7) & ~std::size_t{7};
}
// Where the index of a block with these bits and bytes starts.
inline constexpr std::size_t unit_index_offset(uint32_t bits, uint64_t bytes) noexcept {
  return text_fields_offset(bits, bytes) + node_fields_size(bits);
}
// The size of a text block (a Text's or a text node's): the head and the
// bytes, then, when it has optional fields or an index, padding to 8 bytes,
// the fields and `index_bytes` of index. Every maker and the free take it
// from here: the block allocator files a freed block under the size it is
// given, so a size that drifted from the one the block was made with would
// hand a short block out for a larger request.
inline constexpr std::size_t text_block_size(uint32_t bits, uint64_t bytes, std::size_t index_bytes) noexcept {
  const std::size_t fields = node_fields_size(bits);
  return fields || index_bytes ? text_fields_offset(bits, bytes) + fields + index_bytes
                               : text_data_offset(bits) + static_cast<std::size_t>(bytes);
}
// A bare text ends with its bytes; fields and an index start 8-byte aligned.
static_assert(text_block_size(0, 5, 0) == sizeof(ShortTextHead) + 5);
static_assert(text_block_size(kRepLongText, 5, 0) == sizeof(LongTextHead) + 5);
static_assert(text_block_size(kRepHasMarks, 5, 0) == sizeof(ShortTextHead) + 8 + kMarksFieldBytes);
static_assert(text_block_size(0, 9000, unit_index_size(2)) == unit_index_offset(0, 9000) + unit_index_size(2));
static_assert(text_block_size(kRepHasName | kRepHasMarks | kRepAttrsStored, 1, 0) ==
              sizeof(ShortTextHead) + 8 + kNameFieldBytes + kMarksFieldBytes + kAttrsFieldBytes);

// The index of a text block that has one.
inline const UnitIndex* unit_index(const RepHead* r) noexcept {
  return reinterpret_cast<const UnitIndex*>(reinterpret_cast<const char*>(r) +
                                            unit_index_offset(r->bits, text_bytes(r)));
}

}  // namespace fw::model::detail
