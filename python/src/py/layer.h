// The boundary layer between the core (src/, no Python) and the interpreter,
// written on the CPython C API. Include this header in every class file.
//
// A class is a C++ payload struct plus a `define` function, in a file of its
// own under classes/. The payload holds a value of the bound API (src/bound,
// the only part of the core this module includes):
//
//   struct PyMark {                                   // payload: the held value
//     static constexpr const char* kName = "builtins.Mark";  // "folioweave_rs.Editor" for Editor
//     static void define(ClassDef<PyMark>& c);
//     fw::bound::BMark inner;
//   };
//
//   void PyMark::define(ClassDef<PyMark>& c) {
//     c.method<"is_in_set($self, set)", &is_in_set>();          // doc = text signature
//     c.method<"apply_step($self, step_json)", &apply_step>("Apply a single step ...");
//     c.static_method<"from_json(schema, json)", &from_json>();
//     c.getter<&attrs>("attrs");                               // read-only attribute
//     c.class_attr("empty", [] { return make<PyFragment>(...); });
//     c.constructor<"Fragment()", &new_fragment>();          // else: calling the class is a TypeError
//     c.value_compare<&equal>();                               // value class: unhashable
//     c.str<&to_text>(); c.repr<&to_text>(); c.len<&size>(); c.iter<&iterate>();
//     c.with_dict();                                          // Node only
//     c.slot(Py_tp_getattro, reinterpret_cast<void*>(&getattro));  // raw slot, body in guard()
//   }
//
// Functions: `R f(const T& self, Args& a)` runs under a shared borrow of the
// receiver, `R f(T& self, Args& a)` under an exclusive one (the Args parameter
// may be omitted), `R f(Receiver<T> self, Args& a)` unborrowed (the method
// borrows self.object() itself, e.g. after converting its arguments); static methods and module functions are `R f(Args& a)`;
// getters/str/repr/iter `R f(const T&)`; constructors `T f(Args& a)`.
// R is converted by `to_py`: Ref, bool, integers, double, strings, optional
// (None), vector (list), void (None), or a payload (a new object of its class).
//
// Call path (every method): arguments bound by position/keyword against the
// text signature (missing/surplus/unexpected: TypeError) -> receiver borrowed
// -> the body converts arguments as it reads them: a.u64(i) (OverflowError of
// the interpreter when negative or too large), a.i32(i) (assoc, dir), a.flag(i)
// (strict bool), a.str(i), a.get<PyNode>(i) (instance, borrowed for reading until
// the call ends), a.convert(i, f) (own conversion); a wrong type raises
// TypeError "argument '{name}': {reason}"; the *_opt/_or variants treat an
// absent (or None) argument. `a[i]` is the raw borrowed value (nullptr: absent).
//
// Errors: raise with type_error/value_error/runtime_error (they throw `Fail`
// after setting the Python exception); `unwrap(result)` turns a core error
// value into ValueError(message) (message from a string, `.message()`, or an
// `error_text(e)` overload found by ADL). `guard` at every entry point catches
// every C++ exception, so none reaches the interpreter; only a thread's forced
// unwind passes (never catch (...) without FW_PASS_FORCED_UNWIND first in it,
// and nothing on a path that runs Python code is noexcept). Values read out of
// lists: `cast<PyMark>(o)` -> Borrowed<PyMark> (borrowed for reading while the
// handle lives), TypeError "'{}' object is not an instance of '{}'".
//
// Borrow flag: shared borrows nest; an exclusive borrow excludes everything;
// conflicts raise RuntimeError "Already borrowed" (exclusive wanted) or
// "Already mutably borrowed" (shared wanted) at once; RAII releases them.
//
// Objects: make<PyNode>(payload...) creates an object (the class object is
// created on first use, once per process); object_of(self) is the receiver's
// PyObject*; Ref is an owned reference. A payload whose value holds a schema
// declares `PyObject* anchor() const` (see Anchored): its object then keeps
// the schema's spec holder and shows it to the collector.
//
// Comparison: value classes declare value_compare<&eq>; same class -> eq / !eq,
// ordering False; any other object -> False for every operator including !=.
// Other classes compare and hash by identity (declare nothing).
#pragma once

#include "py/args.h"
#include "py/class.h"
#include "py/convert.h"
#include "py/error.h"
#include "py/module.h"
#include "py/object.h"
#include "py/ref.h"
