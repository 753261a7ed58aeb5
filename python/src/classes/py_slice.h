// Python class Slice: a fragment with open depths at its start and end.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/model.h"

namespace fw::py {

struct PySlice {
  static constexpr const char* kName = "builtins.Slice";
  static void define(ClassDef<PySlice>& c);
  bound::BSlice inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

}  // namespace fw::py
