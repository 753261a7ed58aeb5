#include "classes/py_functions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classes/py_node.h"
#include "classes/py_node_range.h"
#include "classes/py_node_type.h"
#include "classes/py_slice.h"
#include "classes/py_transform.h"
#include "transform/structure.h"

namespace fw::py {

namespace {

namespace structure = transform::structure;

// Every function converts all its arguments first and runs its query in one
// schema's type context; the queries run no Python code.

std::optional<std::size_t> py_lift_target(Args& a) {
  const PyNodeRange& range = a.get<PyNodeRange>(0);
  const model::NodeRange r = extract_node_range(range);
  return range.inner.schema->with_types([&] { return structure::lift_target(r); });
}

bool py_can_split(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  const std::optional<uint64_t> depth = a.u64_opt(2);
  std::optional<std::vector<model::NodeType>> types_after;
  if (!a.absent_or_none(3)) {
    a.convert(3, [](PyObject* o) {
      if (!PyList_Check(o)) not_instance(o, "list");
    });
    PyObject* list = a[3];
    types_after.emplace();
    // Reading a NodeType runs no Python code: the list cannot change here.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      const std::size_t index = cast<PyNodeType>(PyList_GET_ITEM(list, i))->inner.index;
      check_node_type_index(doc.inner.schema, index);
      types_after->push_back(model::NodeType{index});
    }
  }
  return doc.inner.schema->with_types([&] { return structure::can_split(doc.inner.node, pos, depth, types_after); });
}

Ref py_find_wrapping(Args& a) {
  const PyNodeRange& range = a.get<PyNodeRange>(0);
  const PyNodeType& type = a.get<PyNodeType>(1);
  const model::NodeRange r = extract_node_range(range);
  const dyn::SchemaRef& schema = type.inner.schema;
  const auto found = schema->with_types(
      [&] { return structure::find_wrapping(r, model::NodeType{type.inner.index}); });
  if (!found) return Ref::none();
  const auto& table = schema->node_types();
  std::vector<PyNodeType> out;
  out.reserve(found->size());
  for (const transform::Wrapper& w : *found) {
    const std::size_t index = w.type.idx;
    std::string name = index < table.size() ? table[index].name : std::string();
    out.push_back(PyNodeType{bound::BNodeType{std::move(name), schema, index}});
  }
  return to_py(std::move(out));
}

bool py_can_join(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  return doc.inner.schema->with_types([&] { return structure::can_join(doc.inner.node, pos); });
}

std::optional<uint64_t> py_join_point(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  const std::optional<int32_t> dir = a.absent_or_none(2) ? std::nullopt : std::optional<int32_t>(a.i32(2));
  return doc.inner.schema->with_types([&] { return structure::join_point(doc.inner.node, pos, dir); });
}

std::optional<uint64_t> py_insert_point(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  const std::size_t index = a.get<PyNodeType>(2).inner.index;
  check_node_type_index(doc.inner.schema, index);
  return doc.inner.schema->with_types(
      [&] { return structure::insert_point(doc.inner.node, pos, model::NodeType{index}); });
}

std::optional<uint64_t> py_drop_point(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  const uint64_t pos = a.u64(1);
  const model::Slice& slice = a.get<PySlice>(2).inner.slice;
  const uint64_t content_size = slice.content().size();
  // The search needs the size of a slice that is closed at its start (an
  // empty slice needs no search: the query answers pos, or none inside a
  // character).
  if (content_size != 0 && slice.open_start() == 0 && slice.open_end() > content_size)
    value_error("invalid slice open depth");
  return doc.inner.schema->with_types([&] { return structure::drop_point(doc.inner.node, pos, slice); });
}

}  // namespace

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
