#include "model/py_schema.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "model/convert.h"
#include "model/py_mark.h"
#include "model/py_mark_type.h"
#include "model/py_node.h"
#include "model/py_node_type.h"

namespace fw::py {
namespace {

// The Python schema spec objects passed to Schema(spec), by the identity of
// the schema compiled from them, so that a Schema object re-created from a
// bare handle (NodeType.schema) can still show `raw_spec`. An entry goes away
// when its schema is destroyed, so the map holds live schemas only and a new
// schema at a reused address never finds an old entry.
class Registry {
 public:
  // Registers `spec` for `compiled` and returns the handle to hand out: the
  // same schema, whose destruction drops the entry.
  dyn::SchemaRef add(dyn::SchemaRef compiled, PyObject* spec) {
    const dyn::DynamicSchema* key = compiled.get();
    dyn::SchemaRef handle(key, [keep = std::move(compiled)](const dyn::DynamicSchema* p) mutable {
      instance().drop(p);
      keep.reset();
    });
    PyObject* replaced = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      PyObject*& slot = map_[key];
      replaced = slot;
      Py_INCREF(spec);
      slot = spec;
    }
    // Released outside the lock: releasing may run arbitrary Python code.
    Py_XDECREF(replaced);
    return handle;
  }

  // A new reference to the registered object, or nullptr.
  PyObject* find(const dyn::DynamicSchema* key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    Py_INCREF(it->second);
    return it->second;
  }

  static Registry& instance() {
    static Registry* r = new Registry();  // never destroyed: handles may outlive static destruction
    return *r;
  }

 private:
  void drop(const dyn::DynamicSchema* key) {
    PyObject* spec = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = map_.find(key);
      if (it == map_.end()) return;
      spec = it->second;
      map_.erase(it);
    }
    // Schemas are released by Python objects and the module's own calls,
    // all under the interpreter lock; anything else keeps the reference.
    if (Py_IsInitialized() && PyGILState_Check()) Py_DECREF(spec);
  }

  std::mutex mu_;
  std::unordered_map<const dyn::DynamicSchema*, PyObject*> map_;
};

PySchema new_schema(Args& a) {
  PyObject* spec = a[0];
  json::Value value;
  {
    Ref stripped = strip_callables(spec);
    value = py_to_json(stripped.get());
  }
  dyn::SchemaRef compiled = unwrap(binding::BSchema::compile(value));
  dyn::SchemaRef handle = Registry::instance().add(std::move(compiled), spec);
  return PySchema{binding::BSchema{std::move(value), std::move(handle)}, Ref::borrow(spec)};
}

Ref spec(const PySchema& s) { return json_to_py(s.inner.spec); }

Ref get_raw_spec(const PySchema& s) { return s.raw_spec ? s.raw_spec : Ref::none(); }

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

PySchema PySchema::from_arc(dyn::SchemaRef schema) {
  Ref raw = Ref::steal(Registry::instance().find(schema.get()));
  return PySchema{binding::BSchema{json::Value(), std::move(schema)}, std::move(raw)};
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
