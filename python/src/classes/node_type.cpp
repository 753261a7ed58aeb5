// Python class NodeType: one node type of a schema.
//
// Holds a BNodeType: the type's name, its schema's handle and its index in
// that schema's node table. Its questions are answered by the type store in
// force for the call: its schema's, unless a walk's callback runs under
// another. The operations that build nodes refuse results too deep to read
// back.
#include "classes/py_node_type.h"

#include "classes/value_conversion.h"
#include "classes/py_content_match.h"
#include "classes/py_mark.h"
#include "classes/py_mark_type.h"
#include "classes/py_node.h"
#include "classes/py_schema.h"

namespace fw::py {
namespace {

using bound::BNodeType;

// str and the name getter share this function, so str(t) is the bare type name.
std::string name(const PyNodeType& t) { return t.inner.name; }
std::string repr(const PyNodeType& t) { return "<NodeType " + t.inner.name + ">"; }

// spec and attrs unwrap the bound result and convert it from JSON on every read.
Ref spec(const PyNodeType& t) { return json_to_py(unwrap(t.inner.spec())); }
Ref attrs(const PyNodeType& t) { return json_to_py(unwrap(t.inner.attrs())); }
// The Schema comes from the type's handle through from_arc, so it has no spec of its own and its
// raw_spec is the one its schema was first built from.
PySchema schema(const PyNodeType& t) { return PySchema::from_arc(t.inner.schema); }

bool is_text(const PyNodeType& t) { return t.inner.is_text(); }
bool is_inline(const PyNodeType& t) { return t.inner.is_inline(); }
bool is_block(const PyNodeType& t) { return t.inner.is_block(); }
bool is_atom(const PyNodeType& t) { return t.inner.is_atom(); }
bool is_leaf(const PyNodeType& t) { return t.inner.is_leaf(); }
bool is_textblock(const PyNodeType& t) { return t.inner.is_textblock(); }
bool inline_content(const PyNodeType& t) { return t.inner.inline_content(); }
bool has_required_attrs(const PyNodeType& t) { return t.inner.has_required_attrs(); }
std::string whitespace(const PyNodeType& t) { return t.inner.whitespace(); }
bool is_code(const PyNodeType& t) { return t.inner.is_code(); }

// An empty bound result gives no list; otherwise each bound mark type is moved into a new
// MarkType, keeping the bound order.
std::optional<std::vector<PyMarkType>> mark_set(const PyNodeType& t) {
  auto types = t.inner.mark_set();
  if (!types) return std::nullopt;
  std::vector<PyMarkType> out;
  out.reserve(types->size());
  for (bound::BMarkType& m : *types) out.push_back(PyMarkType{std::move(m)});
  return out;
}

// No ContentMatch is returned when the bound type reports none.
std::optional<PyContentMatch> content_match(const PyNodeType& t) {
  auto m = t.inner.content_match();
  if (!m) return std::nullopt;
  return PyContentMatch{std::move(*m)};
}

// attrs, content and marks of create / create_checked / create_and_fill, in
// that order.
struct NodeArgs {
  // Each field keeps its default value when the matching argument is omitted or None.
  json::Value attrs;
  model::Fragment content;
  model::MarkSet marks;
};
// Content is converted by extract_fragment under t's own schema, and marks go through
// extract_markset_value.
NodeArgs node_args(const PyNodeType& t, Args& a) {
  NodeArgs n;
  if (!a.absent_or_none(0)) n.attrs = py_to_json(a[0]);
  if (!a.absent_or_none(1)) n.content = extract_fragment(a[1], t.inner.schema);
  if (!a.absent_or_none(2)) n.marks = extract_markset_value(a[2]);
  return n;
}

// create, create_checked and create_and_fill read their arguments the same way and differ only in
// the bound call, whose failure is raised through unwrap.
PyNode create(const PyNodeType& t, Args& a) {
  NodeArgs n = node_args(t, a);
  return PyNode{unwrap(t.inner.create(std::move(n.attrs), std::move(n.content), std::move(n.marks)))};
}

PyNode create_checked(const PyNodeType& t, Args& a) {
  NodeArgs n = node_args(t, a);
  return PyNode{unwrap(t.inner.create_checked(std::move(n.attrs), std::move(n.content), std::move(n.marks)))};
}

// There are two outcomes here: a bound error raises, while an empty bound result gives no Node.
std::optional<PyNode> create_and_fill(const PyNodeType& t, Args& a) {
  NodeArgs n = node_args(t, a);
  auto made = unwrap(t.inner.create_and_fill(std::move(n.attrs), std::move(n.content), std::move(n.marks)));
  if (!made) return std::nullopt;
  return PyNode{std::move(*made)};
}

bool is_in_group(const PyNodeType& t, Args& a) { return t.inner.is_in_group(a.str(0)); }

// allows_marks answers yes or no for converted mark values. allowed_marks below uses
// extract_markset to get bound marks and returns those the type keeps.
bool allows_marks(const PyNodeType& t, Args& a) {
  return t.inner.allows_marks(extract_markset_value(a[0]));
}

// Each kept mark becomes a new Mark, in the order the bound call returns them.
std::vector<PyMark> allowed_marks(const PyNodeType& t, Args& a) {
  std::vector<bound::BMark> kept = t.inner.allowed_marks(extract_markset(a[0]));
  std::vector<PyMark> out;
  out.reserve(kept.size());
  for (bound::BMark& m : kept) out.push_back(PyMark{std::move(m)});
  return out;
}

// The mark type here and the other node type below are passed by their index in the schema, not by
// name.
bool allows_mark_type(const PyNodeType& t, Args& a) {
  return t.inner.allows_mark_type(a.get<PyMarkType>(0).inner.index);
}

// The fragment is converted under this type's schema before the bound check runs.
bool valid_content(const PyNodeType& t, Args& a) {
  return t.inner.valid_content(extract_fragment(a[0], t.inner.schema));
}

bool compatible_content(const PyNodeType& t, Args& a) {
  return t.inner.compatible_content(a.get<PyNodeType>(0).inner.index);
}

}  // namespace

// This only registers the members. The signatures give Python names and defaults, and every
// argument of the three create methods defaults to None.
void PyNodeType::define(ClassDef<PyNodeType>& c) {
  c.str<&name>();
  c.repr<&repr>();
  c.getter<&name>("name");
  c.getter<&spec>("spec");
  c.getter<&attrs>("attrs");
  c.getter<&schema>("schema");
  c.getter<&is_text>("is_text");
  c.getter<&is_inline>("is_inline");
  c.getter<&is_block>("is_block");
  c.getter<&is_atom>("is_atom");
  c.getter<&is_leaf>("is_leaf");
  c.getter<&is_textblock>("is_textblock");
  c.getter<&inline_content>("inline_content");
  c.getter<&has_required_attrs>("has_required_attrs");
  c.getter<&whitespace>("whitespace");
  c.getter<&is_code>("is_code");
  c.getter<&mark_set>("mark_set");
  c.getter<&content_match>("content_match");
  c.method<"create($self, attrs=None, content=None, marks=None)", &create>();
  c.method<"create_checked($self, attrs=None, content=None, marks=None)", &create_checked>();
  c.method<"create_and_fill($self, attrs=None, content=None, marks=None)", &create_and_fill>();
  c.method<"is_in_group($self, group)", &is_in_group>();
  c.method<"allows_marks($self, marks)", &allows_marks>();
  c.method<"allowed_marks($self, marks)", &allowed_marks>();
  c.method<"allows_mark_type($self, mark_type)", &allows_mark_type>();
  c.method<"valid_content($self, fragment)", &valid_content>();
  c.method<"compatible_content($self, other)", &compatible_content>();
}

}  // namespace fw::py
