// The model's one window onto the run-time schema.
//
// The model never includes anything from src/dynamic. Everything it needs to
// know about types is declared here (and, for members of the value classes,
// in node.h and marks.h, marked "schema side") and DEFINED in src/dynamic from
// the type store of the calling thread's type context. Outside a type context
// every answer is a fixed neutral value; none of these operations fails.
//
// Members marked "model" are defined in src/model on top of the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "util/result.h"

namespace fw::model {

class Node;
class Fragment;
class Mark;
class MarkSet;
struct ContentMatch;

// A mark type: an index into the store's mark types, which is also its rank
// in mark sets (lower ranks first).
struct MarkType {
  std::size_t index = 0;

  std::size_t rank() const { return index; }  // model

  // --- schema side ---
  // Whether a mark of this type and one of `other` may not share a set.
  bool excludes(MarkType other) const;
  bool inclusive() const;
  // Ok, or the attribute check's message.
  Result<Unit, std::string> check_attrs(const json::Value& attrs) const;

  friend bool operator==(MarkType a, MarkType b) { return a.index == b.index; }
};

// A node type: an index into the store's node types.
struct NodeType {
  std::size_t idx = 0;

  // model: the debug form shown in replace errors, "DynamicNodeType { idx: 3 }".
  std::string debug() const { return "DynamicNodeType { idx: " + std::to_string(idx) + " }"; }

  // --- schema side ---
  // Whether the installed store holds this type (false without a store).
  bool known() const;
  // The start state of the type's content automaton; for a type the store
  // does not hold, a state from which nothing matches.
  ContentMatch content_match() const;
  bool valid_content(const Fragment& content) const;
  bool allow_marks(const MarkSet& marks) const;
  bool allows_mark_type(MarkType mark_type) const;
  // Asked of the type to be joined, with the type it joins onto.
  bool compatible_content(NodeType other) const;
  bool is_textblock() const;
  bool inline_content() const;
  bool is_defining() const;
  bool is_isolating() const;
  bool is_defining_as_context() const;
  bool is_defining_for_content() const;
  std::optional<std::string> whitespace() const;
  // A node with the type's default attributes.
  Node create_node(std::optional<Fragment> content, std::optional<MarkSet> marks) const;
  // The defaults overridden by `attrs` (an object; anything else is ignored).
  Node create(json::Value attrs, std::optional<Fragment> content, std::optional<MarkSet> marks) const;
  // Valid until the process ends.
  std::string_view name() const;
  Result<Unit, std::string> check_attrs(const json::Value& attrs) const;

  // --- model ---
  // A node of this type with its required content filled in, or none.
  std::optional<Node> create_and_fill(json::Value attrs, std::optional<Fragment> content,
                                      std::optional<MarkSet> marks) const;

  friend bool operator==(NodeType a, NodeType b) { return a.idx == b.idx; }
};

// A state of a type's content automaton.
struct ContentMatch {
  // The expression index of the states of types the store does not hold.
  static constexpr std::size_t kNoExpr = static_cast<std::size_t>(-1);

  std::size_t expr = 0;
  std::size_t state = 0;

  // --- schema side ---
  std::optional<ContentMatch> match_type(NodeType type) const;
  // After children start .. end-1 of `frag`; an empty range gives *this.
  std::optional<ContentMatch> match_fragment(const Fragment& frag, std::size_t start, std::size_t end) const;
  // Nodes to put before `after` (from child start_index on) so that it fits,
  // reaching a valid end too when to_end is set.
  std::optional<Fragment> fill_before(const Fragment& after, bool to_end, std::size_t start_index) const;
  // Wrapper types, outermost first (empty: fits directly), or none.
  std::optional<std::vector<NodeType>> find_wrapping(NodeType target) const;
  bool valid_end() const;

  // --- model ---
  // After all children of `frag`.
  std::optional<ContentMatch> match_fragment(const Fragment& frag) const;

  friend bool operator==(const ContentMatch& a, const ContentMatch& b) {
    return a.expr == b.expr && a.state == b.state;
  }
};

// Schema-side members of the value classes, declared with their classes:
//   node.h:  Node::node_size, Node::is_leaf, Node::is_inline (store for
//            element nodes; text nodes are answered from the node alone),
//            Node::text, Node::from / Node::new_text_node (the text type's
//            index), Node::find_linebreak_replacement_type.
//   marks.h: Mark::type.

}  // namespace fw::model

// The run-time schema's names for the model's values.
namespace fw::dyn {
using DynamicNodeType = model::NodeType;
using DynamicMarkType = model::MarkType;
using DynamicContentMatch = model::ContentMatch;
}  // namespace fw::dyn
