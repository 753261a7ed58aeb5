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

// The Python callbacks of the bound walks (Node and Fragment): `walk(visit)`
// runs one of them with a visit that calls f.
//
// nodes_between and descendants: f(node, pos, parent or None, index). Only
// the bool False keeps the walk out of a node's children; the first
// exception stops the calls and is raised once the walk is over.
template <class Walk>
void walk_calling(PyObject* f, Walk&& walk) {
  Ref error;
  bool failed = false;
  walk([&](bound::BNode node, uint64_t pos, std::optional<bound::BNode> parent, std::size_t index) -> bool {
    if (failed) return false;
    try {
      Ref args[4] = {
          make<PyNode>(PyNode{std::move(node)}),
          to_py(pos),
          parent ? make<PyNode>(PyNode{std::move(*parent)}) : Ref::none(),
          to_py(index),
      };
      PyObject* raw[4] = {args[0].get(), args[1].get(), args[2].get(), args[3].get()};
      Ref r = check(PyObject_Vectorcall(f, raw, 4, nullptr));
      return r.get() != Py_False;
    } catch (const Fail&) {
      failed = true;
      error = take_exception();
      return false;
    }
  });
  if (failed) {
    restore_exception(std::move(error));
    throw Fail{};
  }
}

// for_each: f(child, offset, index); an exception ends the walk at once.
template <class Walk>
void for_each_calling(PyObject* f, Walk&& walk) {
  walk([&](bound::BNode child, uint64_t offset, std::size_t index) {
    Ref args[3] = {make<PyNode>(PyNode{std::move(child)}), to_py(offset), to_py(index)};
    PyObject* raw[3] = {args[0].get(), args[1].get(), args[2].get()};
    check(PyObject_Vectorcall(f, raw, 3, nullptr));
  });
}

}  // namespace fw::py
