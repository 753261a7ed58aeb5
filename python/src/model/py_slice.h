// Python class Slice: a fragment with open depths at its start and end.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PySlice {
  static constexpr const char* kName = "builtins.Slice";
  static void define(ClassDef<PySlice>& c);
};

}  // namespace fw::py
