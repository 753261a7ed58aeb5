// The transform layer as the Python Step, StepMap, MapResult, Mapping and
// Transform classes and the structure functions use it.
//
// Step maps, mappings and steps hold no schema: they are used as the
// transform layer defines them, except where a step reads a document, which
// runs in that document's type context here. BTransform is a transform with
// the schema of the document it was made from; every edit runs in that
// schema's type context. Errors come back as message strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bound/model.h"
#include "bound/positions.h"
#include "bound/schema.h"
#include "json/value.h"
#include "model/marks.h"
#include "model/node.h"
#include "transform/map.h"
#include "transform/step.h"
#include "transform/transform.h"
#include "util/result.h"

namespace fw::bound {

using transform::MapResult;
using transform::Mapping;
using transform::ForwardMap;
using transform::MarkOrType;
using transform::Step;
using transform::StepMap;
using transform::Wrapper;

// The node type `index` of `schema`; "Node type index {} out of range (the
// schema has {} node types)" for an index beyond its table (a type of another
// schema).
Result<model::NodeType, std::string> node_type_at(const SchemaRef& schema, std::size_t index);

// ---- steps

Step replace_step(uint64_t from, uint64_t to, model::Slice slice, bool structure);
Step add_mark_step(uint64_t from, uint64_t to, model::Mark mark);
Step remove_mark_step(uint64_t from, uint64_t to, model::Mark mark);

// Step JSON read under the schema; "Invalid step JSON: {}".
Result<Step, std::string> step_from_json(const SchemaRef& schema, const json::Value& value);
json::Value step_to_json(const Step& step);

// The document after the step, or the step error's debug form.
Result<model::Node, std::string> apply_step(const Step& step, const BNode& doc);
// `doc`: the document the step was applied to.
Result<Step, std::string> invert_step(const Step& step, const BNode& doc);

// ---- the transform

struct BTransform {
  transform::Transform transform;
  // The schema of the node the transform was made from.
  SchemaRef schema;

  explicit BTransform(const BNode& doc) : transform(doc.node), schema(doc.schema) {}

  BNode doc() const { return BNode{transform.doc(), schema}; }
  // Entry i: the document before steps()[i].
  std::vector<BNode> docs() const;
  const std::vector<Step>& steps() const { return transform.steps(); }
  const Mapping& mapping() const { return transform.mapping(); }
  bool doc_changed() const { return transform.doc_changed(); }
  // The span {from, to} touched by all steps together, in the current
  // document's positions; none when no step changed a range.
  std::optional<std::pair<int64_t, int64_t>> changed_range() const;

  // Applies and records the step. step: the error's debug form
  // (ApplyFailed("...")); maybe_step: its text, none on success.
  Result<Unit, std::string> step(Step s);
  std::optional<std::string> maybe_step(Step s);

  void replace(uint64_t from, uint64_t to, const model::Slice& slice);
  // The content as a closed slice.
  void replace_with(uint64_t from, uint64_t to, const model::Fragment& content);
  void insert(uint64_t pos, const model::Fragment& content);
  void delete_(uint64_t from, uint64_t to);
  void replace_range(uint64_t from, uint64_t to, const model::Slice& slice);
  void replace_range_with(uint64_t from, uint64_t to, const model::Node& node);
  void delete_range(uint64_t from, uint64_t to);

  void add_mark(uint64_t from, uint64_t to, const model::Mark& mark);
  // Absent `mark`: every mark.
  void remove_mark(uint64_t from, uint64_t to, const std::optional<MarkOrType>& mark);
  // Every mark of the mark type `index`: one pass per distinct mark found on
  // the nodes overlapping from..to, so that marks that differ only in their
  // attributes are all removed.
  void remove_marks_of_type(uint64_t from, uint64_t to, std::size_t index);
  void add_node_mark(uint64_t pos, const model::Mark& mark);
  void remove_node_mark(uint64_t pos, const MarkOrType& mark);
  void set_node_attribute(uint64_t pos, std::string attr, json::Value value);
  void set_doc_attribute(std::string attr, json::Value value);

  // `range` comes from BNodeRange::checked.
  void lift(const model::NodeRange& range, std::size_t target);
  void wrap(const model::NodeRange& range, const std::vector<Wrapper>& wrappers);
  // The error's debug form.
  Result<Unit, std::string> split(uint64_t pos, std::optional<uint64_t> depth,
                                  const std::optional<std::vector<model::NodeType>>& types_after);
  void join(uint64_t pos, std::optional<uint64_t> depth);

  // Absent attrs: the type's defaults.
  void set_block_type(uint64_t from, uint64_t to, model::NodeType type, std::optional<json::Value> attrs);
  // `marks`, when given, are folded into a mark set by the schema's rules.
  void set_node_markup(uint64_t pos, std::optional<model::NodeType> type, std::optional<json::Value> attrs,
                       std::optional<std::vector<model::Mark>> marks);
  void clear_incompatible(uint64_t pos, model::NodeType type, bool clear_newlines);

  // For attributes computed per block by the caller: the textblocks
  // overlapping from..to in the current document with their positions, in
  // document order (a textblock's own content is not entered) ...
  std::vector<std::pair<uint64_t, BNode>> textblocks_between(uint64_t from, uint64_t to) const;
  // ... and their positions carried through the steps recorded since there
  // were `first_step` of them, so that each addresses the same node again:
  // extend the map to step_count() before each lookup. Visiting the blocks
  // in order keeps this linear. The map borrows this transform.
  std::size_t step_count() const { return transform.steps().size(); }
  ForwardMap forward_map(std::size_t first_step) const { return ForwardMap(transform.mapping(), first_step); }
};

// ---- structure queries, each in the schema's type context of its document
// (of the node type for find_wrapping). A range that fails
// BNodeRange::checked gives that error.

Result<std::optional<std::size_t>, std::string> lift_target(const BNodeRange& range);
Result<std::optional<std::vector<BNodeType>>, std::string> find_wrapping(const BNodeRange& range,
                                                                         const BNodeType& type);
bool can_split(const BNode& doc, uint64_t pos, std::optional<uint64_t> depth,
               const std::optional<std::vector<model::NodeType>>& types_after);
bool can_join(const BNode& doc, uint64_t pos);
std::optional<uint64_t> join_point(const BNode& doc, uint64_t pos, std::optional<int32_t> dir);
std::optional<uint64_t> insert_point(const BNode& doc, uint64_t pos, model::NodeType type);
// "invalid slice open depth" for a slice closed at its start whose open end
// exceeds its content (the search needs the slice's size).
Result<std::optional<uint64_t>, std::string> drop_point(const BNode& doc, uint64_t pos, const BSlice& slice);

}  // namespace fw::bound
