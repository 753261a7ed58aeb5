// Bound values under the Python model classes: a model value together with a
// shared handle on the schema it belongs to. Each method runs its model work
// inside the schema's type context and hands back plain values, or an error
// message for the Python layer to raise as ValueError. Nothing here touches
// Python: the Python layer builds its objects from what a method returns,
// after the type context ends, except in the walks (nodes_between,
// descendants), whose callback runs inside the context, so the Python code
// it runs answers type questions under the walk's schema.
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
#include "model/limits.h"
#include "model/marks.h"
#include "model/node.h"
#include "model/replace.h"
#include "transform/step_error.h"
#include "util/result.h"

namespace fw::bound {

using dyn::DynamicSchema;
using dyn::SchemaRef;

// The JSON reader's nesting limit: values converted from Python are held to
// it, and refused beyond it in the reader's words.
using model::kMaxJsonNesting;
using json::kRecursionLimitExceeded;

// Every node a Python caller can build must be writable as node JSON and
// readable back: that bound also keeps every recursive walk of the model short.
using model::kTooDeep;
Result<Unit, std::string> check_limits(const model::Node& node);

struct BFragment;
struct BSlice;
struct BMark;
struct BMarkSet;
struct BMarkType;
struct BNodeType;
struct BResolvedPos;

// A fragment of exactly the given children (no text joined), its size taken
// in the schema's type context.
model::Fragment fragment_of(const SchemaRef& schema, std::vector<model::Node> nodes);
model::Fragment fragment_of(const SchemaRef& schema, model::Node node);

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
  // The same from JSON text; "Invalid JSON string: {}" when it does not parse.
  static Result<BNode, std::string> from_json_text(const SchemaRef& schema, std::string_view text);

  // The stored type name and index (a name the schema lacks has index 0).
  const std::string& type_name() const { return node.type_name(); }
  std::size_t type_() const { return node.node_type().idx; }
  BNodeType type() const;
  std::optional<BFragment> content() const;
  // The node's marks as a mark set, in stored order (Node.marks).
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
  bool is_text() const { return node.is_text(); }
  bool is_block() const;
  bool is_leaf() const;
  bool is_inline() const;
  bool is_textblock() const;
  bool is_atom() const;
  bool inline_content() const;

  // "child index {} out of bounds".
  Result<BNode, std::string> child(uint64_t index) const;
  std::optional<BNode> maybe_child(uint64_t index) const;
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
  // The walks of BFragment over the content (none for a text node), with
  // this node as the parent of its children.
  template <class F>
  void for_each(F&& f) const;
  template <class F>
  void nodes_between(uint64_t from, uint64_t to, F&& f, uint64_t start_pos) const;
  template <class F>
  void descendants(F&& f) const;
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
  // "child index {} out of bounds".
  Result<BNode, std::string> child(uint64_t index) const;
  std::optional<BNode> maybe_child(uint64_t index) const;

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

  // f(BNode child, uint64_t offset, std::size_t index) for each child, outside
  // any type context: offsets come from the fragment's own table. The walk
  // holds its own references, so f may drop every other.
  template <class F>
  void for_each(F&& f) const;
  // f(BNode node, uint64_t pos, std::optional<BNode> parent, std::size_t index)
  // for each node overlapping from..to, depth first, inside the schema's type
  // context; f returns whether to enter the node's children. `parent` is the
  // parent given to the top-level children. The walk holds its own
  // references to the schema and the tree, so f may drop every other.
  template <class F>
  void nodes_between(uint64_t from, uint64_t to, F&& f, uint64_t node_start = 0,
                     const model::Node* parent = nullptr) const;
  template <class F>
  void descendants(F&& f) const {
    nodes_between(0, size(), std::forward<F>(f));
  }

  BNode node(model::Node n) const { return BNode{std::move(n), schema}; }
  BFragment with(model::Fragment f) const { return BFragment{std::move(f), schema}; }
};

struct BSlice {
  model::Slice slice;
  SchemaRef schema;

  // The content's schema goes with the slice.
  static BSlice make(const BFragment& content, uint64_t open_start, uint64_t open_end) {
    return BSlice{model::Slice(content.fragment, open_start, open_end), content.schema};
  }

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
  BMarkType type() const;
  const json::Value& attrs() const { return mark.attrs(); }
  // {"type": name, "attrs": attrs}.
  json::Value to_json() const;
  bool is_in_set(const model::MarkSet& set) const;
  model::MarkSet add_to_set(const model::MarkSet& set) const;
  model::MarkSet remove_from_set(const model::MarkSet& set) const;
  bool eq(const model::Mark& other) const { return mark == other; }

  // The marks added one by one in order, in the schema's type context.
  static model::MarkSet set_from(const SchemaRef& schema, const std::vector<model::Mark>& marks);
  // The same marks in the same order.
  static bool same_set(const std::vector<model::Mark>& a, const std::vector<model::Mark>& b) { return a == b; }
};

struct BMarkSet {
  model::MarkSet marks;
  SchemaRef schema;

  std::size_t size() const { return marks.size(); }
  // The marks in order, each bound to the set's schema.
  std::vector<BMark> items() const;
  // The plain marks, for operations that take a list.
  std::vector<model::Mark> list() const { return marks.vec(); }
  bool eq(const model::MarkSet& other) const { return marks == other; }
};

// ---- the walks

template <class F>
void BFragment::for_each(F&& f) const {
  const BFragment keep = *this;
  for (std::size_t i = 0; i < keep.fragment.child_count(); ++i) {
    f(keep.node(keep.fragment.child(i)), keep.fragment.child_start(i), i);
  }
}

template <class F>
void BFragment::nodes_between(uint64_t from, uint64_t to, F&& f, uint64_t node_start,
                              const model::Node* parent) const {
  const BFragment keep = *this;
  const std::optional<model::Node> keep_parent = parent ? std::optional<model::Node>(*parent) : std::nullopt;
  const model::Node* top_parent = keep_parent ? &*keep_parent : nullptr;
  keep.schema->with_types([&] {
    keep.fragment.nodes_between(
        from, to,
        [&](const model::Node& n, uint64_t pos, const model::Node* par, std::size_t index) -> bool {
          return f(keep.node(n), pos, par ? std::optional<BNode>(keep.node(*par)) : std::nullopt, index);
        },
        node_start, top_parent);
  });
}

template <class F>
void BNode::for_each(F&& f) const {
  if (node.is_text()) return;
  BFragment{node.content(), schema}.for_each(std::forward<F>(f));
}

template <class F>
void BNode::nodes_between(uint64_t from, uint64_t to, F&& f, uint64_t start_pos) const {
  if (node.is_text()) return;
  BFragment{node.content(), schema}.nodes_between(from, to, std::forward<F>(f), start_pos, &node);
}

template <class F>
void BNode::descendants(F&& f) const {
  if (node.is_text()) return;
  const model::Fragment& content = node.content();
  BFragment{content, schema}.nodes_between(0, content.size(), std::forward<F>(f), 0, &node);
}

}  // namespace fw::bound
