// Conversions between Python objects and the model's values: JSON values
// (attributes, schema specs, node/mark/step JSON), mark lists and
// fragments. Every conversion copies; none keeps a reference to the Python
// objects it reads. Failures raise (throw Fail with the Python error set).
#pragma once

#include "py/layer.h"

#include <vector>

#include "bound/model.h"

namespace fw::py {

// Python object -> JSON value: None, bool, int (64-bit signed, or unsigned up
// to 2^64 - 1), float (finite), str, list, dict with str keys. Nesting deeper
// than the JSON reader accepts, cyclic containers, and values whose JSON would
// be many times the size of the objects they are made of (lists, dicts or
// strs held in many places, each written out in full at every one) raise
// ValueError; a value of any size converts while it stays within that
// multiple. A container changed by a conversion hook (__index__, __float__)
// while it is read raises RuntimeError.
json::Value py_to_json(PyObject* o);

// JSON value -> fresh Python objects (unsigned integers of any size as int).
Ref json_to_py(const json::Value& v);

// A copy of a schema spec with every callable (and None) replaced by None;
// lists and dicts are copied, anything else is returned as is.
Ref strip_callables(PyObject* o);

// A MarkSet, or a list of Mark: the marks as they stand (not normalised).
std::vector<model::Mark> extract_markset(PyObject* o);
// A list (or list subclass) of Mark.
std::vector<model::Mark> extract_mark_list(PyObject* list);
// The same, as a model mark set (for operations that take one).
model::MarkSet extract_markset_value(PyObject* o);

// None, a Fragment, a list of Node (children exactly as given), or one Node.
// Sizes of new fragments are computed in the type context of `schema`.
model::Fragment extract_fragment(PyObject* o, const bound::SchemaRef& schema);

}  // namespace fw::py
