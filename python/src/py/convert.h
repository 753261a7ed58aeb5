// Results to Python objects.
#pragma once

#include "py/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace fw::py {

template <class T, class... A>
Ref make(A&&... a);

// A payload type of one of the module's classes (it names its class).
template <class T>
concept ClassPayload = requires { T::kName; &T::define; };

template <class X>
Ref to_py(X&& x);

namespace detail {
template <class X>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};
template <class X>
struct is_vector : std::false_type {};
template <class X, class A>
struct is_vector<std::vector<X, A>> : std::true_type {};
}  // namespace detail

inline Ref str_to_py(std::string_view s) {
  return check(PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size())));
}

// Plain values: Ref as is; bool; integers; double; text; std::nullopt_t and
// empty optionals as None; vectors as lists; payloads as new objects of their
// class (the value moved in).
template <class X>
Ref to_py(X&& x) {
  using V = std::remove_cvref_t<X>;
  if constexpr (std::is_same_v<V, Ref>) {
    return std::forward<X>(x);
  } else if constexpr (std::is_same_v<V, bool>) {
    return Ref::borrow(x ? Py_True : Py_False);
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    return check(PyLong_FromLongLong(static_cast<long long>(x)));
  } else if constexpr (std::is_integral_v<V>) {
    return check(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(x)));
  } else if constexpr (std::is_floating_point_v<V>) {
    return check(PyFloat_FromDouble(double(x)));
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return str_to_py(std::string_view(x));
  } else if constexpr (std::is_same_v<V, std::nullopt_t>) {
    return Ref::none();
  } else if constexpr (detail::is_optional<V>::value) {
    if (!x) return Ref::none();
    return to_py(*std::forward<X>(x));
  } else if constexpr (detail::is_vector<V>::value) {
    Ref list = check(PyList_New(Py_ssize_t(x.size())));
    Py_ssize_t i = 0;
    for (auto& item : x) {
      Ref r = std::is_lvalue_reference_v<X> ? to_py(std::as_const(item)) : to_py(std::move(item));
      PyList_SET_ITEM(list.get(), i++, r.release());
    }
    return list;
  } else if constexpr (ClassPayload<V>) {
    return make<V>(std::forward<X>(x));
  } else {
    static_assert(sizeof(V) == 0, "no conversion of this type to a Python object");
  }
}

// Call `f` and convert its result; a void result gives None.
template <class F>
Ref result_to_py(F&& f) {
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    return Ref::none();
  } else {
    return to_py(f());
  }
}

}  // namespace fw::py
