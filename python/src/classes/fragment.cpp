// Python class Fragment: the ordered children of a node, with their size.
//
// Holds a BFragment: an immutable, shared fragment value and a schema handle:
// that of the node it came from, or of its first node when made from nodes;
// a new default schema when made empty. Fragments compare by value and are
// unhashable.
#include "classes/py_fragment.h"

#include <string>
#include <utility>
#include <vector>

#include "classes/py_node.h"

namespace fw::py {

namespace {

using bound::BFragment;
using bound::BNode;

// Raised as a ValueError by from_ when the input is none of the four accepted kinds.
constexpr const char* kFromError = "Fragment.from_: expected Node, list of Nodes, Fragment, or None";

std::optional<PyNode> wrap(std::optional<BNode> b) {
  if (!b) return std::nullopt;
  return PyNode{std::move(*b)};
}

// Moves the result into unwrap. child, replace_child and text_between use it for their
// string-error results.
template <class T>
T ok(Result<T, std::string> r) {
  return unwrap(std::move(r));
}

// The nodes of a list (or list subclass), each checked to be a Node; the
// schema of the first one, or a new default schema for an empty list.
BFragment from_node_list(PyObject* list) {
  // The count is taken once for reserve, but the loop bound rereads the list size on each pass.
  // Each item goes through cast, which refuses a non-Node.
  std::vector<model::Node> nodes;
  bound::SchemaRef schema;
  const Py_ssize_t n = PyList_GET_SIZE(list);
  nodes.reserve(size_t(n));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Borrowed<PyNode> node = cast<PyNode>(PyList_GET_ITEM(list, i));
    // The schema is taken from the first node only; the schemas of later nodes are never compared
    // with it.
    if (!schema) schema = node->inner.schema;
    nodes.push_back(node->inner.node);
  }
  // Zero items leave the schema unset, so an empty list gives the same value as Fragment().
  if (!schema) return BFragment::empty_default();
  return BFragment::from_array(std::move(schema), std::move(nodes));
}

PyFragment new_fragment(Args&) { return PyFragment{BFragment::empty_default()}; }

// The checks run in this order: None, Fragment, Node, list. PyList_Check also admits list
// subclasses, while tuples and other sequences fall through to the ValueError.
PyFragment from_(Args& a) {
  PyObject* input = a[0];
  if (input == Py_None) return PyFragment{BFragment::empty_default()};
  // Builds a new Python object from a copy of the other fragment's BFragment.
  if (is_instance<PyFragment>(input)) return PyFragment{cast<PyFragment>(input)->inner};
  if (is_instance<PyNode>(input)) {
    Borrowed<PyNode> node = cast<PyNode>(input);
    // A single node becomes a one-child fragment under that node's schema.
    return PyFragment{BFragment::from_array(node->inner.schema, {node->inner.node})};
  }
  if (PyList_Check(input)) return PyFragment{from_node_list(input)};
  value_error(kFromError);
}

// Stricter than from_: anything other than a list, None included, goes to not_instance instead of
// a ValueError.
PyFragment from_array(Args& a) {
  PyObject* nodes = a.convert(0, [](PyObject* o) {
    if (!PyList_Check(o)) not_instance(o, "list");
    return o;
  });
  return PyFragment{from_node_list(nodes)};
}

// ---- getters

uint64_t size(const PyFragment& f) { return f.inner.size(); }
uint64_t child_count(const PyFragment& f) { return f.inner.child_count(); }

// A fresh Python list is built on each read, so changing it does not touch the fragment.
std::vector<PyNode> content(const PyFragment& f) {
  std::vector<PyNode> out;
  out.reserve(f.inner.child_count());
  for (BNode& n : f.inner.content()) out.push_back(PyNode{std::move(n)});
  return out;
}

std::optional<PyNode> first_child(const PyFragment& f) { return wrap(f.inner.first_child()); }
std::optional<PyNode> last_child(const PyFragment& f) { return wrap(f.inner.last_child()); }

// ---- methods

PyNode child(const PyFragment& f, Args& a) { return PyNode{ok(f.inner.child(a.u64(0)))}; }

// Unlike child, an index that gives no node yields an empty result here instead of going through
// ok.
std::optional<PyNode> maybe_child(const PyFragment& f, Args& a) { return wrap(f.inner.maybe_child(a.u64(0))); }

bool eq(const PyFragment& f, Args& a) {
  // The other argument must be a Fragment; cast refuses anything else.
  Borrowed<PyFragment> other = cast<PyFragment>(a[0]);
  return f.inner.eq(other->inner.fragment);
}

PyFragment append(const PyFragment& f, Args& a) {
  return PyFragment{f.inner.append(a.get<PyFragment>(0).inner.fragment)};
}

PyFragment add_to_start(const PyFragment& f, Args& a) {
  return PyFragment{f.inner.add_to_start(a.get<PyNode>(0).inner.node)};
}

PyFragment add_to_end(const PyFragment& f, Args& a) {
  return PyFragment{f.inner.add_to_end(a.get<PyNode>(0).inner.node)};
}

// Both arguments are read before the bound call, and a refused replacement comes back through ok.
PyFragment replace_child(const PyFragment& f, Args& a) {
  const uint64_t index = a.u64(0);
  const PyNode& node = a.get<PyNode>(1);
  return PyFragment{ok(f.inner.replace_child(index, node.inner.node))};
}

std::string text_between(const PyFragment& f, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const auto sep = a.str_opt(2);
  // Both separators are optional strings, left empty when not given.
  const auto leaf = a.str_opt(3);
  return ok(f.inner.text_between(from, to, sep, leaf));
}

void for_each(const PyFragment& f, Args& a) {
  // The Python callable f is invoked through for_each_calling for each item the bound for_each
  // visits.
  for_each_calling(a[0], [&](auto&& visit) { f.inner.for_each(visit); });
}

void nodes_between(const PyFragment& f, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  PyObject* fn = a[2];
  // node_start defaults to 0 and is passed last to the bound nodes_between.
  const uint64_t node_start = a.u64_or(3, 0);
  walk_calling(fn, [&](auto&& visit) { f.inner.nodes_between(from, to, visit, node_start); });
}

void descendants(const PyFragment& f, Args& a) {
  walk_calling(a[0], [&](auto&& visit) { f.inner.descendants(visit); });
}

std::optional<uint64_t> find_diff_start(const PyFragment& f, Args& a) {
  const PyFragment& other = a.get<PyFragment>(0);
  // An absent pos counts as 0.
  const uint64_t pos = a.u64_opt(1).value_or(0);
  return f.inner.find_diff_start(other.inner.fragment, pos);
}

// The two positions stay empty when not given. When a difference is found, the result is a new
// dict {"a": end in self, "b": end in other}; otherwise None is returned.
Ref find_diff_end(const PyFragment& f, Args& a) {
  const PyFragment& other = a.get<PyFragment>(0);
  const std::optional<uint64_t> pos_a = a.u64_opt(1);
  const std::optional<uint64_t> pos_b = a.u64_opt(2);
  auto r = f.inner.find_diff_end(other.inner.fragment, pos_a, pos_b);
  if (!r) return Ref::none();
  Ref va = to_py(r->first);
  Ref vb = to_py(r->second);
  Ref d = check(PyDict_New());
  // Each insert is checked with check_status, so a failed insert raises instead of returning a
  // partial dict.
  check_status(PyDict_SetItemString(d.get(), "a", va.get()));
  check_status(PyDict_SetItemString(d.get(), "b", vb.get()));
  return d;
}

std::string text_form(const PyFragment& f) { return f.inner.to_string(); }
std::string repr_form(const PyFragment& f) { return "<Fragment " + f.inner.to_string() + ">"; }

// The same comparison as the eq method, used by value_compare for == and !=.
bool equal(const PyFragment& x, const PyFragment& y) { return x.inner.eq(y.inner.fragment); }

}  // namespace

void PyFragment::define(ClassDef<PyFragment>& c) {
  c.constructor<"Fragment()", &new_fragment>();
  // The factory wraps a new default-schema empty fragment.
  c.class_attr("empty", [] { return make<PyFragment>(PyFragment{BFragment::empty_default()}); });

  c.static_method<"from_(input)", &from_>(
      "Polymorphic constructor: accepts None, a Node, a list of Nodes, or an existing Fragment.");
  c.static_method<"from_array(nodes)", &from_array>();

  c.getter<&size>("size");
  c.getter<&child_count>("child_count");
  c.getter<&content>("content");
  c.getter<&first_child>("first_child");
  c.getter<&last_child>("last_child");

  c.method<"child($self, index)", &child>();
  c.method<"maybe_child($self, index)", &maybe_child>();
  c.method<"eq($self, other)", &eq>();
  c.method<"append($self, other)", &append>();
  c.method<"add_to_start($self, node)", &add_to_start>();
  c.method<"add_to_end($self, node)", &add_to_end>();
  c.method<"replace_child($self, index, node)", &replace_child>();
  c.method<"text_between($self, from_, to, block_separator=None, leaf_text=None)", &text_between>();
  c.method<"for_each($self, f)", &for_each>();
  c.method<"nodes_between($self, from_, to, f, node_start=0)", &nodes_between>();
  c.method<"descendants($self, f)", &descendants>();
  c.method<"find_diff_start($self, other, pos=0)", &find_diff_start>();
  c.method<"find_diff_end($self, other, pos_a=None, pos_b=None)", &find_diff_end>();

  // str gives the bare to_string form, and repr wraps that same text in "<Fragment ...>".
  c.str<&text_form>();
  c.repr<&repr_form>();
  c.value_compare<&equal>();
}

}  // namespace fw::py
