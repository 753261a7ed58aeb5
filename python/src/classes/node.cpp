// Python class Node: one document node, element or text.
//
// Holds a BNode: an immutable, shared node value and the handle of the schema
// it was made under. Nothing changes a Node: every operation that edits
// gives a new one. Every Node is shallow enough to be written as node JSON
// and read back (the bound API refuses deeper results). Nodes compare by
// value and are unhashable; instances carry a __dict__, whose "tag" reads as
// a fresh empty dict until one is assigned. The callbacks of for_each,
// nodes_between and descendants receive new Node objects.
#include "classes/py_node.h"

#include <string>
#include <utility>

#include "classes/value_conversion.h"
#include "classes/py_content_match.h"
#include "classes/py_fragment.h"
#include "classes/py_mark_set.h"
#include "classes/py_mark_type.h"
#include "classes/py_node_type.h"
#include "classes/py_resolved_pos.h"
#include "classes/py_schema.h"
#include "classes/py_slice.h"

namespace fw::py {

namespace {

using bound::BNode;

// Moves a bound node into a new PyNode. This form takes results that ok has already unwrapped.
PyNode wrap(BNode b) { return PyNode{std::move(b)}; }

std::optional<PyNode> wrap(std::optional<BNode> b) {
  if (!b) return std::nullopt;
  return PyNode{std::move(*b)};
}

// Every bound call that can fail goes through here, so its error string is handed to unwrap and
// the caller only sees the success value.
template <class T>
T ok(Result<T, std::string> r) {
  return unwrap(std::move(r));
}

// ---- getters

PyNodeType type_of(const PyNode& n) { return PyNodeType{n.inner.type()}; }

std::optional<PyFragment> content(const PyNode& n) {
  auto c = n.inner.content();
  if (!c) return std::nullopt;
  return PyFragment{std::move(*c)};
}

PyMarkSet marks(const PyNode& n) { return PyMarkSet{n.inner.marks_vec()}; }
// This is converted from the node's JSON attributes on every read, so each access builds its
// Python value again.
Ref attrs(const PyNode& n) { return json_to_py(n.inner.attrs_json()); }
std::string text_content(const PyNode& n) { return n.inner.text_content(); }
std::optional<std::string> text(const PyNode& n) { return n.inner.text(); }
uint64_t node_size(const PyNode& n) { return n.inner.node_size(); }
uint64_t child_count(const PyNode& n) { return n.inner.child_count(); }
std::optional<PyNode> first_child(const PyNode& n) { return wrap(n.inner.first_child()); }
std::optional<PyNode> last_child(const PyNode& n) { return wrap(n.inner.last_child()); }
bool is_text(const PyNode& n) { return n.inner.is_text(); }
bool is_block(const PyNode& n) { return n.inner.is_block(); }
bool is_leaf(const PyNode& n) { return n.inner.is_leaf(); }
bool is_inline(const PyNode& n) { return n.inner.is_inline(); }
bool is_textblock(const PyNode& n) { return n.inner.is_textblock(); }
bool is_atom(const PyNode& n) { return n.inner.is_atom(); }
bool inline_content(const PyNode& n) { return n.inner.inline_content(); }

// ---- methods

PyNode from_json(Args& a) {
  // The schema is the first argument. The second is either JSON text or a Python value that is
  // already parsed.
  const PySchema& schema = a.get<PySchema>(0);
  PyObject* src = a[1];
  // A str is parsed straight from its UTF-8 bytes without first becoming Python objects, and the
  // explicit length keeps any embedded NUL characters inside the text.
  if (PyUnicode_Check(src)) {
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(src, &len);
    // A null buffer means CPython could not encode the string and has already set the error, so
    // Fail only carries that error out.
    if (s == nullptr) throw Fail{};
    return wrap(ok(BNode::from_json_text(schema.inner.schema, std::string_view(s, size_t(len)))));
  }
  return wrap(ok(BNode::from_json(schema.inner.schema, py_to_json(src))));
}

// child raises through ok when the bound lookup fails, while maybe_child below hands back an empty
// result for the same index.
PyNode child(const PyNode& n, Args& a) { return wrap(ok(n.inner.child(a.u64(0)))); }

std::optional<PyNode> maybe_child(const PyNode& n, Args& a) { return wrap(n.inner.maybe_child(a.u64(0))); }

// from_ is required, to stays empty when it is not given, and include_parents defaults to false.
PySlice slice(const PyNode& n, Args& a) {
  const uint64_t from = a.u64(0);
  const std::optional<uint64_t> to = a.u64_opt(1);
  const bool include_parents = a.flag_or(2, false);
  return PySlice{ok(n.inner.slice(from, to, include_parents))};
}

// Both bounds are optional here, so cut() with no arguments passes 0 and an empty end.
PyNode cut(const PyNode& n, Args& a) {
  const uint64_t from = a.u64_or(0, 0);
  const std::optional<uint64_t> to = a.u64_opt(1);
  return wrap(ok(n.inner.cut(from, to)));
}

// All three arguments are required; the node itself is untouched and the edited result comes back
// as a new Node.
PyNode replace(const PyNode& n, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const PySlice& s = a.get<PySlice>(2);
  return wrap(ok(n.inner.replace(from, to, s.inner.slice)));
}

PyNode mark(const PyNode& n, Args& a) { return wrap(ok(n.inner.mark(extract_markset_value(a[0])))); }

PyNode copy(const PyNode& n, Args& a) {
  const PyFragment& f = a.get<PyFragment>(0);
  return wrap(ok(n.inner.copy(f.inner.fragment)));
}

void check_node(const PyNode& n) { ok(n.inner.check()); }

std::optional<PyNode> node_at(const PyNode& n, Args& a) { return wrap(n.inner.node_at(a.u64(0))); }

// An omitted or None attrs or marks is passed as a null pointer, so an explicit empty dict or mark
// set still reaches the bound check as a value. The type is matched by name.
bool has_markup(const PyNode& n, Args& a) {
  const PyNodeType& type = a.get<PyNodeType>(0);
  std::optional<json::Value> attrs;
  if (!a.absent_or_none(1)) attrs = py_to_json(a[1]);
  std::optional<model::MarkSet> marks;
  if (!a.absent_or_none(2)) marks = extract_markset_value(a[2]);
  return n.inner.has_markup(type.inner.name, attrs ? &*attrs : nullptr, marks ? &*marks : nullptr);
}

// replacement, start and end are optional: a missing fragment gives a null pointer, start defaults
// to 0 and end stays empty.
bool can_replace(const PyNode& n, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const PyFragment* replacement = a.get_opt<PyFragment>(2);
  const uint64_t start = a.u64_or(3, 0);
  const std::optional<uint64_t> end = a.u64_opt(4);
  return n.inner.can_replace(from, to, replacement ? &replacement->inner.fragment : nullptr, start, end);
}

bool can_replace_with(const PyNode& n, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const PyNodeType& type = a.get<PyNodeType>(2);
  return n.inner.can_replace_with(from, to, type.inner.index);
}

// Builds the dict {node, index, offset} for child_after and child_before, or None when the bound
// call found no child; the child is wrapped through n.inner.with.
Ref child_info(const PyNode& n, std::optional<bound::ChildInfo> c) {
  if (!c) return Ref::none();
  Ref node = make<PyNode>(PyNode{n.inner.with(std::move(c->node))});
  Ref index = to_py(c->index);
  Ref offset = to_py(c->offset);
  // PyDict_SetItemString does not steal references, so each Ref drops its own on return, and
  // check_status turns a failed insert into Fail.
  Ref d = check(PyDict_New());
  check_status(PyDict_SetItemString(d.get(), "node", node.get()));
  check_status(PyDict_SetItemString(d.get(), "index", index.get()));
  check_status(PyDict_SetItemString(d.get(), "offset", offset.get()));
  return d;
}

Ref child_after(const PyNode& n, Args& a) { return child_info(n, n.inner.child_after(a.u64(0))); }
Ref child_before(const PyNode& n, Args& a) { return child_info(n, n.inner.child_before(a.u64(0))); }

// The argument must be a Node. Only its raw node value is passed to the bound call, not its schema
// handle.
bool same_markup(const PyNode& n, Args& a) { return n.inner.same_markup(a.get<PyNode>(0).inner.node); }

bool range_has_mark(const PyNode& n, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const PyMarkType& mt = a.get<PyMarkType>(2);
  return n.inner.range_has_mark(from, to, mt.inner.index);
}

bool can_append(const PyNode& n, Args& a) { return n.inner.can_append(a.get<PyNode>(0).inner.node); }

// The bound match is paired with this node's schema handle, so the ContentMatch is tied to the
// same schema as the node.
PyContentMatch content_match_at(const PyNode& n, Args& a) {
  auto m = ok(n.inner.content_match_at(a.u64(0)));
  return PyContentMatch{bound::BContentMatch{std::move(m), n.inner.schema}};
}

// The callback's return value is ignored, and only an exception, raised through check inside the
// visit, stops the walk.
void for_each(const PyNode& n, Args& a) {
  for_each_calling(a[0], [&](auto&& visit) { n.inner.for_each(visit); });
}

// start_pos defaults to 0 and is handed to the bound walk together with the range.
void nodes_between(const PyNode& n, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  PyObject* f = a[2];
  const uint64_t start_pos = a.u64_or(3, 0);
  walk_calling(f, [&](auto&& visit) { n.inner.nodes_between(from, to, visit, start_pos); });
}

void descendants(const PyNode& n, Args& a) {
  walk_calling(a[0], [&](auto&& visit) { n.inner.descendants(visit); });
}

std::string text_between(const PyNode& n, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const auto sep = a.str_opt(2);
  const auto leaf = a.str_opt(3);
  return ok(n.inner.text_between(from, to, sep, leaf));
}

// This call is not passed through ok, so resolving never raises here, and a position that does not
// resolve only shows in the ResolvedPos answers.
PyResolvedPos resolve(const PyNode& n, Args& a) { return PyResolvedPos{n.inner.resolve(a.u64(0))}; }

bool eq(const PyNode& n, Args& a) {
  Borrowed<PyNode> other = cast<PyNode>(a[0]);
  return n.inner.eq(other->inner.node);
}

Ref to_json(const PyNode& n) { return json_to_py(n.inner.to_json()); }

std::string text_form(const PyNode& n) { return n.inner.to_debug_string(); }
std::string repr_form(const PyNode& n) { return "<Node " + n.inner.to_debug_string() + ">"; }

bool equal(const PyNode& x, const PyNode& y) { return x.inner.eq(y.inner.node); }

// Ordinary lookup first; the attribute "tag" reads as a fresh empty dict
// until one is assigned.
PyObject* getattro(PyObject* self, PyObject* name) {
  // If the lookup succeeded, or failed with anything other than AttributeError, the result or
  // error passes through unchanged.
  PyObject* r = PyObject_GenericGetAttr(self, name);
  if (r != nullptr || !value_fault_pending(PyExc_AttributeError)) return r;
  return guard([&]() -> PyObject* {
    PyErr_Clear();
    // An assigned tag lives in __dict__ and is found above. Otherwise each read builds a new dict
    // that is never stored, so after node.tag['a'] = 1 the next node.tag is empty again.
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "tag") == 0) {
      return check(PyDict_New()).release();
    }
    // Any other missing name is raised again with the usual message, for example 'Node' object has
    // no attribute 'foo'.
    PyErr_Format(PyExc_AttributeError, "'Node' object has no attribute '%U'", name);
    return nullptr;
  });
}

}  // namespace

void PyNode::define(ClassDef<PyNode>& c) {
  c.with_dict();
  c.getter<&type_of>("type");
  c.getter<&type_of>("type_");
  c.getter<&content>("content");
  c.getter<&marks>("marks");
  c.getter<&attrs>("attrs");
  c.getter<&text_content>("text_content");
  c.getter<&text>("text");
  c.getter<&node_size>("node_size");
  c.getter<&child_count>("child_count");
  c.getter<&first_child>("first_child");
  c.getter<&last_child>("last_child");
  c.getter<&is_text>("is_text");
  c.getter<&is_block>("is_block");
  c.getter<&is_leaf>("is_leaf");
  c.getter<&is_inline>("is_inline");
  c.getter<&is_textblock>("is_textblock");
  c.getter<&is_atom>("is_atom");
  c.getter<&inline_content>("inline_content");

  // Each quoted signature gives the method's Python name, parameters and defaults. from_json is
  // static and takes the schema itself.
  c.static_method<"from_json(schema, json)", &from_json>();
  c.method<"child($self, index)", &child>();
  c.method<"maybe_child($self, index)", &maybe_child>();
  c.method<"slice($self, from_, to=None, include_parents=False)", &slice>();
  c.method<"cut($self, from_=0, to=None)", &cut>();
  c.method<"replace($self, from, to, slice)", &replace>();
  c.method<"mark($self, marks)", &mark>();
  c.method<"copy($self, content)", &copy>();
  c.method<"check($self)", &check_node>();
  c.method<"node_at($self, pos)", &node_at>();
  c.method<"has_markup($self, type_, attrs=None, marks=None)", &has_markup>();
  c.method<"can_replace($self, from_, to, replacement=None, start=0, end=None)", &can_replace>();
  c.method<"can_replace_with($self, from_, to, type_)", &can_replace_with>();
  c.method<"child_after($self, pos)", &child_after>();
  c.method<"child_before($self, pos)", &child_before>();
  c.method<"same_markup($self, other)", &same_markup>();
  c.method<"range_has_mark($self, from, to, mark_type)", &range_has_mark>();
  c.method<"can_append($self, other)", &can_append>();
  c.method<"content_match_at($self, index)", &content_match_at>();
  c.method<"for_each($self, f)", &for_each>();
  c.method<"nodes_between($self, from_, to, f, start_pos=0)", &nodes_between>();
  c.method<"descendants($self, f)", &descendants>();
  c.method<"text_between($self, from_, to, block_separator=None, leaf_text=None)", &text_between>();
  c.method<"resolve($self, pos)", &resolve>();
  c.method<"eq($self, other)", &eq>();
  c.method<"to_json($self)", &to_json>();

  c.str<&text_form>();
  c.repr<&repr_form>();
  c.value_compare<&equal>();
  c.slot(Py_tp_getattro, reinterpret_cast<void*>(&getattro));
}

}  // namespace fw::py
