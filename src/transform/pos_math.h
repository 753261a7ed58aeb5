// Exact arithmetic on 64-bit positions. Validity decisions never rely on
// wrapped values: a sum that does not fit is reported as absent, so a value
// near 2^64 can never wrap around into a small, valid-looking position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fw::transform::detail {

inline std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// The message for a position derived from a step that would not fit.
inline std::string position_out_of_range(uint64_t pos) {
  return "Position " + std::to_string(pos) + " out of range";
}

}  // namespace fw::transform::detail
