// Python class MarkType: one mark type of a schema.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/schema.h"

namespace fw::py {

struct PyMarkType {
  static constexpr const char* kName = "builtins.MarkType";
  static void define(ClassDef<PyMarkType>& c);

  bound::BMarkType inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

}  // namespace fw::py
