// Python class Schema: a run-time schema built from a schema spec.
//
// Holds a BSchema: the schema spec as JSON, the data the caller passed (null
// for a Schema made from an existing handle), and the compiled schema's
// handle. The spec object itself is kept by a holder (below) that every
// Python object holding that schema keeps alive as its anchor, so `raw_spec`
// lives as long as any of them, and the collector sees the way from each of
// them to it.
#include "classes/py_schema.h"

#include <cstdint>
#include <unordered_map>

#include "classes/value_conversion.h"
#include "classes/py_mark.h"
#include "classes/py_mark_type.h"
#include "classes/py_node.h"
#include "classes/py_node_type.h"

namespace fw::py {
namespace {

// Owns the spec passed to Schema(spec) and keeps its schema alive, so that the
// schema's address cannot be reused while the entry below names it. Only the
// Python objects that hold the schema refer to it (as their anchor).
struct SpecHolder {
  static constexpr const char* kName = "folioweave_rs.SchemaSpecHolder";
  static void define(ClassDef<SpecHolder>&) {}

  SpecHolder(bound::SchemaRef s, Ref sp);
  SpecHolder(const SpecHolder&) = delete;
  SpecHolder& operator=(const SpecHolder&) = delete;
  ~SpecHolder();

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(spec.get());
    return 0;
  }
  void clear() { spec = Ref(); }

  bound::SchemaRef schema;
  Ref spec;
};

// Schema identity -> its live holder (borrowed: an entry goes when its holder
// does). Used under the interpreter lock only, like every Python object.
using HolderMap = std::unordered_map<const bound::DynamicSchema*, PyObject*>;

HolderMap& holders() {
  static HolderMap* m = new HolderMap();  // never destroyed: objects may outlive static destruction
  return *m;
}

SpecHolder::SpecHolder(bound::SchemaRef s, Ref sp) : schema(std::move(s)), spec(std::move(sp)) {}

SpecHolder::~SpecHolder() {
  holders().erase(schema.get());
  if (detail::g_last_spec_key == schema.get()) {
    detail::g_last_spec_key = nullptr;
    detail::g_last_spec_holder = nullptr;
  }
}

Ref new_schema(Args& a) {
  PyObject* spec = a[0];
  json::Value value;
  {
    Ref stripped = strip_callables(spec);
    value = py_to_json(stripped.get());
  }
  bound::SchemaRef compiled = unwrap(bound::BSchema::compile(value));
  // A new schema: no holder names it yet. The Schema object takes its own
  // reference to the holder; this one goes when the call ends.
  Ref holder = make<SpecHolder>(compiled, Ref::borrow(spec));
  holders().emplace(compiled.get(), holder.get());
  return make<PySchema>(PySchema{bound::BSchema{std::move(value), std::move(compiled)}});
}

Ref spec(const PySchema& s) { return json_to_py(s.inner.spec); }

// The spec that this object's own anchor holds.
Ref get_raw_spec(const PySchema& s) {
  PyObject* holder = head_of(object_of(s))->anchor;
  PyObject* raw = holder ? held_spec(holder) : nullptr;
  return raw ? Ref::borrow(raw) : Ref::none();
}

template <class P, class B>
Ref types_dict(std::vector<B> types) {
  Ref dict = check(PyDict_New());
  for (B& t : types) {
    Ref key = str_to_py(t.name);
    Ref obj = make<P>(P{std::move(t)});
    check_status(PyDict_SetItem(dict.get(), key.get(), obj.get()));
  }
  return dict;
}

Ref nodes(const PySchema& s) { return types_dict<PyNodeType>(s.inner.node_types()); }

Ref marks(const PySchema& s) { return types_dict<PyMarkType>(s.inner.mark_types()); }

PyNodeType top_node_type(const PySchema& s) { return PyNodeType{unwrap(s.inner.top_node_type())}; }

PyNode node(const PySchema& s, Args& a) {
  std::string_view type_name = a.str(0);
  json::Value attrs = a.absent_or_none(1) ? json::Value() : py_to_json(a[1]);
  model::Fragment content = a.absent_or_none(2) ? model::Fragment() : extract_fragment(a[2], s.inner.schema);
  model::MarkSet marks = a.absent_or_none(3) ? model::MarkSet() : extract_markset_value(a[3]);
  return PyNode{unwrap(s.inner.node(type_name, std::move(attrs), std::move(content), std::move(marks)))};
}

PyNode text(const PySchema& s, Args& a) {
  std::string_view text = a.str(0);
  std::optional<model::MarkSet> marks;
  if (!a.absent_or_none(1)) marks = extract_markset_value(a[1]);
  return PyNode{unwrap(s.inner.text(text, std::move(marks)))};
}

PyMark mark(const PySchema& s, Args& a) {
  std::string_view type_name = a.str(0);
  json::Value attrs = a.absent_or_none(1) ? json::Value::object({}) : py_to_json(a[1]);
  return PyMark{s.inner.mark(type_name, std::move(attrs))};
}

PyNode node_from_json(const PySchema& s, Args& a) {
  json::Value v = py_to_json(a[0]);
  return PyNode{unwrap(s.inner.node_from_json(v))};
}

PyMark mark_from_json(const PySchema& s, Args& a) {
  json::Value v = py_to_json(a[0]);
  return PyMark{unwrap(s.inner.mark_from_json(v))};
}

}  // namespace

PyObject* detail::find_spec_holder(const bound::DynamicSchema* key) {
  const HolderMap& map = holders();
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  g_last_spec_key = key;
  g_last_spec_holder = it->second;
  return it->second;
}

PyObject* held_spec(PyObject* holder) { return value_of<SpecHolder>(holder).spec.get(); }

PySchema PySchema::from_arc(bound::SchemaRef schema) {
  return PySchema{bound::BSchema{json::Value(), std::move(schema)}};
}

void PySchema::define(ClassDef<PySchema>& c) {
  c.constructor<"Schema(spec)", &new_schema>();
  c.getter<&spec>("spec");
  c.getter<&get_raw_spec>("raw_spec");
  c.getter<&nodes>("nodes");
  c.getter<&marks>("marks");
  c.getter<&top_node_type>("top_node_type");
  c.method<"node($self, type_name, attrs=None, content=None, marks=None)", &node>();
  c.method<"text($self, text, marks=None)", &text>();
  c.method<"mark($self, type_name, attrs=None)", &mark>();
  c.method<"node_from_json($self, json)", &node_from_json>();
  c.method<"mark_from_json($self, json)", &mark_from_json>();
}

}  // namespace fw::py
