// The range a step covers (Span), shared by the step kinds.
#pragma once

#include <cstdint>

namespace fw::transform {

// The range from..to that a range step covers. Nothing orders the two.
struct Span {
  uint64_t from = 0;
  uint64_t to = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

}  // namespace fw::transform
