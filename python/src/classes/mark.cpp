// Python class Mark: one mark, a type name with attributes.
//
// Holds a BMark: the mark value (its attributes as given, no defaults filled
// in) and a schema handle. Operations on sets of marks take a MarkSet or a
// list of Mark and give back new lists. Marks compare by value and are
// unhashable.
#include "classes/py_mark.h"

#include <string>
#include <vector>

#include "classes/value_conversion.h"
#include "classes/py_mark_set.h"
#include "classes/py_mark_type.h"
#include "classes/py_schema.h"

namespace fw::py {

Ref marks_to_list(const model::MarkSet& marks, const bound::SchemaRef& schema) {
  std::vector<bound::BMark> items = bound::BMarkSet{marks, schema}.items();
  Ref list = check(PyList_New(Py_ssize_t(items.size())));
  Py_ssize_t i = 0;
  for (bound::BMark& m : items) PyList_SET_ITEM(list.get(), i++, make<PyMark>(PyMark{std::move(m)}).release());
  return list;
}

namespace {

// A list of Mark, or a MarkSet's marks; anything else counts as no marks.
std::vector<model::Mark> marks_or_nothing(PyObject* o) {
  if (PyList_Check(o)) return extract_mark_list(o);
  if (is_instance<PyMarkSet>(o)) return cast<PyMarkSet>(o)->inner.list();
  return {};
}

PyMarkType type_of(const PyMark& m) { return PyMarkType{m.inner.type()}; }

Ref attrs(const PyMark& m) { return json_to_py(m.inner.attrs()); }

bool eq(const PyMark& m, Args& a) {
  Borrowed<PyMark> other = cast<PyMark>(a[0]);
  return m.inner.eq(other->inner.mark);
}

Ref to_json(const PyMark& m) { return json_to_py(m.inner.to_json()); }

bool is_in_set(const PyMark& m, Args& a) { return m.inner.is_in_set(extract_markset_value(a[0])); }

Ref add_to_set(const PyMark& m, Args& a) {
  return marks_to_list(m.inner.add_to_set(extract_markset_value(a[0])), m.inner.schema);
}

Ref remove_from_set(const PyMark& m, Args& a) {
  return marks_to_list(m.inner.remove_from_set(extract_markset_value(a[0])), m.inner.schema);
}

bool same_set(Args& a) {
  const std::vector<model::Mark> x = marks_or_nothing(a[0]);
  const std::vector<model::Mark> y = marks_or_nothing(a[1]);
  return bound::BMark::same_set(x, y);
}

Ref set_from(Args& a) {
  const PySchema& schema = a.get<PySchema>(0);
  const std::vector<model::Mark> list = marks_or_nothing(a[1]);
  const bound::SchemaRef& ref = schema.inner.schema;
  return marks_to_list(bound::BMark::set_from(ref, list), ref);
}

std::string text_form(const PyMark& m) { return m.inner.type_name() + "(...)"; }
std::string repr_form(const PyMark& m) { return "<Mark " + m.inner.type_name() + ">"; }

bool equal(const PyMark& x, const PyMark& y) { return x.inner.eq(y.inner.mark); }

}  // namespace

void PyMark::define(ClassDef<PyMark>& c) {
  c.class_attr("none", [] { return check(PyList_New(0)); });
  c.getter<&type_of>("type");
  c.getter<&type_of>("type_");
  c.getter<&attrs>("attrs");
  c.method<"eq($self, other)", &eq>();
  c.method<"to_json($self)", &to_json>();
  c.method<"is_in_set($self, set)", &is_in_set>();
  c.method<"add_to_set($self, set)", &add_to_set>();
  c.method<"remove_from_set($self, set)", &remove_from_set>();
  c.static_method<"same_set(a, b)", &same_set>();
  c.static_method<"set_from(schema, marks)", &set_from>();
  c.str<&text_form>();
  c.repr<&repr_form>();
  c.value_compare<&equal>();
}

}  // namespace fw::py
