// Reference counts shared by immutable values across threads (JSON values,
// the model's nodes, texts, fragments, names and mark sets).
//
// While the process has a single thread no other thread can hold a
// reference, so the counts are changed with plain loads and stores; once a
// second thread has started (the C library's flag never goes back) every
// change is atomic. The same rule as the standard library's shared_ptr.
// A count whose changes must be ordered with other atomics (the runs that
// hold replaced summary sets, model/child_run.h) names a stronger order.
#pragma once

#include <atomic>
#include <cstdint>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define FW_HAVE_SINGLE_THREADED 1
#endif

namespace fw::util {

inline bool single_threaded() noexcept {
#ifdef FW_HAVE_SINGLE_THREADED
  return __libc_single_threaded;
#else
  return false;
#endif
}

inline void rc_inc(std::atomic<uint32_t>& rc, std::memory_order order = std::memory_order_relaxed) noexcept {
  if (single_threaded())
    rc.store(rc.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  else
    rc.fetch_add(1, order);
}

// Whether that was the last reference.
inline bool rc_dec(std::atomic<uint32_t>& rc, std::memory_order order = std::memory_order_acq_rel) noexcept {
  if (single_threaded()) {
    const uint32_t n = rc.load(std::memory_order_relaxed);
    rc.store(n - 1, std::memory_order_relaxed);
    return n == 1;
  }
  return rc.fetch_sub(1, order) == 1;
}

}  // namespace fw::util
