// Python class StepMap: the position changes of one step.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PyStepMap {
  static constexpr const char* kName = "builtins.StepMap";
  static void define(ClassDef<PyStepMap>& c);
};

}  // namespace fw::py
