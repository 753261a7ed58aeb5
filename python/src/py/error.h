// Python exceptions at the boundary.
//
// Inside the boundary layer a raised Python exception travels as the C++
// exception `Fail` (the Python error indicator is already set) up to the
// C entry point of the call, where `guard` turns it into the C API's error
// return. `guard` also catches every other C++ exception, so none unwinds
// into the interpreter. The one thing it lets through is the forced unwind
// that ends a thread (the interpreter ends its daemon threads that way at
// exit): that unwind must reach the thread's start, so no function on its
// way may swallow it or be noexcept. The core throws nothing but
// std::bad_alloc, which `guard` turns into `MemoryError`; its error values
// are turned into `ValueError` by `unwrap`.
#pragma once

#include "py/ref.h"

#include <concepts>
#include <cstddef>
#include <exception>
#include <new>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <string>
#include <string_view>
#include <type_traits>

#include "bound/result.h"
#include "bound/threads.h"

namespace fw::py {

// Thrown after a Python exception has been set.
struct Fail {};

// Throw Fail when `p` is null (a failed C API call); otherwise own `p`.
inline Ref check(PyObject* p) {
  if (p == nullptr) throw Fail{};
  return Ref::steal(p);
}
// Throw Fail when a C API call returned -1.
inline void check_status(int rc) {
  if (rc < 0) throw Fail{};
}

[[noreturn]] inline void raise(PyObject* exc_type, std::string_view msg) {
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(msg.data(), Py_ssize_t(msg.size())));
  if (text) PyErr_SetObject(exc_type, text.get());
  throw Fail{};
}
[[noreturn]] inline void type_error(std::string_view msg) { raise(PyExc_TypeError, msg); }
[[noreturn]] inline void value_error(std::string_view msg) { raise(PyExc_ValueError, msg); }
[[noreturn]] inline void runtime_error(std::string_view msg) { raise(PyExc_RuntimeError, msg); }

// The text of a core error value: a string, something with `.message()`, or a
// type with an `error_text(e)` overload found by argument-dependent lookup.
inline std::string_view error_text(const std::string& s) { return s; }
inline std::string_view error_text(std::string_view s) { return s; }

template <class E>
decltype(auto) core_message(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string_view(e);
  } else if constexpr (requires { e.message(); }) {
    return e.message();
  } else {
    return error_text(e);
  }
}

// Value of a core result, or ValueError(message) raised.
template <class T, class E>
T unwrap(Result<T, E>&& r) {
  if (!r.ok()) value_error(core_message(r.error()));
  return std::move(r).value();
}

// The pending exception taken out of the error indicator (normalized, with its
// traceback attached), or an empty Ref when none is pending. The interpreters
// that have PyErr_GetRaisedException keep the exception in that form already.
inline Ref take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return Ref::steal(PyErr_GetRaisedException());
#else
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return Ref();
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr && tb != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return Ref::steal(value);
#endif
}

// Make `exc` (from take_exception) the pending exception again; an empty Ref
// clears the indicator.
inline void restore_exception(Ref exc) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exc.release());
#else
  if (!exc) {
    PyErr_Clear();
    return;
  }
  PyObject* value = exc.release();
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

// Whether the pending exception is an error of the value being read, of
// class `kind`: one that a site may drop (answering as if the value were
// missing or unusable) or turn into its own message. Only an Exception other
// than MemoryError is: memory running out, and what is not an Exception at
// all (KeyboardInterrupt, SystemExit, GeneratorExit, any other
// BaseException), say nothing about the value and reach the caller as they
// were raised, as the interpreter's own lookups and conversions let them
// through. Every site of the layer that clears, fetches or rewraps an error
// asks this first. An exception must be pending.
inline bool value_fault_pending(PyObject* kind = PyExc_Exception) {
  PyObject* pending = PyErr_Occurred();
  return PyErr_GivenExceptionMatches(pending, kind) && PyErr_GivenExceptionMatches(pending, PyExc_Exception) &&
         !PyErr_GivenExceptionMatches(pending, PyExc_MemoryError);
}

// Throws Fail, leaving the pending exception as it is, unless it is an error
// of the value of class `kind` (value_fault_pending): the first step of a
// site that rewraps an error.
inline void pass_unless_value_fault(PyObject* kind = PyExc_Exception) {
  if (!value_fault_pending(kind)) throw Fail{};
}

// Clears a pending error of the value, of class `kind`, that the site drops on
// purpose; any other error is raised as it is (throws Fail).
inline void drop_error(PyObject* kind = PyExc_Exception) {
  pass_unless_value_fault(kind);
  PyErr_Clear();
}

namespace detail {
inline void set_internal_error(const char* what) {
  PyErr_Format(PyExc_SystemError, "internal error in folioweave_rs: %s", what);
}

// Rethrows the exception being handled, a forced unwind. In a build with the
// address sanitizer the frames the unwind passed over without a handler have
// left their poison on the stack below (the sanitizer clears it only when
// told, at a throw); its own work before the unwind goes on (at the handler's
// end, and before any call known not to return) runs in a frame laid there
// and reports it. So the stack just below is cleared first, here, where
// nothing is instrumented, in a function not to be found never returning.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::noipa, gnu::no_sanitize_address]]
#else
[[gnu::noinline, gnu::no_sanitize_address]]
#endif
inline void rethrow_current() {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kBelow = std::size_t(16) << 10;
  char* here = static_cast<char*>(__builtin_frame_address(0));
  __asan_unpoison_memory_region(here - kBelow, kBelow);
#endif
  throw;
}
}  // namespace detail

// Lets a thread's forced unwind pass: the first statement of any `catch (...)`
// that does not rethrow. The unwind has no exception object, so a handler
// naming its type would bind a reference to nothing; inside `catch (...)` it
// is told apart as the exception of which no exception_ptr can be had (it is
// not a C++ exception), and rethrown.
#if defined(__GLIBCXX__)
#define FW_PASS_FORCED_UNWIND \
  if (!std::current_exception()) ::fw::py::detail::rethrow_current()
#else
#define FW_PASS_FORCED_UNWIND static_cast<void>(0)
#endif

// Run `f` at a C entry point: its result on success, `fail_value` with a Python
// exception set on any failure. Used by every trampoline of the layer. Not
// noexcept: a forced unwind (thread exit) passes through untouched. A
// thread's first call prepares the core's per-thread state, which cannot
// report running out of memory later.
template <class R, class F>
R guard_with(R fail_value, F&& f) {
  if (!bound::thread_prepared() && !bound::prepare_thread()) {
    PyErr_NoMemory();
    return fail_value;
  }
  try {
    return f();
  } catch (const Fail&) {
    if (!PyErr_Occurred()) detail::set_internal_error("error raised without exception");
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    detail::set_internal_error(e.what());
  } catch (...) {  // a forced unwind matches no handler above
    FW_PASS_FORCED_UNWIND;
    detail::set_internal_error("unknown C++ exception");
  }
  return fail_value;
}
template <class F>
PyObject* guard(F&& f) {
  return guard_with<PyObject*>(nullptr, std::forward<F>(f));
}

}  // namespace fw::py
