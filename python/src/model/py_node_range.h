// Python class NodeRange: a range of sibling content between two resolved positions.
#pragma once

#include "py/layer.h"

#include "binding/positions.h"

namespace fw::py {

struct PyNodeRange {
  static constexpr const char* kName = "builtins.NodeRange";
  static void define(ClassDef<PyNodeRange>& c);
  binding::BNodeRange inner;
};

}  // namespace fw::py
