// Module-level registration: classes and functions added under their names,
// each name appended to the module's `__all__`.
#pragma once

#include "py/class.h"

namespace fw::py {

// Append `name` to the module's `__all__` (created when missing), then set
// the module attribute.
void add_to_module(PyObject* module, const char* name, PyObject* value);

// Register class T under its display name.
template <class T>
void add_class(PyObject* module) {
  add_to_module(module, class_name<T>(), reinterpret_cast<PyObject*>(type_object<T>()));
}

// The module's functions, in registration order.
class FunctionTable {
 public:
  // Function "lift_target(range)": F(Args&), result converted by `to_py`.
  template <Lit Sig, auto F>
  void add(const char* doc = nullptr) {
    static constexpr Signature kSig = parse_signature(Sig.view());
    static_assert(kSig.valid, "malformed text signature");
    static_assert(!kSig.has_self, "module function signature lists no $self");
    std::string d(Sig.view());
    d += "\n--\n\n";
    if (doc) d += doc;
    defs_.push_back({keep(std::string(kSig.name)),
                     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
                         &detail::function_entry<void, Sig, F>)),
                     METH_FASTCALL | METH_KEYWORDS, keep(std::move(d))});
  }

  // Create each function bound to the module and add it under its name.
  void install(PyObject* module);

 private:
  const char* keep(std::string s) { return strings_.emplace_back(std::move(s)).c_str(); }

  std::deque<std::string> strings_;
  std::deque<PyMethodDef> defs_;  // stable addresses: function objects point here
};

}  // namespace fw::py
