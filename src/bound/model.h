// Bound values under the Python model classes: a model value together with a
// shared handle on the schema it belongs to. Each method runs its model work
// inside the schema's type context and hands back plain values, or an error
// message for the Python layer to raise as ValueError. Nothing here touches
// Python, so Python objects are only ever built after the type context ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dynamic/content_match.h"
#include "dynamic/schema.h"
#include "json/value.h"
#include "model/marks.h"
#include "model/node.h"
#include "model/replace.h"
#include "transform/step_error.h"
#include "util/result.h"

namespace fw::bound {

using dyn::SchemaRef;

// Every node a Python caller can build must be writable as node JSON and
// readable back: that bound also keeps every recursive walk of the model short.
using transform::kTooDeep;
Result<Unit, std::string> check_limits(const model::Node& node);

struct BFragment;
struct BSlice;
struct BMarkSet;
struct BResolvedPos;

// A child with where it sits in its parent.
struct ChildInfo {
  model::Node node;
  std::size_t index;
  uint64_t offset;
};

struct BNode {
  model::Node node;
  SchemaRef schema;

  // Node JSON read under the schema; "Invalid node JSON: {}".
  static Result<BNode, std::string> from_json(const SchemaRef& schema, const json::Value& value);

  // The stored type name and index (a name the schema lacks has index 0).
  const std::string& type_name() const { return node.type_name(); }
  std::size_t type_() const { return node.node_type().idx; }
  std::optional<BFragment> content() const;
  BMarkSet marks_vec() const;
  const json::Value& attrs_json() const { return node.attrs(); }
  std::string text_content() const { return node.text_content(); }
  std::optional<std::string> text() const;
  uint64_t node_size() const;
  // The default end of cut and slice: an element's cached content size, 0 for text.
  uint64_t content_size() const { return node.is_text() ? 0 : node.content().size(); }
  std::size_t child_count() const { return node.child_count(); }
  std::optional<BNode> first_child() const;
  std::optional<BNode> last_child() const;
  bool is_block() const;
  bool is_leaf() const;
  bool is_inline() const;
  bool is_textblock() const;
  bool is_atom() const;
  bool inline_content() const;

  std::optional<BNode> child(uint64_t index) const;
  // A position that does not resolve gives the empty slice; a cut inside a
  // surrogate pair is an error.
  Result<BSlice, std::string> slice(uint64_t from, std::optional<uint64_t> to, bool include_parents) const;
  Result<BNode, std::string> cut(uint64_t from, std::optional<uint64_t> to) const;
  // "Replace failed: {}".
  Result<BNode, std::string> replace(uint64_t from, uint64_t to, const model::Slice& slice) const;
  Result<BNode, std::string> mark(model::MarkSet marks) const;
  Result<BNode, std::string> copy(model::Fragment content) const;
  Result<Unit, std::string> check() const;
  std::optional<BNode> node_at(uint64_t pos) const;
  bool has_markup(std::string_view type_name, const json::Value* attrs, const model::MarkSet* marks) const;
  bool can_replace(uint64_t from, uint64_t to, const model::Fragment* replacement, uint64_t start,
                   std::optional<uint64_t> end) const;
  bool can_replace_with(uint64_t from, uint64_t to, std::size_t type_index) const;
  std::optional<ChildInfo> child_after(uint64_t pos) const;
  std::optional<ChildInfo> child_before(uint64_t pos) const;
  bool same_markup(const model::Node& other) const { return node.same_markup(other); }
  bool range_has_mark(uint64_t from, uint64_t to, std::size_t mark_type_index) const;
  bool can_append(const model::Node& other) const;
  // "Called contentMatchAt on a node with invalid content", or
  // "content_match_at: failed to convert match".
  Result<dyn::ParsedContentMatch, std::string> content_match_at(uint64_t index) const;
  Result<std::string, std::string> text_between(uint64_t from, uint64_t to,
                                                std::optional<std::string_view> block_separator,
                                                std::optional<std::string_view> leaf_text) const;
  BResolvedPos resolve(uint64_t pos) const;
  bool eq(const model::Node& other) const { return node.eq(other); }
  json::Value to_json() const;
  std::string to_debug_string() const { return node.to_debug_string(); }

  BNode with(model::Node n) const { return BNode{std::move(n), schema}; }
};

struct BFragment {
  model::Fragment fragment;
  SchemaRef schema;

  // The empty fragment bound to a new default schema.
  static BFragment empty_default();
  // Joins adjacent text with equal marks, in the schema's type context.
  static BFragment from_array(SchemaRef schema, std::vector<model::Node> nodes);

  uint64_t size() const { return fragment.size(); }
  std::size_t child_count() const { return fragment.child_count(); }
  std::vector<BNode> content() const;
  std::optional<BNode> first_child() const;
  std::optional<BNode> last_child() const;
  std::optional<BNode> child(uint64_t index) const;

  BFragment append(const model::Fragment& other) const;
  BFragment add_to_start(model::Node node) const;
  BFragment add_to_end(model::Node node) const;
  // "child index {} out of bounds".
  Result<BFragment, std::string> replace_child(uint64_t index, model::Node node) const;
  Result<std::string, std::string> text_between(uint64_t from, uint64_t to,
                                                std::optional<std::string_view> block_separator,
                                                std::optional<std::string_view> leaf_text) const;
  std::optional<uint64_t> find_diff_start(const model::Fragment& other, uint64_t pos) const;
  std::optional<std::pair<uint64_t, uint64_t>> find_diff_end(const model::Fragment& other,
                                                             std::optional<uint64_t> pos_a,
                                                             std::optional<uint64_t> pos_b) const;
  // "<child, child>".
  std::string to_string() const;
  bool eq(const model::Fragment& other) const { return fragment == other; }

  BNode node(model::Node n) const { return BNode{std::move(n), schema}; }
  BFragment with(model::Fragment f) const { return BFragment{std::move(f), schema}; }
};

struct BSlice {
  model::Slice slice;
  SchemaRef schema;

  BFragment content() const { return BFragment{slice.content(), schema}; }
  uint64_t open_start() const { return slice.open_start(); }
  uint64_t open_end() const { return slice.open_end(); }
  // "invalid slice open depth".
  Result<uint64_t, std::string> size() const;
  // "<content>(open_start,open_end)".
  std::string to_string() const;
  bool eq(const model::Slice& other) const { return slice == other; }
};

struct BMark {
  model::Mark mark;
  SchemaRef schema;

  const std::string& type_name() const { return mark.type_name(); }
  // Index of the first mark type with the mark's name (0 when none).
  std::size_t type_index() const;
  const json::Value& attrs() const { return mark.attrs(); }
  // {"type": name, "attrs": attrs}.
  json::Value to_json() const;
  bool is_in_set(const model::MarkSet& set) const;
  model::MarkSet add_to_set(const model::MarkSet& set) const;
  model::MarkSet remove_from_set(const model::MarkSet& set) const;
  bool eq(const model::Mark& other) const { return mark == other; }

  // The marks added one by one in order, in the schema's type context.
  static model::MarkSet set_from(const SchemaRef& schema, const std::vector<model::Mark>& marks);
};

struct BMarkSet {
  model::MarkSet marks;
  SchemaRef schema;

  std::size_t size() const { return marks.size(); }
  bool eq(const model::MarkSet& other) const { return marks == other; }
};

}  // namespace fw::bound
