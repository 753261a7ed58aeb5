// The module's functions: the seven structure queries. Each converts all its
// arguments first, then asks the bound API, which runs no Python code.
#include "classes/py_functions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "classes/py_node.h"
#include "classes/py_node_range.h"
#include "classes/py_node_type.h"
#include "classes/py_slice.h"

#include "bound/transform.h"

namespace fw::py {

namespace {

// The bound result is an optional depth; an empty one means the range cannot be lifted.
std::optional<std::size_t> py_lift_target(Args& a) {
  const PyNodeRange& range = a.get<PyNodeRange>(0);
  return unwrap(bound::lift_target(range.inner));
}

bool py_can_split(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  const std::optional<uint64_t> depth = a.u64_opt(2);
  std::optional<std::vector<model::NodeType>> types_after;
  // An absent or None argument leaves types_after empty, while an empty list gives an engaged
  // empty vector, so the two are passed on differently.
  if (!a.absent_or_none(3)) {
    // The converter returns nothing; it only refuses a non-list.
    a.convert(3, [](PyObject* o) {
      if (!PyList_Check(o)) not_instance(o, "list");
    });
    PyObject* list = a[3];
    types_after.emplace();
    // Reading a NodeType runs no Python code: the list cannot change here.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      // Each item must be a NodeType, but only its index is used. That index is resolved in the
      // document's schema, so a type from another schema stands for whatever type the document's
      // schema has at that index. An index that finds no type comes back through unwrap.
      const std::size_t index = cast<PyNodeType>(PyList_GET_ITEM(list, i))->inner.index;
      types_after->push_back(unwrap(bound::node_type_at(doc.inner.schema, index)));
    }
  }
  // depth stays empty when not given.
  return bound::can_split(doc.inner, pos, depth, types_after);
}

std::optional<std::vector<PyNodeType>> py_find_wrapping(Args& a) {
  const PyNodeRange& range = a.get<PyNodeRange>(0);
  const PyNodeType& type = a.get<PyNodeType>(1);
  auto found = unwrap(bound::find_wrapping(range.inner, type.inner));
  if (!found) return std::nullopt;
  std::vector<PyNodeType> out;
  out.reserve(found->size());
  for (bound::BNodeType& t : *found) out.push_back(PyNodeType{std::move(t)});
  return out;
}

bool py_can_join(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  return bound::can_join(doc.inner, pos);
}

std::optional<uint64_t> py_join_point(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  // An absent or None dir stays empty; any other value must convert as a 32-bit integer.
  const std::optional<int32_t> dir = a.absent_or_none(2) ? std::nullopt : std::optional<int32_t>(a.i32(2));
  return bound::join_point(doc.inner, pos, dir);
}

std::optional<uint64_t> py_insert_point(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  const std::size_t index = a.get<PyNodeType>(2).inner.index;
  // As in can_split, the node type is re-resolved by index in the document's schema.
  return bound::insert_point(doc.inner, pos, unwrap(bound::node_type_at(doc.inner.schema, index)));
}

std::optional<uint64_t> py_drop_point(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  const PySlice& slice = a.get<PySlice>(2);
  // An error from the bound call comes back through unwrap.
  return unwrap(bound::drop_point(doc.inner, pos, slice.inner));
}

}  // namespace

// Each entry binds a Python signature text to its converter function above.
void define_module_functions(FunctionTable& t) {
  t.add<"lift_target(range)", &py_lift_target>();
  t.add<"can_split(doc, pos, depth, types_after)", &py_can_split>();
  t.add<"find_wrapping(range, node_type)", &py_find_wrapping>();
  t.add<"can_join(doc, pos)", &py_can_join>();
  t.add<"join_point(doc, pos, dir)", &py_join_point>();
  t.add<"insert_point(doc, pos, node_type)", &py_insert_point>();
  t.add<"drop_point(doc, pos, slice)", &py_drop_point>();
}

}  // namespace fw::py
