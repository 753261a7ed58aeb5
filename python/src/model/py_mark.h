// Python class Mark: one mark (type name and attributes).
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PyMark {
  static constexpr const char* kName = "builtins.Mark";
  static void define(ClassDef<PyMark>& c);
};

}  // namespace fw::py
