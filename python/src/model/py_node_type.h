// Python class NodeType: one node type of a schema.
#pragma once

#include "py/layer.h"

#include "binding/schema.h"

namespace fw::py {

struct PyNodeType {
  static constexpr const char* kName = "builtins.NodeType";
  static void define(ClassDef<PyNodeType>& c);

  binding::BNodeType inner;
};

}  // namespace fw::py
