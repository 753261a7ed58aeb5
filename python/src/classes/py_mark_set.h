// Python class MarkSet: an ordered list of marks.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/model.h"

namespace fw::py {

struct PyMarkSet {
  static constexpr const char* kName = "builtins.MarkSet";
  static void define(ClassDef<PyMarkSet>& c);
  bound::BMarkSet inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

}  // namespace fw::py
