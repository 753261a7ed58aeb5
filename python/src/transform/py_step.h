// Python class Step: one document change.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PyStep {
  static constexpr const char* kName = "builtins.Step";
  static void define(ClassDef<PyStep>& c);
};

}  // namespace fw::py
