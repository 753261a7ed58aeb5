// The hash of a run of bytes: the keys of an object's hash table
// (json/value.cpp, seeded per process so that a text cannot be made of keys
// that all fall into one probe run) and the document reader's cache of
// recent spans (editor/doc_reader.cpp). Eight bytes a step, each multiplied
// in and folded, then a final mix so that the high bits depend on all of
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fw::json {

// The seed of a hash that need not resist chosen texts, and the start of the
// per-process one.
inline constexpr std::uint64_t kHashSeed = 0x9E3779B97F4A7C15ull;

inline std::uint64_t hash_bytes(const char* p, std::size_t n, std::uint64_t seed) noexcept {
  std::uint64_t h = seed ^ n;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

}  // namespace fw::json
