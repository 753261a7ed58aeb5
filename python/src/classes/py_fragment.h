// Python class Fragment: an ordered list of child nodes with its cached size.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/model.h"

namespace fw::py {

struct PyFragment {
  static constexpr const char* kName = "builtins.Fragment";
  static void define(ClassDef<PyFragment>& c);
  bound::BFragment inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

}  // namespace fw::py
