// Python class MarkType: one mark type of a schema.
//
// Holds a BMarkType: the type's name, its schema's handle and its index in
// that schema's mark table.
#include "classes/py_mark_type.h"

#include "classes/value_conversion.h"
#include "classes/py_mark.h"
#include "classes/py_schema.h"

namespace fw::py {
namespace {

std::string name(const PyMarkType& t) { return t.inner.name; }
std::string repr(const PyMarkType& t) { return "<MarkType " + t.inner.name + ">"; }
// The stored spec comes back as a result; an error comes back through unwrap, and a value is
// converted to Python objects.
Ref spec(const PyMarkType& t) { return json_to_py(unwrap(t.inner.spec())); }
// The new Schema object is built from this type's schema handle.
PySchema schema(const PyMarkType& t) { return PySchema::from_arc(t.inner.schema); }

PyMark create(const PyMarkType& t, Args& a) {
  // Omitted or None attrs pass a default-constructed json::Value; anything else is converted from
  // Python first.
  json::Value attrs = a.absent_or_none(0) ? json::Value() : py_to_json(a[0]);
  return PyMark{t.inner.create(std::move(attrs))};
}

// The other mark type is compared by its index in the mark table.
bool excludes(const PyMarkType& t, Args& a) { return t.inner.excludes(a.get<PyMarkType>(0).inner.index); }

std::optional<PyMark> is_in_set(const PyMarkType& t, Args& a) {
  // Gives the mark of this type found in the set, or empty when there is none.
  auto found = t.inner.is_in_set(extract_markset(a[0]));
  if (!found) return std::nullopt;
  return PyMark{std::move(*found)};
}

// Returns a new list of the kept marks, each wrapped in order.
std::vector<PyMark> remove_from_set(const PyMarkType& t, Args& a) {
  std::vector<bound::BMark> kept = t.inner.remove_from_set(extract_markset(a[0]));
  std::vector<PyMark> out;
  out.reserve(kept.size());
  for (bound::BMark& m : kept) out.push_back(PyMark{std::move(m)});
  return out;
}

}  // namespace

// str and the name getter both return the bare type name, while repr wraps it in "<MarkType ...>".
void PyMarkType::define(ClassDef<PyMarkType>& c) {
  c.str<&name>();
  c.repr<&repr>();
  c.getter<&name>("name");
  c.getter<&spec>("spec");
  c.getter<&schema>("schema");
  c.method<"create($self, attrs=None)", &create>();
  c.method<"excludes($self, other)", &excludes>();
  c.method<"is_in_set($self, set)", &is_in_set>();
  c.method<"remove_from_set($self, set)", &remove_from_set>();
}

}  // namespace fw::py
