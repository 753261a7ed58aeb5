// The link from a schema made by Schema(spec) back to the spec object the
// caller passed, for `raw_spec`.
#pragma once

#include "py/layer.h"

#include "bound/model.h"

namespace fw::py {

namespace detail {
// The last schema looked up and its holder (nullptr: none): a program mostly
// makes objects of one schema. Cleared when that holder goes.
inline const bound::DynamicSchema* g_last_spec_key = nullptr;
inline PyObject* g_last_spec_holder = nullptr;
PyObject* find_spec_holder(const bound::DynamicSchema* key);
}  // namespace detail

// The holder of the spec passed to Schema(spec) when `schema` was made
// (borrowed), or nullptr: for a schema that constructor did not make, or once
// no Python object holds that schema any more. Every Python object whose
// value holds a schema names it as its anchor, so the holder and the spec live
// exactly as long as such an object, and the collector sees the way from each
// of them to the spec (a spec that refers back to its schema is collected).
inline PyObject* schema_spec_holder(const bound::SchemaRef& schema) {
  if (schema.get() == detail::g_last_spec_key) return detail::g_last_spec_holder;
  return detail::find_spec_holder(schema.get());
}

// The spec inside a holder (borrowed; nullptr once the collector cleared it).
PyObject* held_spec(PyObject* holder);

}  // namespace fw::py
