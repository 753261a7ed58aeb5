// Python class ResolvedPos: a position resolved against a document.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/positions.h"

namespace fw::py {

struct PyResolvedPos {
  static constexpr const char* kName = "builtins.ResolvedPos";
  static void define(ClassDef<PyResolvedPos>& c);
  bound::BResolvedPos inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

}  // namespace fw::py
