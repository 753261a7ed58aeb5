/*
 * Implements the bound model wrappers, where each method pairs a model call with the SchemaRef it
 * belongs to. Methods that ask type questions, such as sizes, leaf or inline tests, replace
 * checks, slicing and text, run the call inside schema->with_types. Plain structural reads such as
 * child lookup, text values and JSON output skip that step. Model errors come back as message
 * strings, and results are rewrapped with the same schema through with() or node(). Nodes built
 * from JSON, marks or new content are refused past the depth limit, and positional child lookup is
 * a binary search over child offsets.
 */
#include "bound/model.h"

#include "bound/positions.h"
#include "bound/schema.h"
#include "dynamic/node_json.h"
#include "dynamic/store.h"
#include "json/reader.h"

namespace fw::bound {

Result<Unit, std::string> check_limits(const model::Node& node) {
  // within_limits is the only test, and its failure always carries the kTooDeep text, so every
  // builder reports depth the same way.
  if (!node.within_limits()) return err(std::string(kTooDeep));
  return Unit{};
}

namespace {

// Shared by the child, maybe-child and replace_child paths; index 7 gives "child index 7 out of
// bounds".
std::string out_of_bounds(uint64_t index) {
  return "child index " + std::to_string(index) + " out of bounds";
}

// First index i in [0, n) with pred(i) true, for a predicate that is false
// then true along the children; n when none.
template <class P>
std::size_t first_where(std::size_t n, P&& pred) {
  // The search interval is [lo, hi). For n=4 with pred false, false, true, true: mid=2 is true so
  // hi=2, then mid=1 is false so lo=2, and the result is 2.
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    // lo + (hi - lo) / 2 cannot overflow size_t, unlike (lo + hi) / 2.
    std::size_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

}  // namespace

model::Fragment fragment_of(const SchemaRef& schema, std::vector<model::Node> nodes) {
  // The nodes are moved in, so the caller's vector is consumed; the fragment is built inside the
  // type context because its size is taken there.
  return schema->with_types([&] { return model::Fragment::from(std::move(nodes)); });
}

model::Fragment fragment_of(const SchemaRef& schema, model::Node node) {
  return schema->with_types([&] { return model::Fragment::from(std::move(node)); });
}

// ---------------------------------------------------------------- BNode

Result<BNode, std::string> BNode::from_json(const SchemaRef& schema, const json::Value& value) {
  // Two failures share the "Invalid node JSON: " prefix: the schema's read error, and a node that
  // reads but exceeds the depth limit.
  auto r = schema->node_from_json(value);
  if (!r.ok()) return err("Invalid node JSON: " + r.error().message());
  model::Node node = std::move(r).value();
  if (!node.within_limits()) return err("Invalid node JSON: " + std::string(kTooDeep));
  return BNode{std::move(node), schema};
}

Result<BNode, std::string> BNode::from_json_text(const SchemaRef& schema, std::string_view text) {
  // A syntax error gets its own prefix, so a caller can tell text that is not JSON from JSON that
  // is not a valid node.
  auto parsed = json::parse(text);
  if (!parsed.ok()) return err("Invalid JSON string: " + parsed.error());
  return from_json(schema, parsed.value());
}

// Bundles the stored name, the schema and the stored index, all read without a type context.
BNodeType BNode::type() const { return BNodeType{type_name(), schema, type_()}; }

std::optional<BFragment> BNode::content() const {
  // A text node has no child fragment, so Python sees None rather than an empty fragment.
  if (node.is_text()) return std::nullopt;
  return BFragment{node.content(), schema};
}

BMarkSet BNode::marks_vec() const { return BMarkSet{node.marks(), schema}; }

std::optional<std::string> BNode::text() const {
  // Only text nodes hold a text value; elements give nullopt, while text_content answers for both.
  if (!node.is_text()) return std::nullopt;
  return node.text_value().str();
}

uint64_t BNode::node_size() const {
  return schema->with_types([&] { return node.node_size(); });
}

std::optional<BNode> BNode::first_child() const {
  // A null first child means the content is empty, which becomes None.
  const model::Node* c = node.content().first_child();
  if (c == nullptr) return std::nullopt;
  return with(*c);
}

std::optional<BNode> BNode::last_child() const {
  const model::Node* c = node.content().last_child();
  if (c == nullptr) return std::nullopt;
  return with(*c);
}

bool BNode::is_block() const {
  // Text is never a block; for any other node, block is the negation of is_inline, which needs the
  // type context.
  if (node.is_text()) return false;
  return !is_inline();
}

bool BNode::is_leaf() const {
  return schema->with_types([&] { return node.is_leaf(); });
}

bool BNode::is_inline() const {
  return schema->with_types([&] { return node.is_inline(); });
}

bool BNode::is_textblock() const {
  return schema->with_types([&] { return node.node_type().is_textblock(); });
}

bool BNode::inline_content() const {
  return schema->with_types([&] { return node.node_type().inline_content(); });
}

bool BNode::is_atom() const {
  return schema->with_types([&] {
    // Atomicity is read from the dynamic type store that with_types makes current; with no store,
    // the answer is false.
    const dyn::DynTypeStore* s = dyn::current_store();
    return s && s->is_atom(node.node_type().idx);
  });
}

Result<BNode, std::string> BNode::child(uint64_t index) const {
  // Same lookup as maybe_child, but an absent index becomes an error message instead of None.
  const model::Node* c = node.content().maybe_child(index);
  if (c == nullptr) return err(out_of_bounds(index));
  return with(*c);
}

std::optional<BNode> BNode::maybe_child(uint64_t index) const {
  const model::Node* c = node.content().maybe_child(index);
  if (c == nullptr) return std::nullopt;
  return with(*c);
}

Result<BSlice, std::string> BNode::slice(uint64_t from, std::optional<uint64_t> to, bool include_parents) const {
  // An omitted end means the whole content (content_size), which is 0 for text, so slicing a text
  // node from 0 spans nothing.
  const uint64_t end = to ? *to : content_size();
  auto r = schema->with_types([&] { return node.slice(from, end, include_parents); });
  if (r.ok()) return BSlice{std::move(r).value(), schema};
  // Positions that do not resolve give the empty slice; a cut through a
  // character is the caller's error.
  if (r.error().kind == model::ResolveErr::Kind::Split) return err(r.error().message());
  // Any other resolve failure gives an empty Slice bound to the same schema instead of an error.
  return BSlice{model::Slice(), schema};
}

Result<BNode, std::string> BNode::cut(uint64_t from, std::optional<uint64_t> to) const {
  // Same end default as slice: the whole content, or 0 for text.
  const uint64_t end = to ? *to : content_size();
  auto r = schema->with_types([&] { return node.cut(from, end); });
  if (!r.ok()) return err(r.error().message());
  return with(std::move(r).value());
}

Result<BNode, std::string> BNode::replace(uint64_t from, uint64_t to, const model::Slice& slice) const {
  auto r = schema->with_types([&] { return node.replace(from, to, slice); });
  if (!r.ok()) return err("Replace failed: " + r.error().message());
  return with(std::move(r).value());
}

Result<BNode, std::string> BNode::mark(model::MarkSet marks) const {
  // The marked node is built first, then refused by check_limits if too deep; FW_PROPAGATE returns
  // that error early.
  model::Node n = node.mark(std::move(marks));
  FW_PROPAGATE(check_limits(n));
  return with(std::move(n));
}

Result<BNode, std::string> BNode::copy(model::Fragment content) const {
  // New content may nest deeper than the old, so the copy is checked against the depth limit
  // before it is wrapped.
  model::Node n = node.copy(std::move(content));
  FW_PROPAGATE(check_limits(n));
  return with(std::move(n));
}

Result<Unit, std::string> BNode::check() const {
  return schema->with_types([&] { return node.check(); });
}

std::optional<BNode> BNode::node_at(uint64_t pos) const {
  auto r = schema->with_types([&] { return node.node_at(pos); });
  if (!r) return std::nullopt;
  return with(std::move(*r));
}

bool BNode::has_markup(std::string_view type_name, const json::Value* attrs, const model::MarkSet* marks) const {
  // The type is matched by stored name, not index. A null attrs or marks pointer skips that
  // comparison, so passing only a name matches any attrs and marks.
  if (node.type_name() != type_name) return false;
  // Plain JSON equality here: a null never equals an object.
  if (attrs != nullptr && !(*attrs == node.attrs())) return false;
  if (marks != nullptr && !(*marks == node.marks())) return false;
  return true;
}

bool BNode::can_replace(uint64_t from, uint64_t to, const model::Fragment* replacement, uint64_t start,
                        std::optional<uint64_t> end) const {
  // end defaults to the replacement's child count, or 0 with no replacement; a 3-child replacement
  // with start 1 and no end uses children 1..3.
  const uint64_t e = end ? *end : (replacement ? replacement->child_count() : 0);
  auto r = schema->with_types([&] { return node.can_replace(from, to, replacement, start, e); });
  // A model error counts as false, just like a refused replacement.
  return r.ok() && r.value();
}

bool BNode::can_replace_with(uint64_t from, uint64_t to, std::size_t type_index) const {
  return schema->with_types([&] { return node.can_replace_with(from, to, model::NodeType{type_index}); });
}

std::optional<ChildInfo> BNode::child_after(uint64_t pos) const {
  const model::Fragment& c = node.content();
  const std::size_t n = c.child_count();
  // The first child whose end lies past pos. With child sizes 2 and 3 (ends 2, 5), pos 2 gives
  // index 1 at offset 2, and pos 5 gives none. Ends only increase, so the predicate is monotonic,
  // as first_where requires.
  const std::size_t i = first_where(n, [&](std::size_t k) { return c.child_end(k) > pos; });
  if (i == n) return std::nullopt;
  return ChildInfo{c.child(i), i, c.child_start(i)};
}

std::optional<ChildInfo> BNode::child_before(uint64_t pos) const {
  // The last child that starts before pos: the mirror of child_after.
  const model::Fragment& c = node.content();
  const std::size_t n = c.child_count();
  // i is the first child starting at or after pos, so i - 1 is the last one starting before it.
  // With starts 0 and 2: pos 2 gives index 0, pos 3 gives index 1, and pos 0 gives none.
  const std::size_t i = first_where(n, [&](std::size_t k) { return c.child_start(k) >= pos; });
  if (i == 0) return std::nullopt;
  return ChildInfo{c.child(i - 1), i - 1, c.child_start(i - 1)};
}

bool BNode::range_has_mark(uint64_t from, uint64_t to, std::size_t mark_type_index) const {
  // A text node has no content to walk, so the answer is false.
  if (node.is_text()) return false;
  bool found = false;
  schema->with_types([&] {
    node.content().nodes_between(from, to, [&](const model::Node& n, uint64_t, const model::Node*, std::size_t) {
      // A false return skips only that node's children; once found is set, every later call
      // returns at once without scanning marks.
      if (found) return false;
      for (const model::Mark& m : n.marks()) {
        // Matching is by mark type index alone, so a mark of that type with any attrs counts.
        if (m.type().idx == mark_type_index) {
          found = true;
          return false;
        }
      }
      return true;
    });
  });
  return found;
}

bool BNode::can_append(const model::Node& other) const {
  return schema->with_types([&] { return node.can_append(other); });
}

Result<dyn::ParsedContentMatch, std::string> BNode::content_match_at(uint64_t index) const {
  return schema->with_types([&]() -> Result<dyn::ParsedContentMatch, std::string> {
    // Both the model lookup and the conversion to a ParsedContentMatch happen inside the type
    // context.
    auto m = node.content_match_at(index);
    if (!m.ok()) return err(m.error().message());
    auto p = dyn::to_parsed(m.value(), schema);
    // A failed conversion and an empty conversion result share one message.
    if (!p.ok() || !p.value()) return err(std::string("content_match_at: failed to convert match"));
    return std::move(*p.value());
  });
}

Result<std::string, std::string> BNode::text_between(uint64_t from, uint64_t to,
                                                     std::optional<std::string_view> block_separator,
                                                     std::optional<std::string_view> leaf_text) const {
  auto r = schema->with_types([&] { return node.text_between(from, to, block_separator, leaf_text); });
  if (!r.ok()) return err(r.error().message());
  return std::move(r).value();
}

BResolvedPos BNode::resolve(uint64_t pos) const { return BResolvedPos{node, schema, pos}; }

json::Value BNode::to_json() const { return dyn::node_to_json(node); }

// ---------------------------------------------------------------- BFragment

BFragment BFragment::empty_default() { return BFragment{model::Fragment(), dyn::DynamicSchema::default_schema()}; }

BFragment BFragment::from_array(SchemaRef schema, std::vector<model::Node> nodes) {
  // The schema is used for the type context and only then moved into the result.
  model::Fragment f = schema->with_types([&] { return model::Fragment::from_array(std::move(nodes)); });
  return BFragment{std::move(f), std::move(schema)};
}

std::vector<BNode> BFragment::content() const {
  std::vector<BNode> out;
  // Each child is wrapped with this fragment's schema; reserving avoids regrowth for large
  // fragments.
  out.reserve(fragment.child_count());
  for (const model::Node& n : fragment) out.push_back(node(n));
  return out;
}

std::optional<BNode> BFragment::first_child() const {
  const model::Node* c = fragment.first_child();
  if (c == nullptr) return std::nullopt;
  return node(*c);
}

std::optional<BNode> BFragment::last_child() const {
  const model::Node* c = fragment.last_child();
  if (c == nullptr) return std::nullopt;
  return node(*c);
}

Result<BNode, std::string> BFragment::child(uint64_t index) const {
  const model::Node* c = fragment.maybe_child(index);
  if (c == nullptr) return err(out_of_bounds(index));
  return node(*c);
}

std::optional<BNode> BFragment::maybe_child(uint64_t index) const {
  const model::Node* c = fragment.maybe_child(index);
  if (c == nullptr) return std::nullopt;
  return node(*c);
}

BFragment BFragment::append(const model::Fragment& other) const {
  // other is a plain model fragment, so the joined result takes this fragment's schema.
  return with(schema->with_types([&] { return fragment.append(other); }));
}

BFragment BFragment::add_to_start(model::Node n) const {
  return with(schema->with_types([&] { return fragment.add_to_start(std::move(n)); }));
}

BFragment BFragment::add_to_end(model::Node n) const {
  return with(schema->with_types([&] { return fragment.add_to_end(std::move(n)); }));
}

Result<BFragment, std::string> BFragment::replace_child(uint64_t index, model::Node n) const {
  // The index is checked before any model work, so out-of-range input always gets the bounds
  // message; a later model failure is reported with the same message.
  if (index >= fragment.child_count()) return err(out_of_bounds(index));
  auto r = schema->with_types([&] { return fragment.replace_child(index, std::move(n)); });
  if (!r.ok()) return err(out_of_bounds(index));
  return with(std::move(r).value());
}

Result<std::string, std::string> BFragment::text_between(uint64_t from, uint64_t to,
                                                         std::optional<std::string_view> block_separator,
                                                         std::optional<std::string_view> leaf_text) const {
  // Unlike a node's text, a fragment owes a separator before its first block.
  auto r = schema->with_types([&] { return fragment.text_between(from, to, block_separator, leaf_text, false); });
  if (!r.ok()) return err(r.error().message());
  return std::move(r).value();
}

std::optional<uint64_t> BFragment::find_diff_start(const model::Fragment& other, uint64_t pos) const {
  return schema->with_types([&] { return fragment.find_diff_start(other, pos); });
}

std::optional<std::pair<uint64_t, uint64_t>> BFragment::find_diff_end(const model::Fragment& other,
                                                                      std::optional<uint64_t> pos_a,
                                                                      std::optional<uint64_t> pos_b) const {
  // Each position defaults to its own fragment's size, so fragments of sizes 10 and 12 are
  // compared backward from (10, 12).
  const uint64_t a = pos_a ? *pos_a : fragment.size();
  const uint64_t b = pos_b ? *pos_b : other.size();
  return schema->with_types([&] { return fragment.find_diff_end(other, a, b); });
}

namespace {
// Children are joined by ", " inside angle brackets: two children give "<a, b>" and an empty
// fragment gives "<>". Callers run this inside with_types.
std::string fragment_text(const model::Fragment& f) {
  std::string out = "<";
  bool first = true;
  for (const model::Node& n : f) {
    if (!first) out += ", ";
    first = false;
    out += n.to_debug_string();
  }
  out += ">";
  return out;
}
}  // namespace

std::string BFragment::to_string() const {
  return schema->with_types([&] { return fragment_text(fragment); });
}

// ---------------------------------------------------------------- BSlice

Result<uint64_t, std::string> BSlice::size() const {
  // Size can fail when the open depths do not fit the content; the model's message is passed
  // through.
  auto r = slice.size();
  if (!r.ok()) return err(r.error().message());
  return r.value();
}

std::string BSlice::to_string() const {
  return schema->with_types([&] {
    // A fragment with open depths 1 and 0 prints as its fragment text followed by "(1,0)".
    return fragment_text(slice.content()) + "(" + std::to_string(slice.open_start()) + "," +
           std::to_string(slice.open_end()) + ")";
  });
}

// ---------------------------------------------------------------- BMark

std::size_t BMark::type_index() const {
  return schema->with_types([&] { return mark.type().idx; });
}

BMarkType BMark::type() const { return BMarkType{type_name(), schema, type_index()}; }

json::Value BMark::to_json() const {
  // Built straight from the stored name and attrs, with no schema lookup or type context.
  return json::Value::object({{"type", json::Value(mark.type_name())}, {"attrs", mark.attrs()}});
}

bool BMark::is_in_set(const model::MarkSet& set) const {
  return schema->with_types([&] { return mark.is_in_set(set); });
}

model::MarkSet BMark::add_to_set(const model::MarkSet& set) const {
  return schema->with_types([&] { return mark.add_to_set(set); });
}

model::MarkSet BMark::remove_from_set(const model::MarkSet& set) const {
  return schema->with_types([&] { return mark.remove_from_set(set); });
}

model::MarkSet BMark::set_from(const SchemaRef& schema, const std::vector<model::Mark>& marks) {
  // An empty list returns the empty set without entering the type context.
  if (marks.empty()) return model::MarkSet();
  return schema->with_types([&] {
    model::MarkSet set;
    // Each mark goes through add_to_set against the set built so far, in list order.
    for (const model::Mark& m : marks) set = m.add_to_set(set);
    return set;
  });
}

// ---------------------------------------------------------------- BMarkSet

std::vector<BMark> BMarkSet::items() const {
  std::vector<BMark> out;
  out.reserve(marks.size());
  // Every item shares the set's schema handle.
  for (const model::Mark& m : marks) out.push_back(BMark{m, schema});
  return out;
}

}  // namespace fw::bound
