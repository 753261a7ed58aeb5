// Error values for the core: every fallible operation returns Result<T, E>.
// The core throws nothing but std::bad_alloc (allocators, node makers,
// containers, a json::Sink growing its buffer), which the Python boundary
// turns into MemoryError, as it turns errors into exceptions. Code that
// allocates is therefore never noexcept: there running out of memory would
// end the process.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace fw {

template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace fw

// Propagate an error: FW_TRY(auto x, expr) binds the value or returns the error.
#define FW_CAT_(a, b) a##b
#define FW_CAT(a, b) FW_CAT_(a, b)
#define FW_TRY_IMPL(tmp, decl, expr)         \
  auto tmp = (expr);                         \
  if (!tmp.ok()) return ::fw::err(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define FW_TRY(decl, expr) FW_TRY_IMPL(FW_CAT(fw_try_, __LINE__), decl, expr)
// Propagate the error of a Result whose value is not needed (an error
// check that returns, unlike the assertions FW_CHECK_INVARIANTS and
// FW_CHECK_TEXT switch on). The temporary is named after the line, so that
// an FW_PROPAGATE inside another one's argument (a lambda) shadows nothing.
#define FW_PROPAGATE_IMPL(tmp, expr)                         \
  do {                                                       \
    auto tmp = (expr);                                       \
    if (!tmp.ok()) return ::fw::err(std::move(tmp).error()); \
  } while (0)
#define FW_PROPAGATE(expr) FW_PROPAGATE_IMPL(FW_CAT(fw_prop_, __LINE__), expr)
