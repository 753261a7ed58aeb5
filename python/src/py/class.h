// Class objects: creation from a declarative definition, once per process.
#pragma once

#include "py/args.h"
#include "py/convert.h"

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <structmember.h>

namespace fw::py {

template <class T>
class ClassDef;

// Display name of class T: "builtins.Node" -> "Node".
template <class T>
constexpr const char* class_name() {
  const char* n = T::kName;
  const char* last = n;
  for (const char* p = n; *p; ++p) {
    if (*p == '.') last = p + 1;
  }
  return last;
}

// The type object of class T, process-wide. Filled by the first request.
template <class T>
inline PyTypeObject* g_type = nullptr;

template <class T>
PyTypeObject* create_type();

// The class's type object: created on the first request (with its class
// attributes), the same object on every later request.
template <class T>
PyTypeObject* type_object() {
  if (g_type<T> != nullptr) return g_type<T>;
  return create_type<T>();
}

// A payload whose value depends on a Python object that it cannot own itself
// (a schema's spec, reached through the schema its value holds) names that
// object, borrowed, or nullptr:
//   PyObject* anchor() const;
// Its instance then keeps a reference to the anchor, which the collector is
// shown (so a cycle through the anchor can be collected).
template <class T>
concept Anchored = requires(const T& v) {
  { v.anchor() } -> std::same_as<PyObject*>;
};

// A payload that holds Python references declares
//   int traverse(visitproc visit, void* arg) const;  void clear();
// so that the collector sees them and can break cycles through them.
template <class T>
concept HoldsPyRefs = requires(const T& c, T& m, visitproc v, void* a) {
  { c.traverse(v, a) } -> std::same_as<int>;
  m.clear();
};

template <class T>
bool is_instance(PyObject* o) {
  return PyObject_TypeCheck(o, type_object<T>());
}

// A new object of `tp` (T's class) holding a payload built from `a`.
template <class T, class... A>
Ref make_in(PyTypeObject* tp, A&&... a) {
  PyObject* o = tp->tp_alloc(tp, 0);  // zero-filled: no dict, borrow flag free
  if (o == nullptr) throw Fail{};
  try {
    new (&value_of<T>(o)) T(std::forward<A>(a)...);
  } catch (...) {
    FW_PASS_FORCED_UNWIND;
    // The payload does not exist: free the memory without running dealloc.
    if (PyType_IS_GC(tp)) PyObject_GC_UnTrack(o);
    tp->tp_free(o);
    Py_DECREF(tp);
    throw;
  }
  if constexpr (Anchored<T>) {
    if (PyObject* anchor = value_of<T>(o).anchor()) {
      Py_INCREF(anchor);
      head_of(o)->anchor = anchor;
    } else if (!HoldsPyRefs<T> && tp->tp_dictoffset == 0) {
      PyObject_GC_UnTrack(o);  // nothing for the collector to follow
    }
  }
  return Ref::steal(o);
}

// A new object of class T holding a payload built from `a` (usually a moved value).
template <class T, class... A>
Ref make(A&&... a) {
  return make_in<T>(type_object<T>(), std::forward<A>(a)...);
}

// Read a value (out of a list, an attribute, ...) as an object of class T,
// borrowed for reading while the handle lives. Not an instance: TypeError
// "'{}' object is not an instance of '{}'".
template <class T>
Borrowed<T> cast(PyObject* o) {
  if (!is_instance<T>(o)) not_instance(o, class_name<T>());
  return Borrowed<T>(o);
}

template <class T>
const T& Args::get(size_t i) {
  PyObject* o = vals_[i];
  if (o == nullptr) missing_value(i);
  if (!is_instance<T>(o)) {
    try {
      not_instance(o, class_name<T>());
    } catch (const Fail&) {
      raise_argument_error(name(i));
    }
  }
  if (held_[i] == nullptr) {
    acquire_shared(head_of(o));
    held_[i] = head_of(o);
  }
  return value_of<T>(o);
}

// The receiver of a method that takes its borrows itself: declared as
// `R f(Receiver<T> self, Args& a)`, the method runs with the receiver not
// borrowed, so it can convert arguments (which may run Python code) first and
// borrow in stages, with Python code running in between.
template <class T>
class Receiver {
 public:
  explicit Receiver(PyObject* o) : o_(o) {}
  PyObject* object() const { return o_; }
  // The payload; valid for the call. Read or change it only under a borrow
  // taken by the method (SharedBorrow / ExclusiveBorrow on object()).
  T& value() const { return value_of<T>(o_); }

 private:
  PyObject* o_;
};

namespace detail {

template <class Owner>
constexpr const char* owner_name() {
  if constexpr (std::is_void_v<Owner>) return nullptr;
  else return class_name<Owner>();
}

// Whether F, called on the receiver, needs only read access (takes `const T&`).
template <class T, auto F>
constexpr bool reads_only() {
  if constexpr (std::is_invocable_v<decltype(F), const T&, Args&>) return true;
  else if constexpr (std::is_invocable_v<decltype(F), const T&>) return true;
  else return false;
}

template <class T, auto F>
Ref call_on(T& self, Args& a) {
  using Self = std::conditional_t<reads_only<T, F>(), const T&, T&>;
  if constexpr (std::is_invocable_v<decltype(F), Self, Args&>) {
    return result_to_py([&]() -> decltype(auto) { return F(static_cast<Self>(self), a); });
  } else {
    return result_to_py([&]() -> decltype(auto) { return F(static_cast<Self>(self)); });
  }
}

template <class T, Lit Sig, auto F>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig = parse_signature(Sig.view());
  return guard([&]() -> PyObject* {
    static constexpr CallSite site{class_name<T>(), &kSig};
    PyObject* vals[kSig.count + 1];
    bind_fastcall(site, args, size_t(nargs), kwnames, vals);
    // The receiver is borrowed before the arguments are converted, unless
    // the method takes its borrows itself.
    if constexpr (std::is_invocable_v<decltype(F), Receiver<T>, Args&>) {
      Args a(site, vals);
      return result_to_py([&]() -> decltype(auto) { return F(Receiver<T>(self), a); }).release();
    } else if constexpr (reads_only<T, F>()) {
      SharedBorrow b(self);
      Args a(site, vals);
      return call_on<T, F>(value_of<T>(self), a).release();
    } else {
      ExclusiveBorrow b(self);
      Args a(site, vals);
      return call_on<T, F>(value_of<T>(self), a).release();
    }
  });
}

// Static methods (Owner = the class) and module functions (Owner = void).
template <class Owner, Lit Sig, auto F>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig = parse_signature(Sig.view());
  return guard([&]() -> PyObject* {
    static constexpr CallSite site{owner_name<Owner>(), &kSig};
    PyObject* vals[kSig.count + 1];
    bind_fastcall(site, args, size_t(nargs), kwnames, vals);
    Args a(site, vals);
    return result_to_py([&]() -> decltype(auto) { return F(a); }).release();
  });
}

template <class T, Lit Sig, auto F>
PyObject* new_entry(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  static constexpr Signature kSig = parse_signature(Sig.view());
  return guard([&]() -> PyObject* {
    static constexpr CallSite site{nullptr, &kSig};
    PyObject* vals[kSig.count + 1];
    bind_tuple(site, args, kwargs, vals);
    Args a(site, vals);
    if constexpr (std::is_same_v<decltype(F(a)), Ref>) {
      return F(a).release();  // the object itself (no subclasses: it is of class tp)
    } else {
      return make_in<T>(tp, F(a)).release();
    }
  });
}

template <class T, auto F>
PyObject* getter_entry(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    SharedBorrow b(self);
    return result_to_py([&]() -> decltype(auto) { return F(std::as_const(value_of<T>(self))); })
        .release();
  });
}

template <class T, auto F>
PyObject* unary_entry(PyObject* self) {  // __str__, __repr__, __iter__
  return getter_entry<T, F>(self, nullptr);
}

template <class T, auto F>
Py_ssize_t len_entry(PyObject* self) {
  return guard_with<Py_ssize_t>(-1, [&]() -> Py_ssize_t {
    SharedBorrow b(self);
    size_t n = F(std::as_const(value_of<T>(self)));
    if (n > size_t(PY_SSIZE_T_MAX)) raise(PyExc_OverflowError, "length too large");
    return Py_ssize_t(n);
  });
}

// Value classes: an object of the same class compares by value (`==` and its
// negation `!=`; ordering gives False); any other object gives False for every
// operator, `!=` included.
template <class T, auto Eq>
PyObject* value_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    if (op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
    PyTypeObject* tp = type_object<T>();
    if (!PyObject_TypeCheck(self, tp)) Py_RETURN_NOTIMPLEMENTED;
    if (!PyObject_TypeCheck(other, tp) || (op != Py_EQ && op != Py_NE)) Py_RETURN_FALSE;
    Borrowed<T> a(self);
    Borrowed<T> b(other);
    bool eq = Eq(*a, *b);
    return Ref::borrow((op == Py_EQ) == eq ? Py_True : Py_False).release();
  });
}

template <class T>
void dealloc(PyObject* o) {
  PyTypeObject* tp = Py_TYPE(o);
  if (PyType_IS_GC(tp)) PyObject_GC_UnTrack(o);
  // The payload's blocks go back through the thread's per-thread state: on
  // a thread that never called the module it is made here, and when memory
  // is too short even for that, the payload is left allocated rather than
  // the process ended.
  if (bound::thread_prepared() || bound::prepare_thread()) value_of<T>(o).~T();
  Py_CLEAR(head_of(o)->dict);
  Py_CLEAR(head_of(o)->anchor);
  tp->tp_free(o);
  Py_DECREF(tp);
}

// The instance dictionary, the anchor and the payload's own references.
template <class T>
int traverse_object(PyObject* o, visitproc visit, void* arg) {
  Py_VISIT(head_of(o)->dict);
  Py_VISIT(head_of(o)->anchor);
  Py_VISIT(Py_TYPE(o));
  if constexpr (HoldsPyRefs<T>) {
    if (int rc = value_of<T>(o).traverse(visit, arg)) return rc;
  }
  return 0;
}
template <class T>
int clear_object(PyObject* o) {
  Py_CLEAR(head_of(o)->dict);
  Py_CLEAR(head_of(o)->anchor);
  if constexpr (HoldsPyRefs<T>) value_of<T>(o).clear();
  return 0;
}

}  // namespace detail

// The definition of one class, filled by the class's `define` function. The
// tables live for the rest of the process (the type object points into them).
template <class T>
class ClassDef {
 public:
  // Constructor, "Fragment()" / "Slice(content, open_start, open_end)": F(Args&)
  // returns the payload, or the new object itself (made with `make<T>`). The
  // text signature becomes the class docstring, followed by `doc`. Without a
  // constructor the class refuses to be called.
  template <Lit Sig, auto F>
  void constructor(const char* doc = nullptr) {
    static_assert(parse_signature(Sig.view()).valid, "malformed text signature");
    static_assert(!parse_signature(Sig.view()).has_self, "constructor signature lists no $self");
    doc_ = keep(signature_doc(Sig.view(), doc));
    slots_.push_back({Py_tp_new, reinterpret_cast<void*>(&detail::new_entry<T, Sig, F>)});
    has_new_ = true;
  }

  // Method "name($self, a, b=None)". F(const T&, Args&) runs under a shared
  // borrow of the receiver, F(T&, Args&) under an exclusive one; the Args
  // parameter may be left out. F(Receiver<T>, Args&) runs unborrowed and
  // borrows itself. The result is converted by `to_py`.
  template <Lit Sig, auto F>
  void method(const char* doc = nullptr) {
    static constexpr Signature kSig = parse_signature(Sig.view());
    static_assert(kSig.valid, "malformed text signature");
    static_assert(kSig.has_self, "method signature starts with $self");
    add_method(kSig.name, reinterpret_cast<PyCFunction>(
                              reinterpret_cast<void (*)()>(&detail::method_entry<T, Sig, F>)),
               METH_FASTCALL | METH_KEYWORDS, Sig.view(), doc);
  }

  // Static method "from_json(schema, json)": F(Args&).
  template <Lit Sig, auto F>
  void static_method(const char* doc = nullptr) {
    static constexpr Signature kSig = parse_signature(Sig.view());
    static_assert(kSig.valid, "malformed text signature");
    static_assert(!kSig.has_self, "static method signature lists no $self");
    add_method(kSig.name,
               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
                   &detail::function_entry<T, Sig, F>)),
               METH_FASTCALL | METH_KEYWORDS | METH_STATIC, Sig.view(), doc);
  }

  // Read-only attribute: F(const T&), under a shared borrow.
  template <auto F>
  void getter(const char* name, const char* doc = nullptr) {
    getsets_.push_back({keep(name), &detail::getter_entry<T, F>, nullptr, doc ? keep(doc) : nullptr,
                        nullptr});
  }

  // Class attribute, computed once when the class object is created (after
  // it exists, so it may be an instance of the class itself).
  void class_attr(const char* name, std::function<Ref()> make) {
    class_attrs_.emplace_back(keep(name), std::move(make));
  }

  // Value-class comparison with `Eq(const T&, const T&)`; the class becomes
  // unhashable. Without it objects compare and hash by identity.
  template <auto Eq>
  void value_compare() {
    slots_.push_back({Py_tp_richcompare, reinterpret_cast<void*>(&detail::value_richcompare<T, Eq>)});
    slots_.push_back({Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)});
  }

  // __str__ / __repr__ / __iter__: F(const T&), result converted by `to_py`.
  template <auto F>
  void str() {
    slots_.push_back({Py_tp_str, reinterpret_cast<void*>(&detail::unary_entry<T, F>)});
  }
  template <auto F>
  void repr() {
    slots_.push_back({Py_tp_repr, reinterpret_cast<void*>(&detail::unary_entry<T, F>)});
  }
  template <auto F>
  void iter() {
    slots_.push_back({Py_tp_iter, reinterpret_cast<void*>(&detail::unary_entry<T, F>)});
  }
  // __len__: F(const T&) -> size_t.
  template <auto F>
  void len() {
    slots_.push_back({Py_sq_length, reinterpret_cast<void*>(&detail::len_entry<T, F>)});
  }

  // Instances get a __dict__ (and take part in cyclic garbage collection,
  // since the dictionary can refer back to the object).
  void with_dict() { dict_ = true; }

  // Any other type slot, e.g. {Py_tp_getattro, fn}; fn must not let a C++
  // exception escape (wrap its body in `guard`).
  void slot(int id, void* fn) { slots_.push_back({id, fn}); }

  // Build the type object (called once by create_type).
  PyTypeObject* build() {
    methods_.push_back({});
    if (dict_) {
      getsets_.push_back({"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr,
                          nullptr});
      members_.push_back({"__dictoffset__", T_PYSSIZET, Py_ssize_t(offsetof(ObjectHead, dict)),
                          READONLY, nullptr});
    }
    if (dict_ || HoldsPyRefs<T> || Anchored<T>) {
      slots_.push_back({Py_tp_traverse, reinterpret_cast<void*>(&detail::traverse_object<T>)});
      slots_.push_back({Py_tp_clear, reinterpret_cast<void*>(&detail::clear_object<T>)});
    }
    getsets_.push_back({});
    members_.push_back({});
    slots_.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&detail::dealloc<T>)});
    slots_.push_back({Py_tp_methods, methods_.data()});
    slots_.push_back({Py_tp_getset, getsets_.data()});
    slots_.push_back({Py_tp_members, members_.data()});
    // A class without a constructor still has a docstring: the empty one.
    slots_.push_back({Py_tp_doc, const_cast<char*>(doc_ ? doc_ : "")});
    slots_.push_back({0, nullptr});

    // Not a base type (no subclassing), no weak references.
    unsigned flags = Py_TPFLAGS_DEFAULT;
    if (!has_new_) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    if (dict_ || HoldsPyRefs<T> || Anchored<T>) flags |= Py_TPFLAGS_HAVE_GC;
    spec_ = PyType_Spec{T::kName, int(kValueOffset<T> + Py_ssize_t(sizeof(T))), 0, flags,
                        slots_.data()};
    return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&spec_)).release());
  }

  const std::vector<std::pair<const char*, std::function<Ref()>>>& class_attrs() const {
    return class_attrs_;
  }

 private:
  static std::string signature_doc(std::string_view sig, const char* doc) {
    std::string s(sig);
    s += "\n--\n\n";
    if (doc) s += doc;
    return s;
  }

  const char* keep(std::string s) { return strings_.emplace_back(std::move(s)).c_str(); }

  void add_method(std::string_view name, PyCFunction fn, int flags, std::string_view sig,
                  const char* doc) {
    methods_.push_back(
        {keep(std::string(name)), fn, flags, keep(signature_doc(sig, doc))});
  }

  std::deque<std::string> strings_;
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> getsets_;
  std::vector<PyMemberDef> members_;
  std::vector<PyType_Slot> slots_;
  std::vector<std::pair<const char*, std::function<Ref()>>> class_attrs_;
  const char* doc_ = nullptr;
  bool has_new_ = false;
  bool dict_ = false;
  PyType_Spec spec_{};
};

template <class T>
PyTypeObject* create_type() {
  // Leaked on purpose: the type object refers to the definition's tables for
  // the rest of the process.
  auto* def = new ClassDef<T>();
  PyTypeObject* tp = nullptr;
  try {
    T::define(*def);
    tp = def->build();
    if (g_type<T> != nullptr) {  // created meanwhile by code the definition ran
      Py_DECREF(tp);
      return g_type<T>;
    }
    g_type<T> = tp;
    for (const auto& [name, make_attr] : def->class_attrs()) {
      Ref v = make_attr();
      check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(tp), name, v.get()));
    }
    return tp;
  } catch (const Fail&) {
    if (tp != nullptr && g_type<T> == tp) {
      g_type<T> = nullptr;
      Py_DECREF(tp);
    }
    // Memory running out, an interrupt or an exit is reported as it is.
    if (!value_fault_pending()) throw;
    // Otherwise as a failure to create this class, the original error as cause.
    Ref cause = take_exception();
    PyErr_Format(PyExc_RuntimeError, "failed to create class %s of module folioweave_rs",
                 class_name<T>());
    if (cause) {
      Ref outer = take_exception();
      PyException_SetCause(outer.get(), cause.release());  // steals the cause
      restore_exception(std::move(outer));
    }
    throw;
  }
}

}  // namespace fw::py
