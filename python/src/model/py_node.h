// Python class Node: one document node (element or text); instances carry a __dict__.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PyNode {
  static constexpr const char* kName = "builtins.Node";
  static void define(ClassDef<PyNode>& c);
};

}  // namespace fw::py
