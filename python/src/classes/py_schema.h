// Python class Schema: a run-time schema built from a schema spec.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/schema.h"

namespace fw::py {

struct PySchema {
  static constexpr const char* kName = "builtins.Schema";
  static void define(ClassDef<PySchema>& c);

  bound::BSchema inner;
  // Its anchor holds the object passed to the constructor (`raw_spec`).
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }

  // A Schema object for an existing handle: no schema spec; its `raw_spec`
  // is the one passed to the constructor that made that schema.
  static PySchema from_arc(bound::SchemaRef schema);
};

}  // namespace fw::py
