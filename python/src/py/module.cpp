/*
 * Registers values on a module. add_to_module appends each name to the module's `__all__` list,
 * creating the list on first use, and then sets the attribute. FunctionTable::install turns each
 * stored definition into a function bound to the module and registers it the same way, in the
 * order the definitions were added.
 */
#include "py/module.h"

namespace fw::py {

void add_to_module(PyObject* module, const char* name, PyObject* value) {
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  if (dict == nullptr) throw Fail{};
  Ref key = check(PyUnicode_FromString("__all__"));
  PyObject* all = PyDict_GetItemWithError(dict, key.get());  // borrowed
  Ref all_ref;
  if (all == nullptr) {
    // A null result with no error set means `__all__` is absent; a null result with an error set
    // means the lookup itself failed.
    if (PyErr_Occurred()) throw Fail{};
    all_ref = check(PyList_New(0));
    check_status(PyDict_SetItemString(dict, "__all__", all_ref.get()));
  } else {
    all_ref = Ref::borrow(all);
  }
  if (!PyList_Check(all_ref.get())) type_error("__all__ of the module is not a list");
  Ref n = check(PyUnicode_FromString(name));
  check_status(PyList_Append(all_ref.get(), n.get()));
  check_status(PyModule_AddObjectRef(module, name, value));
}

void FunctionTable::install(PyObject* module) {
  Ref modname = check(PyModule_GetNameObject(module));
  for (PyMethodDef& def : defs_) {
    // The function keeps a pointer to `def`, which is why the definitions sit in a deque whose
    // elements do not move.
    Ref fn = check(PyCFunction_NewEx(&def, module, modname.get()));
    add_to_module(module, def.ml_name, fn.get());
  }
}

}  // namespace fw::py
