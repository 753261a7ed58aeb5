// Python class NodeType: one node type of a schema.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/schema.h"

namespace fw::py {

struct PyNodeType {
  static constexpr const char* kName = "builtins.NodeType";
  static void define(ClassDef<PyNodeType>& c);

  bound::BNodeType inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

}  // namespace fw::py
