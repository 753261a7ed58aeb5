// Python class Transform: a document with the steps applied to it, changed in place.
#pragma once

#include <cstddef>

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "dynamic/schema.h"
#include "model/resolved_pos.h"
#include "transform/transform.h"

namespace fw::py {

struct PyNodeRange;

struct PyTransform {
  static constexpr const char* kName = "builtins.Transform";
  static void define(ClassDef<PyTransform>& c);

  transform::Transform inner;
  // The schema of the node the transform was made from: every edit runs in
  // its type context.
  dyn::SchemaRef schema;
  // The very object given to the constructor, handed back by `before`.
  Ref before;

  // `before` can lead back to this transform (node.x = Transform(node)).
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(before.get());
    return 0;
  }
  void clear() { before = Ref(); }
  PyObject* anchor() const { return schema_spec_holder(schema); }
};

// A Python NodeRange as a model range: both positions resolved in the range's
// own document under its own schema. ValueError for a position that does not
// resolve, a start after the end, or a depth beyond the positions' shared depth.
model::NodeRange extract_node_range(const PyNodeRange& range);

// ValueError unless `index` names a node type of `schema`.
void check_node_type_index(const dyn::SchemaRef& schema, std::size_t index);

}  // namespace fw::py
