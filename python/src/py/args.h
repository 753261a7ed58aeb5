// Reading call arguments against a text signature.
#pragma once

#include "py/object.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fw::py {

// A string literal usable as a template argument: text signatures are parsed
// at compile time, so a malformed one fails the build.
template <size_t N>
struct Lit {
  char s[N]{};
  constexpr Lit(const char (&a)[N]) {
    for (size_t i = 0; i < N; ++i) s[i] = a[i];
  }
  constexpr std::string_view view() const { return {s, N - 1}; }
};

inline constexpr size_t kMaxParams = 10;

// "name($self, a, b=None)": the name, the parameters in order, how many of
// them come first without a default, and whether the receiver is listed.
struct Signature {
  std::string_view name;
  std::array<std::string_view, kMaxParams> params{};
  size_t count = 0;
  size_t required = 0;
  bool has_self = false;
  bool valid = true;
};

namespace detail {
// Index-based helpers: the std::string_view search functions are not usable
// on template parameter objects in constant evaluation with g++ 12.
constexpr size_t find_char(std::string_view s, char c, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}
constexpr bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
constexpr bool is_ident(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}
}  // namespace detail

constexpr Signature parse_signature(std::string_view s) {
  Signature sig;
  size_t open = detail::find_char(s, '(');
  if (open == std::string_view::npos || s.back() != ')') {
    sig.valid = false;
    return sig;
  }
  sig.name = s.substr(0, open);
  if (!detail::is_ident(sig.name)) sig.valid = false;
  std::string_view body = s.substr(open + 1, s.size() - open - 2);
  bool optional_seen = false;
  bool first = true;
  while (!detail::trim(body).empty()) {
    size_t comma = detail::find_char(body, ',');
    std::string_view item = detail::trim(body.substr(0, comma));
    body = comma == std::string_view::npos ? std::string_view{} : body.substr(comma + 1);
    if (detail::same(item, "$self")) {
      if (!first) sig.valid = false;
      sig.has_self = true;
      first = false;
      continue;
    }
    first = false;
    size_t eq = detail::find_char(item, '=');
    std::string_view name = detail::trim(item.substr(0, eq));
    if (!detail::is_ident(name) || sig.count == kMaxParams) {
      sig.valid = false;
      return sig;
    }
    if (eq != std::string_view::npos) {
      optional_seen = true;
    } else if (optional_seen) {
      sig.valid = false;  // a required parameter after an optional one
    } else {
      ++sig.required;
    }
    sig.params[sig.count++] = name;
  }
  return sig;
}

// Where a call arrived, for error messages: "Node.child()" or "lift_target()".
struct CallSite {
  const char* cls;  // display name of the class, or nullptr for a module function
  const Signature* sig;
};

// Assign positional arguments and keywords to the parameters of `site`; `out`
// gets one borrowed pointer per parameter, nullptr where not given. Missing,
// surplus, duplicate or unexpected arguments raise TypeError.
void bind_fastcall(const CallSite& site, PyObject* const* args, size_t nargs, PyObject* kwnames,
                   PyObject** out);
void bind_tuple(const CallSite& site, PyObject* args, PyObject* kwargs, PyObject** out);

// Conversions of single values. A wrong type raises TypeError without an
// argument name; integers out of range raise the interpreter's OverflowError.
const char* type_name(PyObject* o);  // "int", "Node"
uint64_t to_u64(PyObject* o);
int32_t to_i32(PyObject* o);
int64_t to_i64(PyObject* o);
bool to_bool(PyObject* o);                 // True/False (and NumPy bool scalars) only
std::string_view to_str(PyObject* o);      // valid while `o` lives
[[noreturn]] void not_instance(PyObject* o, const char* expected);  // "'{}' object is not an instance of '{}'"

// Re-raise a pending TypeError as "argument '{name}': {message}".
[[noreturn]] void raise_argument_error(std::string_view name);

// The arguments of one call, after binding. Typed reads name the parameter in
// their TypeError; objects of the module's classes read by `get` stay borrowed
// for reading until the call ends.
class Args {
 public:
  Args(const CallSite& site, PyObject* const* vals) : site_(site), vals_(vals) {}
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args() {
    for (ObjectHead* h : held_) {
      if (h) release_shared(h);
    }
  }

  size_t size() const { return site_.sig->count; }
  std::string_view name(size_t i) const { return site_.sig->params[i]; }
  // Borrowed value, or nullptr when the argument was not given.
  PyObject* operator[](size_t i) const { return vals_[i]; }
  bool absent(size_t i) const { return vals_[i] == nullptr; }
  // Not given, or given as None.
  bool absent_or_none(size_t i) const { return vals_[i] == nullptr || vals_[i] == Py_None; }

  // Run `f(value)`; a TypeError it raises gets the parameter's name. Inline
  // in every method: numbers are read on the hottest calls, and left to the
  // compiler the choice came out differently from one class file to the next.
  template <class F>
  [[gnu::always_inline]] decltype(auto) convert(size_t i, F&& f) const {
    if (vals_[i] == nullptr) missing_value(i);
    try {
      return f(vals_[i]);
    } catch (const Fail&) {
      raise_argument_error(name(i));
    }
  }

  uint64_t u64(size_t i) const { return convert(i, to_u64); }
  int32_t i32(size_t i) const { return convert(i, to_i32); }
  bool flag(size_t i) const { return convert(i, to_bool); }
  std::string_view str(size_t i) const { return convert(i, to_str); }
  // Absent or None gives nullopt / `dflt`.
  std::optional<uint64_t> u64_opt(size_t i) const {
    if (absent_or_none(i)) return std::nullopt;
    return u64(i);
  }
  uint64_t u64_or(size_t i, uint64_t dflt) const { return absent(i) ? dflt : u64(i); }
  bool flag_or(size_t i, bool dflt) const { return absent(i) ? dflt : flag(i); }
  std::optional<std::string_view> str_opt(size_t i) const {
    if (absent_or_none(i)) return std::nullopt;
    return str(i);
  }

  // An instance of class T (shared borrow held until the call ends).
  template <class T>
  const T& get(size_t i);
  // As `get`, nullptr when absent or None.
  template <class T>
  const T* get_opt(size_t i) {
    return absent_or_none(i) ? nullptr : &get<T>(i);
  }

 private:
  [[noreturn]] void missing_value(size_t i) const;

  const CallSite& site_;
  PyObject* const* vals_;
  std::array<ObjectHead*, kMaxParams> held_{};  // per parameter: borrowed by `get`
};

}  // namespace fw::py
