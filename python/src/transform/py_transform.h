// Python class Transform: a document with the steps applied to it, changed in place.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PyTransform {
  static constexpr const char* kName = "builtins.Transform";
  static void define(ClassDef<PyTransform>& c);
};

}  // namespace fw::py
