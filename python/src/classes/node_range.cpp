// Python class NodeRange: a range of sibling content between two positions.
//
// Holds a BNodeRange: the document, its schema's handle, both positions and
// the depth. Nothing is checked when a NodeRange is made: the transform
// operations and structure functions that take one check it first.
#include "classes/py_node_range.h"

#include <string>

#include "classes/py_node.h"
#include "classes/py_resolved_pos.h"

namespace fw::py {

namespace {

template <class T>
T ok(Result<T, std::string> r) {
  return unwrap(std::move(r));
}

PyNodeRange new_range(Args& a) {
  const PyResolvedPos& from = a.get<PyResolvedPos>(0);
  const PyResolvedPos& to = a.get<PyResolvedPos>(1);
  const std::optional<uint64_t> depth = a.u64_opt(2);
  return PyNodeRange{bound::BNodeRange::make(from.inner, to.inner.pos, depth)};
}

PyResolvedPos from_(const PyNodeRange& r) { return PyResolvedPos{r.inner.from_resolved_pos()}; }
PyResolvedPos to(const PyNodeRange& r) { return PyResolvedPos{r.inner.to_resolved_pos()}; }
uint64_t from_pos(const PyNodeRange& r) { return r.inner.from_pos; }
uint64_t to_pos(const PyNodeRange& r) { return r.inner.to_pos; }
uint64_t depth(const PyNodeRange& r) { return r.inner.depth; }
uint64_t start(const PyNodeRange& r) { return ok(r.inner.start()); }
uint64_t end(const PyNodeRange& r) { return ok(r.inner.end()); }
PyNode parent(const PyNodeRange& r) { return PyNode{ok(r.inner.parent())}; }
uint64_t start_index(const PyNodeRange& r) { return ok(r.inner.start_index()); }
uint64_t end_index(const PyNodeRange& r) { return ok(r.inner.end_index()); }

}  // namespace

void PyNodeRange::define(ClassDef<PyNodeRange>& c) {
  c.constructor<"NodeRange(from, to, depth)", &new_range>();
  c.getter<&from_>("from_",
                   "The resolved start position of this range (trailing underscore because `from` is a "
                   "Python keyword).");
  c.getter<&to>("to", "The resolved end position of this range.");
  c.getter<&from_pos>("from_pos", "The start position of this range.");
  c.getter<&to_pos>("to_pos", "The end position of this range.");
  c.getter<&depth>("depth");
  c.getter<&start>("start");
  c.getter<&end>("end");
  c.getter<&parent>("parent");
  c.getter<&start_index>("start_index");
  c.getter<&end_index>("end_index");
}

}  // namespace fw::py
