// Conversions between Python objects and the core's values (see value_conversion.h).
#include "classes/value_conversion.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "classes/py_fragment.h"
#include "classes/py_mark.h"
#include "classes/py_mark_set.h"
#include "classes/py_node.h"

namespace fw::py {
namespace {

// Python containers are walked recursively. The walk refuses what the JSON
// reader could not read back (nesting beyond its limit), containers that
// contain themselves, and values whose JSON would be out of all proportion to
// the Python objects they are made of: JSON writes a list, dict or str out in
// full at every place it appears, so [x, x] nested a hundred times is a few
// hundred objects but 2^100 values, and one long str held a million times is
// a million copies.
//
// The walk weighs what it writes, in units of about 16 bytes of JSON value
// (one per value, and one more per 16 bytes of a str or key), and what the
// Python value is made of: the same weight, counted only where an object is
// met for the first time; a repeat of a container or a long str counts one
// unit there (the slot that holds it) and nothing inside. The conversion is
// refused once the weight written passes kExpansion times the weight made of,
// plus kFloor. So a value that shares nothing always converts, at any size
// (both weights are the same), and so does one that repeats small parts (one
// marks list held by every text node of a document), while an expanding one
// is refused before the conversion has built more than that bound.
//
// Only what may be met again is remembered: a container or long str with
// more references than its one holder's and the walk's own (one held in two
// places has at least three while the walk reads it). The objects of a value
// made in one piece (a dict from a JSON text, say) have no more, so the walk
// looks up nothing for them.
constexpr std::size_t kMaxDepth = bound::kMaxJsonNesting;
constexpr std::size_t kExpansion = 32;
constexpr std::size_t kFloor = std::size_t(1) << 22;
constexpr std::size_t kBytesPerUnit = 16;
// A str this long or shorter weighs at most a few units and is not
// remembered: counted again at each place, it stays within a small factor.
constexpr std::size_t kRememberedText = 64;
// The references of an object met once: its holder's and the walk's own.
constexpr Py_ssize_t kSingleHolder = 2;

[[noreturn]] void too_expanded() {
  value_error(
      "Cannot convert to JSON: lists, dicts or strs held in many places expand it to over 32 times the size of "
      "the objects it is made of (JSON writes each out in full wherever it appears); hold them in fewer places, "
      "or nest repeated containers less deeply");
}
static_assert(kExpansion == 32, "the refusal's message names the factor");

// Objects met that may be met again: an open-addressed set of pointers,
// each held by a reference until the walk ends, so that no address is reused
// by a new object meanwhile.
class Seen {
 public:
  Seen() = default;
  Seen(const Seen&) = delete;
  Seen& operator=(const Seen&) = delete;
  // Releasing an object may run Python code: not noexcept (see Ref).
  ~Seen() noexcept(false) {
    for (PyObject*& p : slots_) {
      if (p != nullptr) Ref::steal(std::exchange(p, nullptr));
    }
  }

  // Adds `o`; false when it was there already.
  bool insert(PyObject* o) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = slot_of(o);
    while (slots_[i] != nullptr) {
      if (slots_[i] == o) return false;
      i = (i + 1) & (slots_.size() - 1);
    }
    Py_INCREF(o);
    slots_[i] = o;
    ++used_;
    return true;
  }

 private:
  std::size_t slot_of(PyObject* o) const {
    const auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(o) >> 4) * 0x9E3779B97F4A7C15ULL;
    return std::size_t(h >> 32) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<PyObject*> old(slots_.empty() ? 16 : slots_.size() * 2, nullptr);
    old.swap(slots_);
    for (PyObject* p : old) {
      if (p == nullptr) continue;
      std::size_t i = slot_of(p);
      while (slots_[i] != nullptr) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = p;
    }
  }

  std::vector<PyObject*> slots_;  // a power of two in size, at most half used
  std::size_t used_ = 0;
};

class Walk {
 public:
  // Called once per value read, before anything else of it.
  void count() {
    ++written_;
    made_of_ += first_;
    check();
  }
  // The bytes of a str (value or key) `s`, beyond its one unit.
  void text(PyObject* s, std::size_t bytes) {
    const std::size_t units = bytes / kBytesPerUnit;
    if (units == 0) return;
    written_ += units;
    if (first_ && !(bytes > kRememberedText && Py_REFCNT(s) > kSingleHolder && !seen_.insert(s))) made_of_ += units;
    check();
  }

  // Entering container `c`; leave(entered) when done with it, with what this
  // returned.
  bool enter(PyObject* c) {
    for (std::size_t i = 0; i < depth_; ++i) {
      if (path_[i] == c) value_error("Cannot convert to JSON: circular reference");
    }
    if (depth_ == kMaxDepth) value_error(std::string("Cannot convert to JSON: ") + bound::kRecursionLimitExceeded);
    path_[depth_++] = c;
    const bool was_first = first_;
    // A container met before weighs nothing more: what it holds was counted then.
    if (first_ && Py_REFCNT(c) > kSingleHolder && !seen_.insert(c)) first_ = false;
    return was_first;
  }
  void leave(bool entered) {
    --depth_;
    first_ = entered;
  }

 private:
  void check() const {
    if (written_ > kExpansion * made_of_ + kFloor) too_expanded();
  }

  std::array<PyObject*, kMaxDepth> path_;  // entries below depth_ only
  std::size_t depth_ = 0;
  std::size_t written_ = 0;  // units written
  std::size_t made_of_ = 0;  // units of objects met for the first time
  bool first_ = true;        // whether the objects read now are met for the first time
  Seen seen_;
};

[[noreturn]] void list_changed() { runtime_error("list changed size during iteration"); }
[[noreturn]] void dict_resized() { runtime_error("dictionary changed size during iteration"); }
[[noreturn]] void dict_keys_changed() { runtime_error("dictionary keys changed during iteration"); }

// Iterates a dict (or subclass) by its own storage, holding strong references
// on each key and value while `f` runs; a change of the dict's size seen after
// `f`, or more entries than it had, ends the walk with the interpreter's
// RuntimeError texts.
template <class F>
void for_each_item(PyObject* d, F&& f) {
  const Py_ssize_t n = PyDict_GET_SIZE(d);
  Py_ssize_t pos = 0, seen = 0;
  PyObject *k = nullptr, *v = nullptr;
  while (PyDict_Next(d, &pos, &k, &v)) {
    if (seen++ == n) dict_keys_changed();
    Ref key = Ref::borrow(k);
    Ref val = Ref::borrow(v);
    f(key.get(), val.get());
    if (PyDict_GET_SIZE(d) != n) dict_resized();
  }
}

// Lists: items read by index with a strong reference; a size change made by
// a hook while an item is converted is refused.
template <class F>
void for_each_list_item(PyObject* l, F&& f) {
  const Py_ssize_t n = PyList_GET_SIZE(l);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyList_GET_SIZE(l) != n) list_changed();
    Ref item = Ref::borrow(PyList_GET_ITEM(l, i));
    f(item.get());
  }
  if (PyList_GET_SIZE(l) != n) list_changed();
}

[[noreturn]] void cannot_convert(PyObject* o) {
  Ref name = check(PyType_GetName(Py_TYPE(o)));
  const char* s = PyUnicode_AsUTF8(name.get());
  if (s == nullptr) throw Fail{};
  value_error(std::string("Cannot convert ") + s + " to JSON");
}

json::Value to_json(PyObject* o, Walk& w) {
  w.count();
  if (o == Py_None) return json::Value();
  if (PyBool_Check(o)) return json::Value(o == Py_True);

  // Integers: the int itself, or what the integer-index protocol gives.
  Ref index;
  PyObject* as_int = nullptr;
  if (PyLong_Check(o)) {
    as_int = o;
  } else if (PyIndex_Check(o)) {
    // A failing __index__ makes the value fall through to the float test.
    index = Ref::steal(PyNumber_Index(o));
    if (index) as_int = index.get();
    else drop_error();
  }
  if (as_int != nullptr) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(as_int, &overflow);
    if (overflow == 0) {
      if (!(v == -1 && PyErr_Occurred())) return json::Value(static_cast<std::int64_t>(v));
      drop_error();
    } else if (overflow > 0) {
      // 2^63 .. 2^64 - 1: an unsigned value, so 64-bit identifiers survive.
      unsigned long long u = PyLong_AsUnsignedLongLong(as_int);
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        return json::Value(static_cast<std::uint64_t>(u));
      }
      drop_error(PyExc_OverflowError);  // 2^64 and above: the double below
    }
  }

  // Floats, the float protocol, and ints beyond 64 bits (as their nearest double).
  bool have_double = false;
  double d = 0;
  if (PyFloat_Check(o)) {
    d = PyFloat_AS_DOUBLE(o);
    have_double = true;
  } else if (as_int != nullptr) {
    d = PyLong_AsDouble(as_int);
    if (d == -1.0 && PyErr_Occurred()) drop_error(PyExc_OverflowError);  // too large for a double
    else have_double = true;
  } else if (PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
             nb != nullptr && (nb->nb_float != nullptr || nb->nb_index != nullptr)) {
    d = PyFloat_AsDouble(o);
    // A failing __float__ or __index__: the value is not a number after all.
    if (d == -1.0 && PyErr_Occurred()) drop_error();
    else have_double = true;
  }
  if (have_double) {
    if (!std::isfinite(d)) value_error("Invalid float for JSON");
    return json::Value(d);
  }

  if (PyUnicode_Check(o)) {
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &len);
    if (s != nullptr) {
      w.text(o, std::size_t(len));
      return json::Value(std::string_view(s, std::size_t(len)));
    }
    // Only a lone surrogate makes the str a value JSON cannot hold; any
    // other failure (memory running out first) is reported as it is.
    drop_error(PyExc_UnicodeEncodeError);
    cannot_convert(o);
  }

  if (PyList_Check(o)) {
    const bool entered = w.enter(o);
    json::ArrayBuilder b;
    b.reserve(std::size_t(PyList_GET_SIZE(o)));
    for_each_list_item(o, [&](PyObject* item) { b.push(to_json(item, w)); });
    w.leave(entered);
    return b.build();
  }

  if (PyDict_Check(o)) {
    const bool entered = w.enter(o);
    json::ObjectBuilder b;
    b.reserve(std::size_t(PyDict_GET_SIZE(o)));
    for_each_item(o, [&](PyObject* k, PyObject* v) {
      if (!PyUnicode_Check(k)) not_instance(k, "str");
      Py_ssize_t len = 0;
      const char* s = PyUnicode_AsUTF8AndSize(k, &len);
      if (s == nullptr) throw Fail{};
      w.text(k, std::size_t(len));
      json::Value key(std::string_view(s, std::size_t(len)));
      b.set(std::move(key), to_json(v, w));
    });
    w.leave(entered);
    return b.build();
  }

  cannot_convert(o);
}

Ref strip(PyObject* o, Walk& w) {
  w.count();
  if (o == Py_None || PyCallable_Check(o)) return Ref::none();
  if (PyList_Check(o)) {
    const bool entered = w.enter(o);
    Ref out = check(PyList_New(0));
    for_each_list_item(o, [&](PyObject* item) {
      Ref r = strip(item, w);
      check_status(PyList_Append(out.get(), r.get()));
    });
    w.leave(entered);
    return out;
  }
  if (PyDict_Check(o)) {
    const bool entered = w.enter(o);
    Ref out = check(PyDict_New());
    // Setting an item hashes the key, which may run Python code.
    for_each_item(o, [&](PyObject* k, PyObject* v) {
      Ref r = strip(v, w);
      check_status(PyDict_SetItem(out.get(), k, r.get()));
    });
    w.leave(entered);
    return out;
  }
  return Ref::borrow(o);
}

Ref from_json(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return Ref::none();
    case json::Kind::Bool: return Ref::borrow(v.as_bool() ? Py_True : Py_False);
    case json::Kind::UInt: return check(PyLong_FromUnsignedLongLong(v.as_uint()));
    case json::Kind::Int: return check(PyLong_FromLongLong(v.as_int()));
    case json::Kind::Double: return check(PyFloat_FromDouble(v.as_double()));
    case json::Kind::String: return str_to_py(v.as_string());
    case json::Kind::Array: {
      auto items = v.items();
      Ref list = check(PyList_New(Py_ssize_t(items.size())));
      Py_ssize_t i = 0;
      for (const json::Value& item : items) {
        PyList_SET_ITEM(list.get(), i++, json_to_py(item).release());
      }
      return list;
    }
    case json::Kind::Object: {
      Ref dict = check(PyDict_New());
      for (const json::Member& m : v.members()) {
        Ref key = str_to_py(m.key());
        Ref val = json_to_py(m.value());
        check_status(PyDict_SetItem(dict.get(), key.get(), val.get()));
      }
      return dict;
    }
  }
  return Ref::none();
}

}  // namespace

json::Value py_to_json(PyObject* o) {
  Walk w;
  return to_json(o, w);
}

Ref json_to_py(const json::Value& v) {
  // Values are bounded by the reader's nesting limit; this only guards
  // against a value built some other way.
  if (Py_EnterRecursiveCall(" while converting a JSON value")) throw Fail{};
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  return from_json(v);
}

Ref strip_callables(PyObject* o) {
  Walk w;
  return strip(o, w);
}

std::vector<model::Mark> extract_mark_list(PyObject* list) {
  std::vector<model::Mark> out;
  out.reserve(std::size_t(PyList_GET_SIZE(list)));
  // Reading marks runs no Python code, so the list cannot change meanwhile;
  // the size is still read afresh each round.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Borrowed<PyMark> m = cast<PyMark>(PyList_GET_ITEM(list, i));
    out.push_back(m->inner.mark);
  }
  return out;
}

std::vector<model::Mark> extract_markset(PyObject* o) {
  if (is_instance<PyMarkSet>(o)) return cast<PyMarkSet>(o)->inner.list();
  if (PyList_Check(o)) return extract_mark_list(o);
  value_error("Expected MarkSet or list of Mark");
}

model::MarkSet extract_markset_value(PyObject* o) {
  if (is_instance<PyMarkSet>(o)) return cast<PyMarkSet>(o)->inner.marks;
  return model::MarkSet(extract_markset(o));
}

model::Fragment extract_fragment(PyObject* o, const bound::SchemaRef& schema) {
  if (o == Py_None) return model::Fragment();
  if (is_instance<PyFragment>(o)) return cast<PyFragment>(o)->inner.fragment;
  if (PyList_Check(o)) {
    std::vector<model::Node> nodes;
    nodes.reserve(std::size_t(PyList_GET_SIZE(o)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
      Borrowed<PyNode> n = cast<PyNode>(PyList_GET_ITEM(o, i));
      nodes.push_back(n->inner.node);
    }
    return bound::fragment_of(schema, std::move(nodes));
  }
  if (is_instance<PyNode>(o)) {
    model::Node node = cast<PyNode>(o)->inner.node;
    return bound::fragment_of(schema, std::move(node));
  }
  value_error("Expected Fragment, list of Node, or Node");
}

}  // namespace fw::py
