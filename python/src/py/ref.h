// Owned references to Python objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <pthread.h>

#include <atomic>
#include <utility>

namespace fw::py {

// Set when the interpreter runs its exit callbacks (the module registers one
// on import), before it ends any daemon thread; g_exit_thread is the thread
// that runs them, which goes on to finalize the interpreter.
inline std::atomic<bool> g_interpreter_exiting{false};
inline pthread_t g_exit_thread{};

// Whether this thread holds the interpreter now. It does everywhere in the
// boundary except while a thread the interpreter ends at exit unwinds our
// frames (it ends them from inside the wait for the lock): the references
// and borrows those frames release are then left as they are, just as the
// interpreter leaves its own frames' references, since touching an object
// without the lock would race with the finalizing main thread. The
// interpreter ends threads only after it stops counting as initialized, and
// from then on only the finalizing thread holds the lock. Its own state is
// not asked: the thread-state key it would be asked through is deleted near
// the end of finalization, after which the answer is "yes" for every thread.
inline bool thread_attached() {
  if (!g_interpreter_exiting.load(std::memory_order_acquire)) return true;
  return Py_IsInitialized() || pthread_equal(pthread_self(), g_exit_thread);
}

// An owned (strong) reference: decremented when the handle goes away, so no
// path leaks or double-frees. Borrowed references stay plain `PyObject*`.
class Ref {
 public:
  Ref() = default;
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  // May run Python code (a finalizer), which may end the thread with a forced
  // unwind: not noexcept, so that the unwind passes.
  ~Ref() noexcept(false) {
    if (p_ != nullptr && thread_attached()) Py_DECREF(p_);
  }

  // Take over a new reference (as returned by most C API calls).
  static Ref steal(PyObject* p) { return Ref(p); }
  // Add a reference to a borrowed pointer.
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  static Ref none() { return borrow(Py_None); }

  PyObject* get() const { return p_; }
  // Hand the reference to the caller (e.g. as a C API return value).
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

}  // namespace fw::py
