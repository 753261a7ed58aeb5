// Module entry: the one exported symbol and the module's execution step.
#include "py/layer.h"

#include "classes/py_content_match.h"
#include "classes/py_editor.h"
#include "classes/py_fragment.h"
#include "classes/py_functions.h"
#include "classes/py_map_result.h"
#include "classes/py_mapping.h"
#include "classes/py_mark.h"
#include "classes/py_mark_set.h"
#include "classes/py_mark_type.h"
#include "classes/py_node.h"
#include "classes/py_node_range.h"
#include "classes/py_node_type.h"
#include "classes/py_resolved_pos.h"
#include "classes/py_schema.h"
#include "classes/py_slice.h"
#include "classes/py_step.h"
#include "classes/py_step_map.h"
#include "classes/py_step_result.h"
#include "classes/py_transform.h"

namespace fw::py {
namespace {

// Fills the module: the classes in their fixed order, then the functions.
void folioweave_rs(PyObject* module) {
  add_class<PyEditor>(module);
  add_class<PySchema>(module);
  add_class<PyNodeType>(module);
  add_class<PyMarkType>(module);
  add_class<PyNode>(module);
  add_class<PyFragment>(module);
  add_class<PySlice>(module);
  add_class<PyResolvedPos>(module);
  add_class<PyMark>(module);
  add_class<PyMarkSet>(module);
  add_class<PyStepMap>(module);
  add_class<PyMapResult>(module);
  add_class<PyMapping>(module);
  add_class<PyStepResult>(module);
  add_class<PyStep>(module);
  add_class<PyTransform>(module);
  add_class<PyNodeRange>(module);
  add_class<PyContentMatch>(module);

  // The module's functions: the structure queries (classes/functions.cpp).
  static FunctionTable* functions = [] {
    auto* t = new FunctionTable();  // lives as long as the function objects
    define_module_functions(*t);
    return t;
  }();
  functions->install(module);
}

// Exit callback: from now on the boundary asks whether a thread still holds
// the interpreter before it touches an object (see thread_attached).
PyObject* note_exit(PyObject*, PyObject*) {
  g_exit_thread = pthread_self();
  g_interpreter_exiting.store(true, std::memory_order_release);
  Py_RETURN_NONE;
}
PyMethodDef note_exit_def = {"_folioweave_rs_exit", &note_exit, METH_NOARGS, nullptr};

void register_exit_callback() {
  Ref atexit = check(PyImport_ImportModule("atexit"));
  Ref fn = check(PyCFunction_New(&note_exit_def, nullptr));
  check(PyObject_CallMethod(atexit.get(), "register", "O", fn.get()));
}

// Any failure, C++ exceptions included, becomes the pending Python error of
// the import: `guard_with` lets nothing but a thread's forced unwind through.
int exec_module(PyObject* module) {
  return guard_with<int>(-1, [&] {
    if (!PyModule_Check(module)) not_instance(module, "module");
    folioweave_rs(module);
    register_exit_callback();
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

const char module_doc[] =
    "Bindings of the folioweave document model and transform pipeline.\n"
    "\n"
    "Memory- and processor-efficient: document state stays inside the module and\n"
    "only JSON strings cross the boundary between Python and the module.\n"
    "\n"
    "Schema caching\n"
    "--------------\n"
    "The first ``Editor(schema_json, ...)`` call parses the schema and stores it in a\n"
    "process-wide cache keyed by the exact schema JSON string. Later constructions\n"
    "with the same string reuse the parsed schema at the cost of one reference-count\n"
    "increment.\n"
    "\n"
    "Thread safety (free-threaded interpreters)\n"
    "------------------------------------------\n"
    "Each object carries a borrow flag: when two threads contend for one ``Editor``,\n"
    "the second raises ``RuntimeError`` instead of racing. The type context is per\n"
    "thread, so no state is shared across threads. Applications that share one\n"
    "``Editor`` between threads should guard it with a ``threading.Lock``.\n";

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "folioweave_rs",  // m_name
    module_doc,       // m_doc
    0,                // m_size: no per-module state
    nullptr,          // m_methods: functions are added by the execution step
    module_slots,     // m_slots
    nullptr,          // m_traverse
    nullptr,          // m_clear
    nullptr,          // m_free
};

}  // namespace
}  // namespace fw::py

PyMODINIT_FUNC PyInit_folioweave_rs() { return PyModuleDef_Init(&fw::py::module_def); }
