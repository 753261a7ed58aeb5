// Python class Transform: a document with the steps applied to it, changed in place.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/transform.h"

namespace fw::py {

struct PyTransform {
  static constexpr const char* kName = "builtins.Transform";
  static void define(ClassDef<PyTransform>& c);

  // The transform with the schema of the node it was made from: every edit
  // runs in that schema's type context.
  bound::BTransform inner;
  // The very object given to the constructor, handed back by `before`.
  Ref before;

  // `before` can lead back to this transform (node.x = Transform(node)).
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(before.get());
    return 0;
  }
  void clear() { before = Ref(); }
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

}  // namespace fw::py
