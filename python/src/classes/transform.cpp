// Python class Transform: a document with steps applied to it, changed in
// place.
//
// Holds a BTransform (the transform and the schema of the node it was made
// from) and the very object given to the constructor (`before`). Every edit
// runs under the object's exclusive borrow and in that schema's type
// context, and runs no Python code: arguments are converted before, and
// set_block_type's callable runs while the transform is not borrowed (it may
// use the transform). Steps that do not apply are left out; only step and
// split raise for them. A call that runs out of memory leaves the transform
// as it was (the core edits are all or nothing), except that the callable
// form keeps the textblocks it changed before, as it does for any error.
#include "classes/py_transform.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "classes/value_conversion.h"
#include "classes/py_mapping.h"
#include "classes/py_mark.h"
#include "classes/py_mark_type.h"
#include "classes/py_node.h"
#include "classes/py_node_range.h"
#include "classes/py_node_type.h"
#include "classes/py_slice.h"
#include "classes/py_step.h"

namespace fw::py {

namespace {

using bound::BTransform;
using bound::MarkOrType;
using bound::Wrapper;

// ---------------------------------------------------------------------------
// The object, its getters, and applying steps

PyTransform new_transform(Args& a) {
  const PyNode& doc = a.get<PyNode>(0);
  return PyTransform{BTransform(doc.inner), Ref::borrow(a[0])};
}

PyNode get_doc(const PyTransform& t) { return PyNode{t.inner.doc()}; }

// None only after the collector broke a cycle through the transform.
Ref get_before(const PyTransform& t) { return t.before ? t.before : Ref::none(); }

std::vector<PyStep> get_steps(const PyTransform& t) {
  std::vector<PyStep> out;
  out.reserve(t.inner.steps().size());
  for (const bound::Step& s : t.inner.steps()) out.push_back(PyStep{s});
  return out;
}

std::vector<PyNode> get_docs(const PyTransform& t) {
  std::vector<bound::BNode> docs = t.inner.docs();
  std::vector<PyNode> out;
  out.reserve(docs.size());
  for (bound::BNode& d : docs) out.push_back(PyNode{std::move(d)});
  return out;
}

PyMapping get_mapping(const PyTransform& t) { return PyMapping{t.inner.mapping()}; }

bool doc_changed(const PyTransform& t) { return t.inner.doc_changed(); }

Ref changed_range(const PyTransform& t) {
  const auto range = t.inner.changed_range();
  if (!range) return Ref::none();
  Ref dict = check(PyDict_New());
  Ref f = to_py(range->first);
  check_status(PyDict_SetItemString(dict.get(), "from", f.get()));
  Ref e = to_py(range->second);
  check_status(PyDict_SetItemString(dict.get(), "to", e.get()));
  return dict;
}

// Runs `work(BTransform&)` under the exclusive borrow of the transform. No
// Python code runs inside.
template <class F>
decltype(auto) edit(Receiver<PyTransform> self, F&& work) {
  ExclusiveBorrow borrow(self.object());
  return work(self.value().inner);
}

// The transform's schema handle, read under a short shared borrow.
bound::SchemaRef schema_of(Receiver<PyTransform> self) {
  SharedBorrow borrow(self.object());
  return self.value().inner.schema;
}

Ref self_ref(Receiver<PyTransform> self) { return Ref::borrow(self.object()); }

Ref step(Receiver<PyTransform> self, Args& a) {
  bound::Step s = a.get<PyStep>(0).inner;
  unwrap(edit(self, [&](BTransform& t) { return t.step(std::move(s)); }));
  return self_ref(self);
}

std::optional<std::string> maybe_step(Receiver<PyTransform> self, Args& a) {
  bound::Step s = a.get<PyStep>(0).inner;
  return edit(self, [&](BTransform& t) { return t.maybe_step(std::move(s)); });
}

// ---------------------------------------------------------------------------
// Replace, insert, delete

// The value of a Slice argument.
model::Slice slice_arg(Args& a, std::size_t i) { return a.get<PySlice>(i).inner.slice; }

Ref replace(Receiver<PyTransform> self, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.absent_or_none(1) ? from : a.u64(1);
  const model::Slice slice = a.absent_or_none(2) ? model::Slice() : slice_arg(a, 2);
  edit(self, [&](BTransform& t) { t.replace(from, to, slice); });
  return self_ref(self);
}

// replace_with and insert: the content becomes a fragment under the
// transform's schema once the transform is borrowed.
Ref replace_with(Receiver<PyTransform> self, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  ExclusiveBorrow borrow(self.object());
  BTransform& t = self.value().inner;
  t.replace_with(from, to, extract_fragment(a[2], t.schema));
  return self_ref(self);
}

Ref insert(Receiver<PyTransform> self, Args& a) {
  const uint64_t pos = a.u64(0);
  ExclusiveBorrow borrow(self.object());
  BTransform& t = self.value().inner;
  t.insert(pos, extract_fragment(a[1], t.schema));
  return self_ref(self);
}

Ref delete_(Receiver<PyTransform> self, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  edit(self, [&](BTransform& t) { t.delete_(from, to); });
  return self_ref(self);
}

Ref replace_range(Receiver<PyTransform> self, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const model::Slice slice = slice_arg(a, 2);
  edit(self, [&](BTransform& t) { t.replace_range(from, to, slice); });
  return self_ref(self);
}

Ref replace_range_with(Receiver<PyTransform> self, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const model::Node node = a.get<PyNode>(2).inner.node;
  edit(self, [&](BTransform& t) { t.replace_range_with(from, to, node); });
  return self_ref(self);
}

Ref delete_range(Receiver<PyTransform> self, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  edit(self, [&](BTransform& t) { t.delete_range(from, to); });
  return self_ref(self);
}

// ---------------------------------------------------------------------------
// Marks and attributes

constexpr const char* kMarkOrType = "mark must be a Mark or MarkType";

Ref add_mark(Receiver<PyTransform> self, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const model::Mark mark = a.get<PyMark>(2).inner.mark;
  edit(self, [&](BTransform& t) { t.add_mark(from, to, mark); });
  return self_ref(self);
}

Ref remove_mark(Receiver<PyTransform> self, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  PyObject* mark = a[2];
  // The handle is read under a short shared borrow first: a transform
  // borrowed by another call refuses every form the same way.
  (void)schema_of(self);
  if (mark == Py_None) {
    edit(self, [&](BTransform& t) { t.remove_mark(from, to, std::nullopt); });
  } else if (is_instance<PyMarkType>(mark)) {
    const std::size_t index = cast<PyMarkType>(mark)->inner.index;
    edit(self, [&](BTransform& t) { t.remove_marks_of_type(from, to, index); });
  } else if (is_instance<PyMark>(mark)) {
    const std::optional<MarkOrType> choice(cast<PyMark>(mark)->inner.mark);
    edit(self, [&](BTransform& t) { t.remove_mark(from, to, choice); });
  } else {
    value_error(kMarkOrType);
  }
  return self_ref(self);
}

Ref add_node_mark(Receiver<PyTransform> self, Args& a) {
  const uint64_t pos = a.u64(0);
  const model::Mark mark = a.get<PyMark>(1).inner.mark;
  edit(self, [&](BTransform& t) { t.add_node_mark(pos, mark); });
  return self_ref(self);
}

Ref remove_node_mark(Receiver<PyTransform> self, Args& a) {
  const uint64_t pos = a.u64(0);
  PyObject* mark = a[1];
  std::optional<MarkOrType> choice;
  if (is_instance<PyMarkType>(mark)) {
    choice.emplace(model::MarkType{cast<PyMarkType>(mark)->inner.index});
  } else if (is_instance<PyMark>(mark)) {
    choice.emplace(cast<PyMark>(mark)->inner.mark);
  } else {
    value_error(kMarkOrType);
  }
  // The handle is read under a short shared borrow first, as remove_mark
  // does: a transform changed by another call refuses it the same way.
  (void)schema_of(self);
  edit(self, [&](BTransform& t) { t.remove_node_mark(pos, *choice); });
  return self_ref(self);
}

Ref set_node_attribute(Receiver<PyTransform> self, Args& a) {
  const uint64_t pos = a.u64(0);
  std::string attr(a.str(1));
  json::Value value = py_to_json(a[2]);
  edit(self, [&](BTransform& t) { t.set_node_attribute(pos, std::move(attr), std::move(value)); });
  return self_ref(self);
}

Ref set_doc_attribute(Receiver<PyTransform> self, Args& a) {
  std::string attr(a.str(0));
  json::Value value = py_to_json(a[1]);
  edit(self, [&](BTransform& t) { t.set_doc_attribute(std::move(attr), std::move(value)); });
  return self_ref(self);
}

// ---------------------------------------------------------------------------
// Lift, wrap, split, join

// Raises TypeError naming the argument unless it is a list (or subclass).
void require_list(Args& a, std::size_t i) {
  a.convert(i, [](PyObject* o) {
    if (!PyList_Check(o)) not_instance(o, "list");
  });
}

// Looks `key` up as a dict key (dicts) or an attribute (other objects); a
// null Ref when it is missing or the lookup raises an error of the value
// (dropped); any other error is raised as it is.
Ref lookup(PyObject* item, const char* key) {
  if (PyDict_Check(item)) {
    Ref k = check(PyUnicode_FromString(key));
    PyObject* v = PyDict_GetItemWithError(item, k.get());  // borrowed
    if (v == nullptr && PyErr_Occurred()) drop_error();
    return v ? Ref::borrow(v) : Ref();
  }
  PyObject* v = PyObject_GetAttrString(item, key);
  if (v == nullptr) drop_error();
  return Ref::steal(v);
}

// The wrapper list, outermost first. The list is read by index on every
// round: the lookups may run Python code that changes it.
std::vector<Wrapper> extract_wrappers(PyObject* list, const bound::SchemaRef& schema) {
  std::vector<Wrapper> out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    if (is_instance<PyNodeType>(item.get())) {
      const std::size_t index = cast<PyNodeType>(item.get())->inner.index;
      out.push_back(Wrapper{unwrap(bound::node_type_at(schema, index)), json::Value()});
      continue;
    }
    Ref type = lookup(item.get(), "type");
    if (!type) value_error("wrapper missing 'type'");
    const model::NodeType node_type = unwrap(bound::node_type_at(schema, cast<PyNodeType>(type.get())->inner.index));
    json::Value attrs;
    if (Ref raw = lookup(item.get(), "attrs")) {
      try {
        attrs = py_to_json(raw.get());
      } catch (const Fail&) {
        drop_error();  // unusable attributes: the type's defaults
        attrs = json::Value();
      }
    }
    out.push_back(Wrapper{node_type, std::move(attrs)});
  }
  return out;
}

// "ExcClass: text" of the pending exception, an error of the value, which is
// cleared; any other is raised as it is.
std::string take_error_text() {
  pass_unless_value_fault();
  Ref v = take_exception();
  std::string name = "Exception";
  if (v) {
    const char* n = Py_TYPE(v.get())->tp_name;
    const char* dot = std::strrchr(n, '.');
    name = dot ? dot + 1 : n;
  }
  std::string text;
  if (v) {
    Ref s = Ref::steal(PyObject_Str(v.get()));
    if (s) {
      Py_ssize_t len = 0;
      const char* p = PyUnicode_AsUTF8AndSize(s.get(), &len);
      if (p) text.assign(p, std::size_t(len));
    }
    if (PyErr_Occurred()) drop_error();  // a failing __str__ leaves the text empty
  }
  return name + ": " + text;
}

constexpr const char* kTypesAfter = "types_after items must be NodeType or NodeTypeWithAttrs: ";

// The node types of split's `types_after`: NodeType objects, or objects
// whose attribute `type` holds one (their other attributes are not read).
std::vector<model::NodeType> extract_types_after(PyObject* list, const bound::SchemaRef& schema) {
  std::vector<model::NodeType> out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
    std::size_t index = 0;
    if (is_instance<PyNodeType>(item.get())) {
      index = cast<PyNodeType>(item.get())->inner.index;
    } else {
      Ref type = Ref::steal(PyObject_GetAttrString(item.get(), "type"));
      if (!type) value_error(kTypesAfter + take_error_text());
      if (!is_instance<PyNodeType>(type.get())) {
        value_error(std::string(kTypesAfter) + "'" + type_name(type.get()) +
                    "' object is not an instance of 'NodeType'");
      }
      index = cast<PyNodeType>(type.get())->inner.index;
    }
    out.push_back(unwrap(bound::node_type_at(schema, index)));
  }
  return out;
}

Ref lift(Receiver<PyTransform> self, Args& a) {
  const PyNodeRange& range = a.get<PyNodeRange>(0);
  const uint64_t target = a.u64(1);
  const model::NodeRange r = unwrap(range.inner.checked());
  edit(self, [&](BTransform& t) { t.lift(r, std::size_t(target)); });
  return self_ref(self);
}

Ref wrap(Receiver<PyTransform> self, Args& a) {
  const PyNodeRange& range = a.get<PyNodeRange>(0);
  require_list(a, 1);
  const bound::SchemaRef schema = schema_of(self);
  // Wrappers first: their errors are raised even for a range that would not resolve.
  const std::vector<Wrapper> wrappers = extract_wrappers(a[1], schema);
  const model::NodeRange r = unwrap(range.inner.checked());
  edit(self, [&](BTransform& t) { t.wrap(r, wrappers); });
  return self_ref(self);
}

// `depth` of split and join: absent is 1, None is passed on as absent.
std::optional<uint64_t> depth_arg(Args& a, std::size_t i) {
  if (a.absent(i)) return 1;
  return a.u64_opt(i);
}

Ref split(Receiver<PyTransform> self, Args& a) {
  const uint64_t pos = a.u64(0);
  const std::optional<uint64_t> depth = depth_arg(a, 1);
  std::optional<std::vector<model::NodeType>> types_after;
  if (!a.absent_or_none(2)) {
    require_list(a, 2);
    types_after = extract_types_after(a[2], schema_of(self));
  }
  unwrap(edit(self, [&](BTransform& t) { return t.split(pos, depth, types_after); }));
  return self_ref(self);
}

Ref join(Receiver<PyTransform> self, Args& a) {
  const uint64_t pos = a.u64(0);
  const std::optional<uint64_t> depth = depth_arg(a, 1);
  edit(self, [&](BTransform& t) { t.join(pos, depth); });
  return self_ref(self);
}

// ---------------------------------------------------------------------------
// Block type, markup, incompatible content

// The callable form: attributes computed per textblock by Python code, which
// runs while the transform is not borrowed and may use it.
void set_block_type_with(Receiver<PyTransform> self, uint64_t from, uint64_t to, model::NodeType type,
                         PyObject* attrs_fn) {
  std::vector<std::pair<uint64_t, bound::BNode>> blocks;
  std::optional<bound::ForwardMap> since;
  {
    SharedBorrow borrow(self.object());
    blocks = self.value().inner.textblocks_between(from, to);
    since.emplace(self.value().inner.forward_map(self.value().inner.step_count()));
  }
  for (auto& [pos, block] : blocks) {
    Ref node = make<PyNode>(PyNode{std::move(block)});
    Ref result = check(PyObject_CallOneArg(attrs_fn, node.get()));
    json::Value attrs = py_to_json(result.get());
    // Through the steps added since the call began (this loop's and the
    // callable's), so the position addresses the same node again.
    uint64_t mapped = 0;
    {
      SharedBorrow borrow(self.object());
      since->extend(self.value().inner.step_count());
      mapped = since->map(pos);
    }
    edit(self, [&](BTransform& t) { t.set_node_markup(mapped, type, std::move(attrs), std::nullopt); });
  }
}

Ref set_block_type(Receiver<PyTransform> self, Args& a) {
  const uint64_t from = a.u64(0);
  const uint64_t to = a.u64(1);
  const std::size_t index = a.get<PyNodeType>(2).inner.index;
  const model::NodeType type = unwrap(bound::node_type_at(schema_of(self), index));
  if (a.absent_or_none(3)) {
    edit(self, [&](BTransform& t) { t.set_block_type(from, to, type, std::nullopt); });
  } else if (PyCallable_Check(a[3])) {
    set_block_type_with(self, from, to, type, a[3]);
  } else {
    json::Value attrs = py_to_json(a[3]);
    edit(self, [&](BTransform& t) { t.set_block_type(from, to, type, std::move(attrs)); });
  }
  return self_ref(self);
}

Ref set_node_markup(Receiver<PyTransform> self, Args& a) {
  const uint64_t pos = a.u64(0);
  std::optional<std::size_t> index;
  if (const PyNodeType* t = a.get_opt<PyNodeType>(1)) index = t->inner.index;
  const bool has_marks = !a.absent_or_none(3);
  if (has_marks) require_list(a, 3);
  std::optional<json::Value> attrs;
  if (!a.absent_or_none(2)) attrs = py_to_json(a[2]);
  std::optional<std::vector<model::Mark>> marks;
  if (has_marks) {
    PyObject* list = a[3];
    marks.emplace();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      marks->push_back(cast<PyMark>(PyList_GET_ITEM(list, i))->inner.mark);
    }
  }
  std::optional<model::NodeType> type;
  const bound::SchemaRef schema = schema_of(self);
  if (index) type = unwrap(bound::node_type_at(schema, *index));
  edit(self, [&](BTransform& t) { t.set_node_markup(pos, type, std::move(attrs), std::move(marks)); });
  return self_ref(self);
}

Ref clear_incompatible(Receiver<PyTransform> self, Args& a) {
  const uint64_t pos = a.u64(0);
  const std::size_t index = a.get<PyNodeType>(1).inner.index;
  const bool clear_newlines = a.flag(2);
  const model::NodeType type = unwrap(bound::node_type_at(schema_of(self), index));
  edit(self, [&](BTransform& t) { t.clear_incompatible(pos, type, clear_newlines); });
  return self_ref(self);
}

}  // namespace

void PyTransform::define(ClassDef<PyTransform>& c) {
  c.constructor<"Transform(doc)", &new_transform>();
  c.getter<&get_doc>("doc");
  c.getter<&get_before>("before");
  c.getter<&get_steps>("steps");
  c.getter<&get_docs>("docs");
  c.getter<&get_mapping>("mapping");
  c.method<"doc_changed($self)", &doc_changed>();
  c.method<"copy_mapping($self)", &get_mapping>("Return a deep copy of the mapping.");
  c.method<"changed_range($self)", &changed_range>();
  c.method<"step($self, step)", &step>();
  c.method<"maybe_step($self, step)", &maybe_step>();

  c.method<"replace($self, from, to, slice)", &replace>();
  c.method<"replace_with($self, from, to, content)", &replace_with>();
  c.method<"delete($self, from, to)", &delete_>();
  c.method<"insert($self, pos, content)", &insert>();
  c.method<"replace_range($self, from, to, slice)", &replace_range>();
  c.method<"replace_range_with($self, from, to, node)", &replace_range_with>();
  c.method<"delete_range($self, from, to)", &delete_range>();

  c.method<"add_mark($self, from, to, mark)", &add_mark>();
  c.method<"remove_mark($self, from, to, mark)", &remove_mark>();
  c.method<"add_node_mark($self, pos, mark)", &add_node_mark>();
  c.method<"remove_node_mark($self, pos, mark)", &remove_node_mark>();
  c.method<"set_node_attribute($self, pos, attr, value)", &set_node_attribute>();
  c.method<"set_doc_attribute($self, attr, value)", &set_doc_attribute>();

  c.method<"lift($self, range, target)", &lift>();
  c.method<"wrap($self, range, wrappers)", &wrap>();
  c.method<"split($self, pos, depth=1, types_after=None)", &split>();
  c.method<"join($self, pos, depth=1)", &join>();

  c.method<"set_block_type($self, from, to, node_type, attrs=None)", &set_block_type>();
  c.method<"set_node_markup($self, pos, node_type=None, attrs=None, marks=None)", &set_node_markup>();
  c.method<"clear_incompatible($self, pos, node_type, clear_newlines)", &clear_incompatible>(
      "Remove content incompatible with `node_type` at `pos`.");
}

}  // namespace fw::py
