// The 512-bit vector paths of the boundary layer: widening UTF-8 into a str
// (text.cpp) and making a str's UTF-8 form (utf8_form.cpp). They are
// compiled on x86-64 unless the build keeps to the vector instructions
// every such processor has (FW_PORTABLE_SIMD, as the sanitizer build
// does), and taken at run time only where the processor has what they are
// compiled for: 512-bit vectors with byte lanes and popcnt, and one
// extension of each path's own.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(FW_PORTABLE_SIMD)
#define FW_SIMD512 1

// Some of the compiler's own vector helpers start from an undefined value
// on purpose, which its flow analysis reports as maybe uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

// The target of a function on such a path; `extra` names its extension as
// the compiler does ("avx512vl"), and the same one is asked of simd512::has.
#define FW_SIMD512_TARGET(extra) gnu::target("avx512f,avx512bw,popcnt," extra)

namespace fw::py::simd512 {

enum Extension : unsigned { kVl = 1, kVbmi2 = 2 };  // avx512vl, avx512vbmi2

// The extensions the processor has, none without the 512-bit vectors every
// path needs. Out of line: asked once, not worth a copy at each use.
[[gnu::noinline]] inline unsigned detect() {
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("popcnt"))
    return 0;
  return (__builtin_cpu_supports("avx512vl") ? unsigned{kVl} : 0u) |
         (__builtin_cpu_supports("avx512vbmi2") ? unsigned{kVbmi2} : 0u);
}

// Whether the processor has those vectors and the extension `extra`.
inline bool has(Extension extra) {
  static const unsigned have = detect();
  return (have & extra) != 0;
}

}  // namespace fw::py::simd512

#endif
