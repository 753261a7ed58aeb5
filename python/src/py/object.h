// Object layout of every class of the module, and the per-object borrow flag.
#pragma once

#include "py/error.h"

#include <cstddef>

namespace fw::py {

// Start of every instance: the Python header, the instance dictionary (set only
// for classes declared `with_dict`), the borrow flag and the anchor (set only
// for payloads that name one, see `Anchored`). The class's C++ value
// ("payload") follows at `kValueOffset<T>`.
struct ObjectHead {
  PyObject_HEAD
  PyObject* dict;
  // 0: free; n > 0: n shared borrows; -1: borrowed exclusively.
  Py_ssize_t borrow;
  // A strong reference to an object that must live as long as this one.
  PyObject* anchor;
};

template <class T>
inline constexpr Py_ssize_t kValueOffset =
    Py_ssize_t((sizeof(ObjectHead) + alignof(T) - 1) / alignof(T) * alignof(T));

inline ObjectHead* head_of(PyObject* o) { return reinterpret_cast<ObjectHead*>(o); }

// The payload of an instance known to be of T's class.
template <class T>
T& value_of(PyObject* o) {
  static_assert(alignof(T) <= 16, "payload alignment beyond the allocator's");
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(o) + kValueOffset<T>);
}
// The Python object that holds a payload (e.g. to return `self`).
template <class T>
PyObject* object_of(const T& v) {
  return reinterpret_cast<PyObject*>(const_cast<char*>(reinterpret_cast<const char*>(&v)) -
                                     kValueOffset<T>);
}

// Borrow flag. Shared borrows nest; an exclusive borrow excludes all else.
// A conflicting request fails at once with RuntimeError and never waits.
inline void acquire_shared(ObjectHead* h) {
  if (h->borrow < 0) runtime_error("Already mutably borrowed");
  ++h->borrow;
}
inline void acquire_exclusive(ObjectHead* h) {
  if (h->borrow != 0) runtime_error("Already borrowed");
  h->borrow = -1;
}
// Left untouched while the thread unwinds without the lock (see thread_attached).
inline void release_shared(ObjectHead* h) {
  if (thread_attached()) --h->borrow;
}
inline void release_exclusive(ObjectHead* h) {
  if (thread_attached()) h->borrow = 0;
}

// RAII borrow of an object; released on every path out of the scope.
class SharedBorrow {
 public:
  explicit SharedBorrow(PyObject* o) : h_(head_of(o)) { acquire_shared(h_); }
  SharedBorrow(SharedBorrow&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  SharedBorrow& operator=(SharedBorrow&&) = delete;
  ~SharedBorrow() {
    if (h_) release_shared(h_);
  }

 private:
  ObjectHead* h_;
};

class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(PyObject* o) : h_(head_of(o)) { acquire_exclusive(h_); }
  ExclusiveBorrow(ExclusiveBorrow&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
  ~ExclusiveBorrow() {
    if (h_) release_exclusive(h_);
  }

 private:
  ObjectHead* h_;
};

// A payload read under a shared borrow that lasts as long as this handle.
template <class T>
class Borrowed {
 public:
  explicit Borrowed(PyObject* o) : ref_(Ref::borrow(o)), borrow_(o), v_(&value_of<T>(o)) {}
  const T& operator*() const { return *v_; }
  const T* operator->() const { return v_; }
  PyObject* object() const { return ref_.get(); }

 private:
  Ref ref_;  // keeps the object alive while borrowed
  SharedBorrow borrow_;
  const T* v_;
};

}  // namespace fw::py
