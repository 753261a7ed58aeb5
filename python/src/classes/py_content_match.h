// Python class ContentMatch: a state of a content-expression automaton.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/schema.h"

namespace fw::py {

struct PyContentMatch {
  static constexpr const char* kName = "builtins.ContentMatch";
  static void define(ClassDef<PyContentMatch>& c);

  bound::BContentMatch inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

}  // namespace fw::py
