// Python class Schema: a run-time schema built from a schema spec.
#pragma once

#include "py/layer.h"

#include "binding/schema.h"

namespace fw::py {

struct PySchema {
  static constexpr const char* kName = "builtins.Schema";
  static void define(ClassDef<PySchema>& c);

  binding::BSchema inner;
  // The object passed to the constructor (not a copy), or empty.
  Ref raw_spec;

  // A Schema object for an existing handle: no schema spec, and the raw
  // schema spec registered for that schema when the constructor made it.
  static PySchema from_arc(dyn::SchemaRef schema);
};

}  // namespace fw::py
