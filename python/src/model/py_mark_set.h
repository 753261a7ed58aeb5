// Python class MarkSet: an ordered list of marks.
#pragma once

#include "py/layer.h"

#include "binding/model.h"

namespace fw::py {

struct PyMarkSet {
  static constexpr const char* kName = "builtins.MarkSet";
  static void define(ClassDef<PyMarkSet>& c);
  binding::BMarkSet inner;
};

}  // namespace fw::py
