// Allocation of the model's blocks (nodes with their text, fragment blocks).
//
// A document is read and dropped as a whole: tens of thousands of small
// blocks made, then freed, then as many made again for the next one. Each
// thread keeps the small blocks it frees, by size, and hands them out again
// before asking malloc, which otherwise spends a good part of a read
// finding them. What a thread keeps is bounded (kKeptBytes); beyond that,
// and for larger blocks, malloc and free as they are. Blocks are asked of
// malloc with the size malloc would round the request to anyway, so a kept
// block costs no more memory than a fresh one, and any block can still be
// grown with realloc.
//
// A block is kept for a size class only when it was asked for with that
// class's whole size (rep_alloc and rep_realloc round small requests up to
// it), so whatever malloc is in use, a block handed out again holds the
// request. In builds that check every access, nothing is kept: a block used
// after it was freed is then found. A thread keeps blocks once it has the
// hook that gives them back as it ends (prepare_thread, model/threads.h).
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#if defined(FW_CHECK_INVARIANTS) && defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "model/detail/blocks.h"
#include "model/threads.h"

namespace fw::model::detail {

namespace {

// Either compiler's way of saying the build checks every access.
#if defined(__SANITIZE_ADDRESS__)
#define FW_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FW_ADDRESS_CHECKED 1
#endif
#endif

#if defined(FW_ADDRESS_CHECKED)
constexpr bool kKeep = false;
#else
constexpr bool kKeep = true;
#endif

// Size classes in 16-byte steps of malloc's chunks (8 bytes of each are
// malloc's own), up to chunks of 256 bytes.
constexpr std::size_t kClasses = 16;
constexpr std::size_t kKeptBytes = std::size_t(4) << 20;

inline std::size_t class_of(std::size_t bytes) noexcept {
  const std::size_t c = (bytes + 8 + 15) >> 4;
  return c < 2 ? 2 : c;
}
inline std::size_t class_bytes(std::size_t c) noexcept { return c * 16 - 8; }

struct Kept {
  Kept* next;
};

// Plain data, so that it outlives every other thread-local object: a block
// freed while the thread ends (after the cache was emptied) goes to free.
struct Cache {
  Kept* heads[kClasses + 1];
  std::size_t bytes;
  bool open;  // the thread key holds the cache: it is emptied as the thread ends
  bool closed;
};
thread_local Cache t_cache{};

// The thread key's destructor, run as the thread ends.
void close_cache(void* p) noexcept {
  auto* cache = static_cast<Cache*>(p);
  for (Kept*& head : cache->heads) {
    while (head) std::free(std::exchange(head, head->next));
  }
  cache->bytes = 0;
  cache->closed = true;
}

pthread_once_t g_key_once = PTHREAD_ONCE_INIT;

void make_thread_key() noexcept {
  if (pthread_key_create(&g_thread_key, &close_cache) == 0) g_thread_key_made.store(true, std::memory_order_release);
}

// Far more than the C library and the C++ runtime take for a thread's
// data: when not even this is to be had, preparing fails before they try.
constexpr std::size_t kRoom = std::size_t(16) << 10;

}  // namespace

pthread_key_t g_thread_key;
std::atomic<bool> g_thread_key_made{false};

void* rep_alloc(std::size_t bytes) {
  const std::size_t c = class_of(bytes);
  if (kKeep && c <= kClasses) {
    Cache& cache = t_cache;
    if (Kept* k = cache.heads[c]) {
      // The kept blocks lie where their last owners were, out of the cache
      // once other work has run: ask for the next one now, so that finding
      // it does not wait on memory at the next request (the read of a
      // document makes tens of thousands in a row).
      __builtin_prefetch(k->next, 1);
      cache.heads[c] = k->next;
      cache.bytes -= class_bytes(c);
      return k;
    }
    bytes = class_bytes(c);
  }
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

void* rep_realloc(void* p, std::size_t bytes) {
  const std::size_t c = class_of(bytes);
  if (kKeep && c <= kClasses) bytes = class_bytes(c);
  return std::realloc(p, bytes);
}

void rep_free(void* p, std::size_t bytes) noexcept {
#if defined(FW_CHECK_INVARIANTS) && defined(__GLIBC__)
  // A block freed under a larger size than it was made with would be handed
  // out again for requests it cannot hold.
  if (malloc_usable_size(p) < bytes) std::abort();
#endif
  const std::size_t c = class_of(bytes);
  if (kKeep && c <= kClasses) {
    Cache& cache = t_cache;
    if (cache.open && !cache.closed && cache.bytes + class_bytes(c) <= kKeptBytes) {
      cache.heads[c] = new (p) Kept{cache.heads[c]};
      cache.bytes += class_bytes(c);
      return;
    }
  }
  std::free(p);
}

}  // namespace fw::model::detail

namespace fw::model {

bool prepare_thread() noexcept {
  void* room = std::malloc(detail::kRoom);
  if (!room) return false;
  std::free(room);
  // The module's thread-local data is one block per thread: finding one
  // variable's address makes all of it. Kept visible, so that neither is
  // left out as unused.
  detail::Cache* cache = &detail::t_cache;
  asm volatile("" : : "r"(cache) : "memory");
#if defined(__GLIBCXX__)
  void* runtime = abi::__cxa_get_globals();
  asm volatile("" : : "r"(runtime) : "memory");
#endif
  pthread_once(&detail::g_key_once, &detail::make_thread_key);
  // Without a key (the process has used them all) the thread keeps no blocks.
  if (!detail::g_thread_key_made.load(std::memory_order_acquire)) return true;
  // Keys past the first few take memory of their own.
  if (pthread_setspecific(detail::g_thread_key, cache) != 0) return false;
  cache->open = true;
  return true;
}

}  // namespace fw::model
