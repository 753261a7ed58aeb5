// Python class StepMap: the position changes of one step.
#pragma once

#include "py/layer.h"

#include "bound/transform.h"

namespace fw::py {

struct PyStepMap {
  static constexpr const char* kName = "builtins.StepMap";
  static void define(ClassDef<PyStepMap>& c);
  bound::StepMap inner;
};

}  // namespace fw::py
