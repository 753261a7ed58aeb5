// The link from a schema made by Schema(spec) back to the spec object the
// caller passed, for `raw_spec`.
#pragma once

#include "py/layer.h"

#include "dynamic/schema.h"

namespace fw::py {

// The holder of the spec passed to Schema(spec) when `schema` was made
// (borrowed), or nullptr: for a schema that constructor did not make, or once
// no Python object holds that schema any more. Every Python object whose
// value holds a schema names it as its anchor, so the holder and the spec live
// exactly as long as such an object, and the collector sees the way from each
// of them to the spec (a spec that refers back to its schema is collected).
PyObject* schema_spec_holder(const dyn::SchemaRef& schema);

// The spec inside a holder (borrowed; nullptr once the collector cleared it).
PyObject* held_spec(PyObject* holder);

}  // namespace fw::py
