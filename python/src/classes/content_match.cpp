// Python class ContentMatch: one state of a node type's content automaton.
//
// Holds a BContentMatch: the automaton with the state and the schema handle
// of the node types it names. Matching gives new states; nothing changes one.
#include "classes/py_content_match.h"

#include "classes/py_fragment.h"
#include "classes/py_node_type.h"

namespace fw::py {
namespace {

using bound::BContentMatch;

// Reads the expression text and a dict of node types. The dict serves only to find a schema
// handle, and the expression is then parsed against that schema. A dict whose values hold no
// NodeType, including an empty dict, is refused before any parsing happens.
PyContentMatch parse(Args& a) {
  std::string_view expr = a.str(0);
  // The converter only checks that the argument is a dict and hands the same object back; anything
  // else is reported through not_instance.
  PyObject* types = a.convert(1, [](PyObject* o) {
    if (!PyDict_Check(o)) not_instance(o, "dict");
    return o;
  });
  // The schema is that of the first NodeType among the values; keys are not read.
  bound::SchemaRef schema;
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  // PyDict_Next walks the values in insertion order, with pos as its cursor. Values that are not
  // NodeType are skipped without error, so the first NodeType met decides the schema.
  while (PyDict_Next(types, &pos, &key, &value)) {
    if (is_instance<PyNodeType>(value)) {
      schema = cast<PyNodeType>(value)->inner.schema;
      break;
    }
  }
  // The SchemaRef stays empty when no value was a NodeType, which is what this test catches.
  if (!schema) value_error("No valid node types provided");
  // The schema handle is moved into the parse. A parse failure comes back through unwrap instead
  // of producing a state.
  return PyContentMatch{unwrap(BContentMatch::parse(expr, std::move(schema)))};
}

// Shared by the matching methods: an empty result from the automaton stays empty, and a found
// state gets a new Python wrapper.
std::optional<PyContentMatch> wrap(std::optional<BContentMatch> m) {
  if (!m) return std::nullopt;
  return PyContentMatch{std::move(*m)};
}

std::optional<PyContentMatch> match_type(const PyContentMatch& m, Args& a) {
  // Matching uses the node type's name, while find_wrapping below uses its index.
  return wrap(m.inner.match_type(a.get<PyNodeType>(0).inner.name));
}

std::optional<PyContentMatch> match_fragment(const PyContentMatch& m, Args& a) {
  return wrap(m.inner.match_fragment(a.get<PyFragment>(0).inner.fragment));
}

// to_end defaults to false and start_index to 0. The start index is clamped before the narrowing
// cast, so on a platform with a 32-bit size_t a value of 2^40 becomes SIZE_MAX instead of wrapping
// around.
std::optional<PyFragment> fill_before(const PyContentMatch& m, Args& a) {
  const PyFragment& fragment = a.get<PyFragment>(0);
  bool to_end = a.flag_or(1, false);
  uint64_t start_index = a.u64_or(2, 0);
  auto filled = unwrap(m.inner.fill_before(fragment.inner.fragment, to_end,
                                           std::size_t(std::min<uint64_t>(start_index, SIZE_MAX))));
  // An error is handled by unwrap first; the empty case left after that means no fill was found.
  if (!filled) return std::nullopt;
  return PyFragment{std::move(*filled)};
}

std::optional<std::vector<PyNodeType>> find_wrapping(const PyContentMatch& m, Args& a) {
  // The target is looked up by its index in the type table; each returned type gets its own
  // wrapper, in order.
  auto found = m.inner.find_wrapping(a.get<PyNodeType>(0).inner.index);
  if (!found) return std::nullopt;
  std::vector<PyNodeType> out;
  out.reserve(found->size());
  for (bound::BNodeType& t : *found) out.push_back(PyNodeType{std::move(t)});
  return out;
}

std::optional<PyNodeType> edge_type(const PyContentMatch& m, Args& a) {
  // edge gives a pair of the edge's node type and the next state, or nothing for that n. edge_type
  // and edge_match each call edge on their own, so asking for both parts of one edge looks it up
  // twice.
  auto e = m.inner.edge(a.u64(0));
  if (!e) return std::nullopt;
  return PyNodeType{std::move(e->first)};
}

std::optional<PyContentMatch> edge_match(const PyContentMatch& m, Args& a) {
  auto e = m.inner.edge(a.u64(0));
  if (!e) return std::nullopt;
  return PyContentMatch{std::move(e->second)};
}

bool valid_end(const PyContentMatch& m) { return m.inner.valid_end(); }
std::size_t edge_count(const PyContentMatch& m) { return m.inner.edge_count(); }

std::optional<PyNodeType> default_type(const PyContentMatch& m) {
  auto t = m.inner.default_type();
  if (!t) return std::nullopt;
  return PyNodeType{std::move(*t)};
}

}  // namespace

// parse is bound as a static method. valid_end, edge_count and default_type are getters, so Python
// reads them as properties without calling them.
void PyContentMatch::define(ClassDef<PyContentMatch>& c) {
  c.static_method<"parse(expr, node_types)", &parse>();
  c.method<"match_type($self, node_type)", &match_type>();
  c.method<"match_fragment($self, fragment)", &match_fragment>();
  c.method<"fill_before($self, fragment, to_end=False, start_index=0)", &fill_before>();
  c.method<"find_wrapping($self, target)", &find_wrapping>();
  c.method<"edge_type($self, n)", &edge_type>();
  c.method<"edge_match($self, n)", &edge_match>();
  c.getter<&valid_end>("valid_end");
  c.getter<&edge_count>("edge_count");
  c.getter<&default_type>("default_type");
}

}  // namespace fw::py
