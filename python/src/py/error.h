// Python exceptions at the boundary.
//
// Inside the boundary layer a raised Python exception travels as the C++
// exception `Fail` (the Python error indicator is already set) up to the
// C entry point of the call, where `guard` turns it into the C API's error
// return. `guard` also catches everything else, so no C++ exception ever
// unwinds into the interpreter. The core never throws: its error values are
// turned into `ValueError` by `unwrap`.
#pragma once

#include "py/ref.h"

#include <concepts>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/result.h"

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

namespace detail {
inline void set_internal_error(const char* what) {
  PyErr_Format(PyExc_SystemError, "internal error in folioweave_rs: %s", what);
}
}  // namespace detail

// Run `f` at a C entry point: its result on success, `fail_value` with a Python
// exception set on any failure. Used by every trampoline of the layer.
template <class R, class F>
R guard_with(R fail_value, F&& f) noexcept {
  try {
    return f();
  } catch (const Fail&) {
    if (!PyErr_Occurred()) detail::set_internal_error("error raised without exception");
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    detail::set_internal_error(e.what());
  } catch (...) {
    detail::set_internal_error("unknown C++ exception");
  }
  return fail_value;
}
template <class F>
PyObject* guard(F&& f) noexcept {
  return guard_with<PyObject*>(nullptr, std::forward<F>(f));
}

}  // namespace fw::py
