// Python class Step: one document change.
//
// Holds the step value, one of eight kinds, and no schema: the methods that
// read a document run in that document's schema (apply, invert) or in the
// schema passed in (from_json). A Step never changes.
#include "classes/py_step.h"

#include <optional>
#include <string>

#include "classes/value_conversion.h"
#include "classes/py_mapping.h"
#include "classes/py_mark.h"
#include "classes/py_node.h"
#include "classes/py_schema.h"
#include "classes/py_slice.h"
#include "classes/py_step_map.h"
#include "classes/py_step_result.h"

namespace fw::py {

namespace {

using bound::Step;

// Reads the schema first, then converts the JSON and decodes it against that schema's handle;
// unwrap raises any decode error.
PyStep from_json(Args& a) {
  const PySchema& schema = a.get<PySchema>(0);
  // Converted before the type context opens: the conversion may run Python code.
  const json::Value value = py_to_json(a[1]);
  return PyStep{unwrap(bound::step_from_json(schema.inner.schema, value))};
}

// A missing slice becomes an empty model::Slice, and an absent or None `structure` means false.
// For example, replace(3, 5, None) builds a step that puts an empty slice over positions 3 to 5,
// with structure false.
PyStep replace(Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const PySlice* slice = a.get_opt<PySlice>(2);
  const bool structure = a.absent_or_none(3) ? false : a.flag(3);
  return PyStep{bound::replace_step(from, to, slice ? slice->inner.slice : model::Slice(), structure)};
}

// Only the Mark value is kept, so the step carries no schema.
PyStep add_mark(Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const PyMark& mark = a.get<PyMark>(2);
  return PyStep{bound::add_mark_step(from, to, mark.inner.mark)};
}

// Built like add_mark, from the Mark value alone.
PyStep remove_mark(Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const PyMark& mark = a.get<PyMark>(2);
  return PyStep{bound::remove_mark_step(from, to, mark.inner.mark)};
}

Ref to_json(const PyStep& self) { return json_to_py(bound::step_to_json(self.inner)); }

// A failed step does not raise. The result holds either the new document or the error text,
// together with the input document's schema handle, so reading its `doc` can bind the new node to
// that schema.
PyStepResult apply(const PyStep& self, Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  PyStepResult out{std::nullopt, doc.inner.schema, std::nullopt};
  auto r = bound::apply_step(self.inner, doc.inner);
  if (r) out.doc = std::move(r).value();
  else out.failed = std::move(r).error();
  return out;
}

PyStep invert(const PyStep& self, Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  return PyStep{unwrap(bound::invert_step(self.inner, doc.inner))};
}

// Python gets None when the mapping yields no step.
std::optional<PyStep> map(const PyStep& self, Args& a) {
  const PyMapping& mapping = a.get<PyMapping>(0);
  std::optional<Step> mapped = self.inner.map(mapping.inner);
  if (!mapped) return std::nullopt;
  return PyStep{std::move(*mapped)};
}

// Two outcomes are kept apart: unwrap raises a core error, while a pair that cannot merge gives
// None.
std::optional<PyStep> merge(const PyStep& self, Args& a) {
  const PyStep& other = a.get<PyStep>(0);
  std::optional<Step> merged = unwrap(self.inner.merge(other.inner));
  if (!merged) return std::nullopt;
  return PyStep{std::move(*merged)};
}

PyStepMap get_map(const PyStep& self) { return PyStepMap{unwrap(self.inner.get_map())}; }

}  // namespace

// The four builders are static and need no receiver; the other methods read this step's value.
void PyStep::define(ClassDef<PyStep>& c) {
  c.static_method<"from_json(schema, json)", &from_json>();
  c.static_method<"replace(from, to, slice, structure)", &replace>();
  c.static_method<"add_mark(from, to, mark)", &add_mark>();
  c.static_method<"remove_mark(from, to, mark)", &remove_mark>();
  c.method<"to_json($self)", &to_json>();
  c.method<"apply($self, doc)", &apply>();
  c.method<"invert($self, doc)", &invert>();
  c.method<"map($self, mapping)", &map>();
  c.method<"merge($self, other)", &merge>();
  c.method<"get_map($self)", &get_map>();
}

}  // namespace fw::py
