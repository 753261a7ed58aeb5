/*
 * Exposes the transform layer to the boundary. Each call that reads or builds document content
 * runs inside `schema->with_types`, so node and mark types resolve against the schema that owns
 * the document. Failures come back as strings, taken from the layer's `debug()` or `message()`
 * forms. `BTransform` pairs a `transform::Transform` with the `SchemaRef` of the document it was
 * made from, and pairs each node it hands out with that same schema. The free structure queries
 * first pass their range through `checked()`, then ask `transform::structure` under the right
 * schema.
 */
#include "bound/transform.h"

#include <algorithm>

#include "transform/step_json.h"
#include "transform/structure.h"

namespace fw::bound {

namespace structure = transform::structure;

// A node type is only an index into the schema's table, so only the bound is checked. With 3 node
// types, index 2 is accepted, and index 3 gives "Node type index 3 out of range (the schema has 3
// node types)".
Result<model::NodeType, std::string> node_type_at(const SchemaRef& schema, std::size_t index) {
  const std::size_t count = schema->node_types().size();
  if (index >= count) {
    return err("Node type index " + std::to_string(index) + " out of range (the schema has " +
               std::to_string(count) + " node types)");
  }
  return model::NodeType{index};
}

// ---------------------------------------------------------------- steps

Step replace_step(uint64_t from, uint64_t to, model::Slice slice, bool structure) {
  // These three constructors need no type context: they only build the step, and a document is
  // read only when the step is applied or inverted.
  return transform::ReplaceStep{{from, to}, std::move(slice), structure};
}

Step add_mark_step(uint64_t from, uint64_t to, model::Mark mark) {
  return transform::AddMarkStep{{from, to}, std::move(mark)};
}

Step remove_mark_step(uint64_t from, uint64_t to, model::Mark mark) {
  return transform::RemoveMarkStep{{from, to}, std::move(mark)};
}

Result<Step, std::string> step_from_json(const SchemaRef& schema, const json::Value& value) {
  // Reading runs in the schema's type context so that type names in the JSON resolve against this
  // schema. The read's own error text follows the prefix.
  auto read = schema->with_types([&] { return transform::step_from_json(value); });
  if (!read) return err("Invalid step JSON: " + read.error());
  return std::move(read).value();
}

json::Value step_to_json(const Step& step) { return transform::step_to_json(step); }

Result<model::Node, std::string> apply_step(const Step& step, const BNode& doc) {
  // The lambda's return type is spelled out because its two return statements give different
  // types, an error wrapper and a node, which meet only as the Result.
  return doc.schema->with_types([&]() -> Result<model::Node, std::string> {
    auto r = step.apply(doc.node);
    if (!r) return err(r.error().debug());
    return std::move(r).value();
  });
}

Result<Step, std::string> invert_step(const Step& step, const BNode& doc) {
  // Inversion reads the document the step was applied to, so it runs in that document's schema.
  // Its result, success or error, is returned as it comes.
  return doc.schema->with_types([&] { return step.invert(doc.node); });
}

// ---------------------------------------------------------------- BTransform

std::vector<BNode> BTransform::docs() const {
  // One BNode for each document the transform recorded, each paired with the schema this transform
  // was made from.
  std::vector<BNode> out;
  out.reserve(transform.docs().size());
  for (const model::Node& d : transform.docs()) out.push_back(BNode{d, schema});
  return out;
}

// Each map's changed ranges widen the bounds, and the bounds found so far are
// carried through every later map.
std::optional<std::pair<int64_t, int64_t>> BTransform::changed_range() const {
  const auto& maps = transform.mapping().maps();
  // With no maps there is nothing to span.
  if (maps.empty()) return std::nullopt;
  // These sentinels lie far outside any position and stand for an unset bound. std::min and
  // std::max against them give way to the first real range.
  constexpr int64_t kNoFrom = 1000000000;
  constexpr int64_t kNoTo = -1000000000;
  int64_t from = kNoFrom;
  int64_t to = kNoTo;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const StepMap& map = maps[i];
    // Example: map 0 changes a range that ends up as 5..8, so from=5 and to=8. If map 1 then
    // carries 5 and 8 to 7 and 10, the bounds become 7..10 before map 1's own ranges widen them.
    // from is mapped with 1 and to with -1.
    if (i > 0) {
      // A bound that no range has set yet stays unset: it only marks "none".
      if (from != kNoFrom) from = int64_t(map.map(uint64_t(from), 1));
      if (to != kNoTo) to = int64_t(map.map(uint64_t(to), -1));
    }
    // Only the new start and end count, because the result is in the positions after this map,
    // which later maps carry on.
    map.for_each([&](uint64_t, uint64_t, uint64_t new_start, uint64_t new_end) {
      from = std::min(from, int64_t(new_start));
      to = std::max(to, int64_t(new_end));
    });
  }
  // for_each sets both bounds together, so an unset from means no map had a changed range, and to
  // is unset too.
  if (from == kNoFrom) return std::nullopt;
  return std::pair<int64_t, int64_t>(from, to);
}

Result<Unit, std::string> BTransform::step(Step s) {
  // step and maybe_step both record through transform.maybe_step. They differ only in how a
  // failure is rendered: debug() here, message() below.
  auto r = schema->with_types([&] { return transform.maybe_step(std::move(s)); });
  if (!r) return err(r.error().debug());
  return Unit{};
}

std::optional<std::string> BTransform::maybe_step(Step s) {
  auto r = schema->with_types([&] { return transform.maybe_step(std::move(s)); });
  if (!r) return r.error().message();
  return std::nullopt;
}

// Every edit below runs in the schema's type context, so the nodes, marks and types it creates or
// checks resolve against the schema of the document the transform was made from.
void BTransform::replace(uint64_t from, uint64_t to, const model::Slice& slice) {
  schema->with_types([&] { transform.replace(from, to, slice); });
}

void BTransform::replace_with(uint64_t from, uint64_t to, const model::Fragment& content) {
  schema->with_types([&] { transform.replace_with(from, to, content); });
}

void BTransform::insert(uint64_t pos, const model::Fragment& content) {
  schema->with_types([&] { transform.insert(pos, content); });
}

void BTransform::delete_(uint64_t from, uint64_t to) {
  schema->with_types([&] { transform.delete_(from, to); });
}

void BTransform::replace_range(uint64_t from, uint64_t to, const model::Slice& slice) {
  schema->with_types([&] { transform.replace_range(from, to, slice); });
}

void BTransform::replace_range_with(uint64_t from, uint64_t to, const model::Node& node) {
  schema->with_types([&] { transform.replace_range_with(from, to, node); });
}

void BTransform::delete_range(uint64_t from, uint64_t to) {
  schema->with_types([&] { transform.delete_range(from, to); });
}

void BTransform::add_mark(uint64_t from, uint64_t to, const model::Mark& mark) {
  schema->with_types([&] { transform.add_mark(from, to, mark); });
}

void BTransform::remove_mark(uint64_t from, uint64_t to, const std::optional<MarkOrType>& mark) {
  schema->with_types([&] { transform.remove_mark(from, to, mark); });
}

namespace {

// The distinct marks of the mark type `index` on the nodes overlapping
// from..to (block nodes included), in order of first occurrence.
std::vector<model::Mark> marks_of_type(const model::Node& doc, uint64_t from, uint64_t to, std::size_t index) {
  std::vector<model::Mark> found;
  // A document that is not an element has no content to walk.
  if (!doc.is_element()) return found;
  // Returning false for an inline node keeps the walk out of its content. Block nodes are entered,
  // so their own marks are gathered along with their children's.
  doc.content().nodes_between(from, to, [&](const model::Node& node, uint64_t, const model::Node*, std::size_t) {
    for (const model::Mark& m : node.marks()) {
      // Marks are picked by their type's index alone; whole marks, attributes included, are
      // compared only in the duplicate check below.
      if (m.type().idx != index) continue;
      bool seen = false;
      // A linear search keeps the order of first occurrence; its cost grows with the square of the
      // number of distinct marks found.
      for (const model::Mark& f : found) {
        if (f == m) {
          seen = true;
          break;
        }
      }
      if (!seen) found.push_back(m);
    }
    return !node.is_inline();
  });
  return found;
}

}  // namespace

void BTransform::remove_marks_of_type(uint64_t from, uint64_t to, std::size_t index) {
  schema->with_types([&] {
    // The marks are gathered from the document before any removal, so each removal below spans the
    // whole from..to.
    const std::vector<model::Mark> marks = marks_of_type(transform.doc(), from, to, index);
    // The guard is held until the lambda returns, around every removal of the loop.
    transform::Transform::AllOrNothing whole(transform);
    for (const model::Mark& m : marks) transform.remove_mark(from, to, std::optional<MarkOrType>(m));
  });
}

void BTransform::add_node_mark(uint64_t pos, const model::Mark& mark) {
  schema->with_types([&] { transform.add_node_mark(pos, mark); });
}

void BTransform::remove_node_mark(uint64_t pos, const MarkOrType& mark) {
  schema->with_types([&] { transform.remove_node_mark(pos, mark); });
}

void BTransform::set_node_attribute(uint64_t pos, std::string attr, json::Value value) {
  schema->with_types([&] { transform.set_node_attribute(pos, std::move(attr), std::move(value)); });
}

void BTransform::set_doc_attribute(std::string attr, json::Value value) {
  schema->with_types([&] { transform.set_doc_attribute(std::move(attr), std::move(value)); });
}

void BTransform::lift(const model::NodeRange& range, std::size_t target) {
  schema->with_types([&] { transform.lift(range, target); });
}

void BTransform::wrap(const model::NodeRange& range, const std::vector<Wrapper>& wrappers) {
  schema->with_types([&] { transform.wrap(range, wrappers); });
}

Result<Unit, std::string> BTransform::split(uint64_t pos, std::optional<uint64_t> depth,
                                            const std::optional<std::vector<model::NodeType>>& types_after) {
  auto r = schema->with_types([&] { return transform.split(pos, depth, types_after); });
  if (!r) return err(r.error().debug());
  return Unit{};
}

void BTransform::join(uint64_t pos, std::optional<uint64_t> depth) {
  schema->with_types([&] { transform.join(pos, depth); });
}

void BTransform::set_block_type(uint64_t from, uint64_t to, model::NodeType type, std::optional<json::Value> attrs) {
  schema->with_types([&] { transform.set_block_type(from, to, type, std::move(attrs)); });
}

void BTransform::set_node_markup(uint64_t pos, std::optional<model::NodeType> type, std::optional<json::Value> attrs,
                                 std::optional<std::vector<model::Mark>> marks) {
  schema->with_types([&] {
    // An absent list stays none, while a given but empty list becomes an empty set; the transform
    // receives the two as different values.
    std::optional<model::MarkSet> set;
    if (marks) {
      // Folded by the mark-set rules, which need the schema's mark types.
      set.emplace();
      // Marks are added one at a time in the given order, so the set's rules apply to each in
      // turn.
      for (const model::Mark& m : *marks) set->add(m);
    }
    transform.set_node_markup(pos, type, std::move(attrs), std::move(set));
  });
}

void BTransform::clear_incompatible(uint64_t pos, model::NodeType type, bool clear_newlines) {
  // The third argument of the transform's clear_incompatible is always passed as none from here.
  schema->with_types([&] { transform.clear_incompatible(pos, type, std::nullopt, clear_newlines); });
}

std::vector<std::pair<uint64_t, BNode>> BTransform::textblocks_between(uint64_t from, uint64_t to) const {
  // The blocks are found in the type context; each one is then paired with this transform's
  // schema.
  const std::vector<transform::Textblock> blocks =
      schema->with_types([&] { return transform::textblocks_between(transform.doc(), from, to); });
  std::vector<std::pair<uint64_t, BNode>> out;
  out.reserve(blocks.size());
  for (const transform::Textblock& b : blocks) out.emplace_back(b.pos, BNode{b.node, schema});
  return out;
}

// ---------------------------------------------------------------- structure queries

Result<std::optional<std::size_t>, std::string> lift_target(const BNodeRange& range) {
  // A range that fails checked() returns its error here, before any type context is entered.
  FW_TRY(const model::NodeRange r, range.checked());
  return range.schema->with_types([&] { return structure::lift_target(r); });
}

Result<std::optional<std::vector<BNodeType>>, std::string> find_wrapping(const BNodeRange& range,
                                                                         const BNodeType& type) {
  FW_TRY(const model::NodeRange r, range.checked());
  const SchemaRef& schema = type.schema;
  const auto found = schema->with_types([&] { return structure::find_wrapping(r, model::NodeType{type.index}); });
  // Finding no wrapping is a success holding none, not an error.
  if (!found) return std::optional<std::vector<BNodeType>>();
  // The wrapper types are turned into BNodeTypes of the node type's schema. This BSchema holds an
  // empty JSON value, and only node_type is used from it.
  const BSchema s{json::Value(), schema};
  std::vector<BNodeType> out;
  out.reserve(found->size());
  for (const Wrapper& w : *found) out.push_back(s.node_type(w.type.idx));
  return std::optional<std::vector<BNodeType>>(std::move(out));
}

bool can_split(const BNode& doc, uint64_t pos, std::optional<uint64_t> depth,
               const std::optional<std::vector<model::NodeType>>& types_after) {
  return doc.schema->with_types([&] { return structure::can_split(doc.node, pos, depth, types_after); });
}

bool can_join(const BNode& doc, uint64_t pos) {
  return doc.schema->with_types([&] { return structure::can_join(doc.node, pos); });
}

std::optional<uint64_t> join_point(const BNode& doc, uint64_t pos, std::optional<int32_t> dir) {
  return doc.schema->with_types([&] { return structure::join_point(doc.node, pos, dir); });
}

std::optional<uint64_t> insert_point(const BNode& doc, uint64_t pos, model::NodeType type) {
  return doc.schema->with_types([&] { return structure::insert_point(doc.node, pos, type); });
}

Result<std::optional<uint64_t>, std::string> drop_point(const BNode& doc, uint64_t pos, const BSlice& slice) {
  const model::Slice& s = slice.slice;
  const uint64_t content_size = s.content().size();
  // An empty slice needs no search: the query answers pos, or none inside a
  // character.
  if (content_size != 0 && s.open_start() == 0 && s.open_end() > content_size) {
    return err(std::string("invalid slice open depth"));
  }
  return doc.schema->with_types([&] { return structure::drop_point(doc.node, pos, s); });
}

}  // namespace fw::bound
