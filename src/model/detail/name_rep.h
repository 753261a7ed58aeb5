// Model internals: the block behind a Name (a count and the string).
//
// Included by model/name.h; nothing outside src/model names anything in here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "model/detail/handle.h"

namespace fw::model::detail {

struct NameRep {
  mutable std::atomic<uint32_t> rc;
  std::string s;
};
struct NameRefs {
  static void retain(const NameRep* r) noexcept { rc_inc(r->rc); }
  static void release(const NameRep* r) noexcept {
    if (rc_dec(r->rc)) delete r;
  }
};

}  // namespace fw::model::detail
