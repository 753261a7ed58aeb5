// Per-thread state, made where running out of memory can be reported.
//
// What the model keeps for a thread (the block cache of alloc.cpp, the type
// context slot, the release worklist) is thread-local data of the module,
// which the C library makes for a thread on its first use and, when memory
// runs out at that moment, ends the process instead of failing; so does
// the C++ runtime's record of exceptions in flight, made at a thread's
// first throw (which may well be the throw of std::bad_alloc). A thread is
// therefore prepared before the model works on it: prepare_thread() makes
// both, and registers the hook that empties the thread's block cache as it
// ends. Until then a thread keeps no freed blocks.
#pragma once

#include <pthread.h>

#include <atomic>

namespace fw::model {

namespace detail {
// Set for prepared threads (prepare_thread), once the key exists.
extern pthread_key_t g_thread_key;
extern std::atomic<bool> g_thread_key_made;
}  // namespace detail

// Whether the calling thread was prepared; reads no thread-local data.
inline bool thread_prepared() noexcept {
  return detail::g_thread_key_made.load(std::memory_order_acquire) &&
         pthread_getspecific(detail::g_thread_key) != nullptr;
}

// Prepares the calling thread; false when memory ran short (a later call
// tries again).
bool prepare_thread() noexcept;

}  // namespace fw::model
