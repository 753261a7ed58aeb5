// Model internals: the head of a text node's block, which is also the block
// of a Text (a text node keeps its bytes inline, and the Text it hands out
// shares its allocation).
//
// Included by model/text.h, once Text is complete, for Text's inline
// accessors; nothing outside src/model names anything in here.
#pragma once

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

}  // namespace fw::model::detail
