// Python class NodeRange: a range of sibling content between two resolved positions.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/positions.h"

namespace fw::py {

struct PyNodeRange {
  static constexpr const char* kName = "builtins.NodeRange";
  static void define(ClassDef<PyNodeRange>& c);
  bound::BNodeRange inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

}  // namespace fw::py
