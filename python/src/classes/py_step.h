// Python class Step: one document change. Holds no schema: the methods that
// need type information take it from their Node or Schema argument.
#pragma once

#include "py/layer.h"

#include "bound/transform.h"

namespace fw::py {

struct PyStep {
  static constexpr const char* kName = "builtins.Step";
  static void define(ClassDef<PyStep>& c);
  bound::Step inner;
};

}  // namespace fw::py
