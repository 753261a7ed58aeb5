// Model internals: the block behind a MarkSet (a count, then the marks).
//
// Included by model/marks.h; nothing outside src/model names anything in here.
#pragma once

#include <atomic>
#include <cstdint>

#include "model/detail/handle.h"

namespace fw::model {
class Mark;
}  // namespace fw::model

namespace fw::model::detail {

// A mark set's block: the count, then the marks (aligned for Mark: marks.cpp
// checks it).
struct MarkSetRep {
  mutable std::atomic<uint32_t> rc;
  uint32_t n;
  const Mark* marks() const noexcept { return reinterpret_cast<const Mark*>(this + 1); }
};
// Destroys the marks and frees the block (marks.cpp).
void destroy_mark_set(const MarkSetRep* rep) noexcept;
struct MarkSetRefs {
  static void retain(const MarkSetRep* r) noexcept { rc_inc(r->rc); }
  static void release(const MarkSetRep* r) noexcept {
    if (rc_dec(r->rc)) destroy_mark_set(r);
  }
};

}  // namespace fw::model::detail
