// Python class StepResult: the outcome of applying a step.
//
// Holds exactly one of the new document and the failure's text, with the
// schema handle of the document the step was applied to. It never changes.
#include "classes/py_step_result.h"

#include "classes/py_node.h"

namespace fw::py {

namespace {

// Each read gives a new Node, bound to the schema of the document the step
// was applied to.
std::optional<PyNode> get_doc(const PyStepResult& r) {
  if (!r.doc) return std::nullopt;
  return PyNode{bound::BNode{*r.doc, r.schema}};
}

std::optional<std::string> get_failed(const PyStepResult& r) { return r.failed; }

}  // namespace

void PyStepResult::define(ClassDef<PyStepResult>& c) {
  c.getter<&get_doc>("doc");
  c.getter<&get_failed>("failed");
}

}  // namespace fw::py
