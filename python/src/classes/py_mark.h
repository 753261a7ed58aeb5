// Python class Mark: one mark (type name and attributes).
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/model.h"

namespace fw::py {

struct PyMark {
  static constexpr const char* kName = "builtins.Mark";
  static void define(ClassDef<PyMark>& c);
  bound::BMark inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

// A new list of new Mark objects bound to `schema`, in set order.
Ref marks_to_list(const model::MarkSet& marks, const bound::SchemaRef& schema);

}  // namespace fw::py
