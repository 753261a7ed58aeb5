// Python class NodeType: one node type of a schema.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PyNodeType {
  static constexpr const char* kName = "builtins.NodeType";
  static void define(ClassDef<PyNodeType>& c);
};

}  // namespace fw::py
