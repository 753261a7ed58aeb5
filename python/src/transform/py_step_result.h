// Python class StepResult: the outcome of applying a step.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PyStepResult {
  static constexpr const char* kName = "builtins.StepResult";
  static void define(ClassDef<PyStepResult>& c);
};

}  // namespace fw::py
