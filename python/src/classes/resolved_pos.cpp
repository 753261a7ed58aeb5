// Python class ResolvedPos: a position resolved against a document.
//
// Holds a BResolvedPos: the document, its schema's handle and the plain
// position. Every query resolves afresh, so nothing can dangle; a position
// that does not resolve answers each query's fallback. Depth arguments are
// checked against the position's depth.
#include "classes/py_resolved_pos.h"

#include <string>

#include "classes/py_mark.h"
#include "classes/py_node.h"
#include "classes/py_node_range.h"

namespace fw::py {

namespace {

using bound::BNode;

// A failing bound query raises through unwrap, and the caller sees only the value.
template <class T>
T ok(Result<T, std::string> r) {
  return unwrap(std::move(r));
}

// An empty result stays empty, so node_before and node_after give no Node when the bound query
// finds none.
std::optional<PyNode> wrap(std::optional<BNode> b) {
  if (!b) return std::nullopt;
  return PyNode{std::move(*b)};
}

// ---- getters

uint64_t pos(const PyResolvedPos& r) { return r.inner.pos; }
// These getters do not go through ok: the bound queries answer directly, including the fallback
// for a position that does not resolve.
uint64_t depth(const PyResolvedPos& r) { return r.inner.depth(); }
uint64_t parent_offset(const PyResolvedPos& r) { return r.inner.parent_offset(); }
uint64_t text_offset(const PyResolvedPos& r) { return r.inner.text_offset(); }
PyNode parent(const PyResolvedPos& r) { return PyNode{r.inner.parent()}; }
PyNode doc(const PyResolvedPos& r) { return PyNode{r.inner.doc_node()}; }
// node_before and node_after can fail, which raises through ok, or can find nothing, which gives
// no Node.
std::optional<PyNode> node_before(const PyResolvedPos& r) { return wrap(ok(r.inner.node_before())); }
std::optional<PyNode> node_after(const PyResolvedPos& r) { return wrap(ok(r.inner.node_after())); }

// ---- methods

PyNode node(const PyResolvedPos& r, Args& a) { return PyNode{ok(r.inner.node(a.u64(0)))}; }
// depth is optional for index and index_after and required for start, end, before and after. A
// depth out of range fails through ok.
uint64_t index(const PyResolvedPos& r, Args& a) { return ok(r.inner.index(a.u64_opt(0))); }
uint64_t index_after(const PyResolvedPos& r, Args& a) { return ok(r.inner.index_after(a.u64_opt(0))); }
uint64_t start(const PyResolvedPos& r, Args& a) { return ok(r.inner.start(a.u64(0))); }
uint64_t end(const PyResolvedPos& r, Args& a) { return ok(r.inner.end(a.u64(0))); }
// before and after may succeed with no position, which is returned empty instead of being raised.
std::optional<uint64_t> before(const PyResolvedPos& r, Args& a) { return ok(r.inner.before(a.u64(0))); }
std::optional<uint64_t> after(const PyResolvedPos& r, Args& a) { return ok(r.inner.after(a.u64(0))); }

// depth is read as optional and passed on empty when it is not given.
uint64_t pos_at_index(const PyResolvedPos& r, Args& a) {
  const uint64_t index = a.u64(0);
  const std::optional<uint64_t> d = a.u64_opt(1);
  return ok(r.inner.pos_at_index(index, d));
}

// Takes a plain position, not a ResolvedPos, and never fails here.
uint64_t shared_depth(const PyResolvedPos& r, Args& a) { return r.inner.shared_depth(a.u64(0)); }

bool same_parent(const PyResolvedPos& r, Args& a) {
  return r.inner.same_parent(a.get<PyResolvedPos>(0).inner);
}

// Each mark becomes a new Mark bound to this position's schema handle, in set order.
Ref marks(const PyResolvedPos& r) { return marks_to_list(r.inner.marks(), r.inner.schema); }

// No list is returned when the bound call finds none. The marks are bound to this position's
// schema, not to the schema of end.
Ref marks_across(const PyResolvedPos& r, Args& a) {
  auto m = r.inner.marks_across(a.get<PyResolvedPos>(0).inner);
  if (!m) return Ref::none();
  return marks_to_list(*m, r.inner.schema);
}

// other is optional. When it is omitted the bound call gets a null pointer, and an empty result
// gives no NodeRange.
std::optional<PyNodeRange> block_range(const PyResolvedPos& r, Args& a) {
  const PyResolvedPos* other = a.get_opt<PyResolvedPos>(0);
  auto range = r.inner.block_range(other ? &other->inner : nullptr);
  if (!range) return std::nullopt;
  return PyNodeRange{std::move(*range)};
}

// max and min return a new ResolvedPos built from whichever bound position the call gives back.
PyResolvedPos max(const PyResolvedPos& r, Args& a) {
  const PyResolvedPos& other = a.get<PyResolvedPos>(0);
  return PyResolvedPos{r.inner.max(other.inner)};
}

PyResolvedPos min(const PyResolvedPos& r, Args& a) {
  const PyResolvedPos& other = a.get<PyResolvedPos>(0);
  return PyResolvedPos{r.inner.min(other.inner)};
}

// str gives the bound text, and repr wraps the same text in <ResolvedPos ...>.
std::string text_form(const PyResolvedPos& r) { return r.inner.to_string(); }
std::string repr_form(const PyResolvedPos& r) { return "<ResolvedPos " + r.inner.to_string() + ">"; }

}  // namespace

void PyResolvedPos::define(ClassDef<PyResolvedPos>& c) {
  c.getter<&pos>("pos");
  c.getter<&depth>("depth");
  c.getter<&parent_offset>("parent_offset");
  c.getter<&text_offset>("text_offset");
  c.getter<&parent>("parent");
  c.getter<&doc>("doc");
  c.getter<&node_before>("node_before");
  c.getter<&node_after>("node_after");

  c.method<"node($self, depth)", &node>();
  c.method<"index($self, depth=None)", &index>();
  c.method<"index_after($self, depth=None)", &index_after>();
  c.method<"start($self, depth)", &start>();
  c.method<"end($self, depth)", &end>();
  c.method<"before($self, depth)", &before>();
  c.method<"after($self, depth)", &after>();
  c.method<"pos_at_index($self, index, depth)", &pos_at_index>();
  c.method<"shared_depth($self, pos)", &shared_depth>();
  c.method<"same_parent($self, other)", &same_parent>();
  c.method<"marks($self)", &marks>();
  c.method<"marks_across($self, end)", &marks_across>();
  c.method<"block_range($self, other=None)", &block_range>();
  c.method<"max($self, other)", &max>();
  c.method<"min($self, other)", &min>();

  c.str<&text_form>();
  c.repr<&repr_form>();
}

}  // namespace fw::py
