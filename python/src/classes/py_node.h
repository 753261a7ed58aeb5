// Python class Node: one document node (element or text); instances carry a __dict__.
#pragma once

#include "py/layer.h"

#include "classes/schema_spec.h"

#include "bound/model.h"

namespace fw::py {

struct PyNode {
  static constexpr const char* kName = "builtins.Node";
  static void define(ClassDef<PyNode>& c);
  bound::BNode inner;
  PyObject* anchor() const { return schema_spec_holder(inner.schema); }
};

// The Python walk of nodes_between and descendants (Node and Fragment):
// f(node, pos, parent or None, index) for each node of `content` overlapping
// from..to, depth first, inside `schema`'s type context. Only the bool False
// keeps the walk out of a node's children; the first exception stops the
// calls and is raised once the walk is over.
void walk_callback(const dyn::SchemaRef& schema, const model::Fragment& content, uint64_t from, uint64_t to,
                   PyObject* f, uint64_t node_start, const model::Node* parent);

// The Python for_each (Node and Fragment): f(child, offset, index) for each
// child of `content`. Takes its own holds: the callback may drop every other.
void for_each_child(dyn::SchemaRef schema, model::Fragment content, PyObject* f);

}  // namespace fw::py
