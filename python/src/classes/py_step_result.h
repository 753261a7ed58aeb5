// Python class StepResult: the outcome of applying a step.
#pragma once

#include <optional>
#include <string>

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/model.h"

namespace fw::py {

struct PyStepResult {
  static constexpr const char* kName = "builtins.StepResult";
  static void define(ClassDef<PyStepResult>& c);
  // Exactly one of `doc` and `failed` is set. `schema` is the handle of the
  // document the step was applied to.
  std::optional<model::Node> doc;
  bound::SchemaRef schema;
  std::optional<std::string> failed;
  PyObject* anchor() const { return schema_spec_holder(schema); }
};

}  // namespace fw::py
