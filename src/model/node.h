// Nodes: the document tree.
//
// A Node is a cheap handle on an immutable, reference-counted node value;
// copying a node (or a whole document) is O(1), and every operation that
// builds a new tree shares the subtrees it does not touch. Invariants:
// - A node is an element (type, attributes, marks and a Fragment of
//   children) or a text node (type, attributes, marks and a Text); nothing
//   about it changes after it is made. A moved-from node is the only null
//   one: it may only be assigned to or destroyed.
// - A node's type is an index (NodeType) into the type context's tables and
//   its type name is kept with it; the node does not know what the index
//   means. Everything about types (sizes of elements, leaf / inline, content
//   and marks checks) is asked of the type context installed on the calling
//   thread (type_context.h), with fixed neutral answers outside one. So nodes do
//   not cache their own size; a fragment caches the sizes its children had
//   when it was built.
// - Height and JSON nesting (limits.h) are known in O(1) from a node and its
//   content.
// - Every node the model builds is a single block (detail/node_rep.h), and
//   a tree is freed without recursion however deep or wide it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "model/detail/rep_head.h"
#include "model/errors.h"
#include "model/limits.h"
#include "model/marks.h"
#include "model/name.h"
#include "model/type_context.h"
#include "model/text.h"
#include "util/result.h"

namespace fw::model {

class Fragment;
class Slice;
class ResolvedPos;
namespace detail {
struct FragOps;
}  // namespace detail

// The payload of a text node.
struct TextNode {
  MarkSet marks;
  Text text;
};

class Node {
 public:
  // An element with an empty type name, type 0, null attributes, no marks
  // and no content (what create_node gives outside a type context).
  Node() noexcept;
  // Copies share the node; a moved-from node may only be assigned to or
  // destroyed.

  // Raw constructors: nothing is looked up or checked. A Name shares its
  // string with every node made from it (see name.h).
  static Node element(Name type_name, NodeType type, json::Value attrs, MarkSet marks, Fragment content);
  static Node text_node(Name type_name, NodeType type, json::Value attrs, MarkSet marks, Text text);

  // A text node made in one block whose text the caller writes in place:
  // fill(char* out) stores exactly `bytes` bytes of well-formed UTF-8 that
  // is `units` UTF-16 code units long and whose widest character is of
  // class `width` (utf8::kWidth*). For readers that decode text straight
  // into the node.
  template <class Fill>
  static Node text_node_filled(Name type_name, NodeType type, json::Value attrs, MarkSet marks, uint64_t bytes,
                               uint64_t units, unsigned width, Fill&& fill) {
    char* out = nullptr;
    Node n = text_node_open(std::move(type_name), type, std::move(attrs), std::move(marks), bytes, units, width, out);
    fill(out);
    n.text_filled();
    return n;
  }

  // Text nodes of the type context's text type: type name "text", null
  // attributes.
  static Node text(std::string s);                 // no marks
  // Text made from text nodes (a cut of `source`, or a run of adjacent text
  // joined, `source` chosen by text_type_source): the payload's marks and
  // text, null attributes. Under a type context it is the context's text
  // type, named "text", whatever its sources were named. Outside one (steps
  // merge without a schema) that type is unknown: it is `source`'s when
  // `source` is named "text", and otherwise the text keeps `source`'s own
  // name and type. Either way the new node's name and its type agree (the
  // reading rules keep two exceptions; see docs/design.md).
  static Node new_text_node(const Node& source, TextNode payload);
  // Of two text nodes joined, the one new_text_node takes its type from
  // outside a type context: the first named "text", else `a`.
  static const Node& text_type_source(const Node& a, const Node& b) noexcept {
    return a.name() == Name::text() || !(b.name() == Name::text()) ? a : b;
  }
  // The type flagged as line-break replacement, if any.
  static std::optional<NodeType> find_linebreak_replacement_type();

  // Fields.
  const std::string& type_name() const noexcept { return name().str(); }
  const Name& name() const noexcept;
  NodeType node_type() const noexcept;
  const json::Value& attrs() const noexcept;
  // Attributes other than null or {} (those the full JSON form writes).
  bool has_attrs() const noexcept { return rep_->bits & detail::kRepAttrsStored; }
  const MarkSet& marks() const noexcept;
  bool is_text() const noexcept { return rep_->bits & detail::kRepText; }
  // A text node named other than "text" (keyed under another type's name).
  bool text_keyed() const noexcept { return rep_->bits & detail::kRepHasName; }
  bool is_element() const noexcept { return !is_text(); }
  // An element's content (the empty fragment for a text node).
  const Fragment& content() const noexcept;
  // A text node's text (empty for an element).
  const Text& text_value() const noexcept;
  // The width (utf8::kWidth*) of the widest text in this node: its own
  // text's, or the widest below an element (0 when there is none).
  unsigned text_width() const noexcept;
  std::size_t child_count() const noexcept;

  // Sizes and kinds. Text nodes are answered here; elements by the type
  // context (type_context.h), read inline.
  uint64_t node_size() const { return is_text() ? text_value().utf16_len() : element_node_size(); }
  bool is_leaf() const { return is_text() || element_is_leaf(); }
  bool is_inline() const { return is_text() || element_is_inline(); }
  // The element answers: content size + 2, or 1 for a leaf type; outside a
  // type context 1 / true / false.
  uint64_t element_node_size() const;
  // The size of an element of a leaf type or not with this content; for a
  // reader that knows the type's flags before the node is made.
  static uint64_t element_size(bool leaf, const Fragment& content);
  bool element_is_leaf() const;
  bool element_is_inline() const;

  // Node levels of this subtree (a leaf or an empty element is 1).
  uint32_t height() const noexcept;
  // Open arrays/objects of this node's JSON form as the full writer emits it.
  uint32_t json_nesting() const noexcept;
  // Whether a document like this can be written and read back.
  bool within_limits() const noexcept { return json_nesting() <= kMaxJsonNesting; }

  // Copies (all O(1) apart from the changed part).
  // Element: same type, attributes and marks with `content`; text: *this.
  Node copy(Fragment content) const;
  // The same, but *this itself when `content` is its own.
  Node with_content(Fragment content) const;
  Node mark(MarkSet marks) const;
  // Non-object attributes are replaced by an object first.
  Node with_attr(std::string_view key, json::Value value) const;
  json::Value attrs_json() const { return attrs(); }
  std::string text_content() const;
  // Children as "type(child, child)", text as "\"text\"", wrapped in marks.
  std::string to_debug_string() const;

  // Node equality: same type index, loosely equal attributes, equal marks,
  // equal content or text.
  friend bool operator==(const Node& a, const Node& b);
  // The model's stricter equality: own attributes compared as plain JSON.
  bool eq(const Node& other) const;
  bool same_markup(const Node& other) const;
  bool same_object(const Node& other) const noexcept { return rep_ == other.rep_; }
  // Asks the cache for the node's block without reading it: for walks over
  // many nodes, ahead of the node they are on.
  void prefetch() const noexcept { __builtin_prefetch(rep_.get()); }
  // The same for what the walk reads next once at the node (this reads the
  // node's block): an element's first fragment block, a text's second line.
  void prefetch_inside() const noexcept;

  // Cutting and searching.
  Result<Node, SplitError> cut(uint64_t from, uint64_t to = kToEnd) const;
  std::optional<Node> node_at(uint64_t pos) const;
  // The node node_at finds (nullptr where it finds none), calling
  // on_level(const Node& node, std::size_t index) for each node passed on
  // the way down with the index of the child taken in it, outermost first.
  template <class OnLevel>
  const Node* descend_to(uint64_t pos, OnLevel&& on_level) const;
  Result<std::string, SplitError> text_between(uint64_t from, uint64_t to,
                                               std::optional<std::string_view> block_sep = std::nullopt,
                                               std::optional<std::string_view> leaf_text = std::nullopt) const;

  // Content checks.
  Result<ContentMatch, ContentMatchError> content_match_at(std::size_t index) const;
  Result<bool, ContentMatchError> can_replace(std::size_t from, std::size_t to, const Fragment* replacement = nullptr,
                                              std::size_t start = 0,
                                              std::size_t end = std::numeric_limits<std::size_t>::max()) const;
  bool can_replace_with(std::size_t from, std::size_t to, NodeType type) const;
  bool can_append(const Node& other) const;
  // The schema's content rule for this node alone (its children answer for
  // themselves): an element's children are of the types, in the order and
  // with the marks its type takes. check() asks it of every node of a tree,
  // and a step of every node it brings in whole, so that the two agree: a
  // node read under a name the schema does not declare is of type 0 to
  // both. Attributes are no part of it.
  bool content_valid() const { return is_text() || node_type().valid_content(content()); }
  Result<Unit, std::string> check() const;

  // Positions, slices and replacing (resolved_pos.h, replace.h).
  Result<ResolvedPos, ResolveErr> resolve(uint64_t pos) const;
  Result<Slice, ResolveErr> slice(uint64_t from, uint64_t to = kToEnd, bool include_parents = false) const;
  Result<Node, ReplaceError> replace(uint64_t from, uint64_t to, const Slice& slice) const;
  // The same two from positions already resolved in this node, `from` not
  // after `to` (a step that slices and replaces one range resolves it once).
  Result<Slice, ResolveErr> slice(const ResolvedPos& from, const ResolvedPos& to) const;
  Result<Node, ReplaceError> replace(const ResolvedPos& from, const ResolvedPos& to, const Slice& slice) const;

 private:
  friend struct detail::FragOps;
  friend struct NodeAccess;
  explicit Node(const detail::RepHead* adopted) noexcept : rep_(adopted) {}
  // The slice between two resolved positions, cut at `depth`.
  static Result<Slice, ResolveErr> slice_resolved(const ResolvedPos& from, const ResolvedPos& to,
                                                  std::size_t depth);
  // Where the optional fields (name of a text node, marks, attributes) start.
  const char* tail() const noexcept;
  // text_node_filled: the node with its text not yet written, and the
  // index made once it is.
  static Node text_node_open(Name type_name, NodeType type, json::Value attrs, MarkSet marks, uint64_t bytes,
                             uint64_t units, unsigned width, char*& out);
  void text_filled() noexcept;
  uint32_t own_json_nesting() const noexcept;
  detail::RepHandle rep_;
};
static_assert(sizeof(Node) == sizeof(void*));

// A node with its size (Node::node_size) in the current type context.
struct SizedNode {
  Node node;
  uint64_t size;
};

// The one rule for joining adjacent text: two text nodes with equal marks
// become one text node (Node::new_text_node) of the first's marks. Every
// fragment the model builds joins such neighbours where it joins text
// (Fragment::from_array, append, splice, the replace algorithm), and a
// block's join fact (detail/frag_tree.h) and any shortcut that needs to
// know whether text will join ask this.
inline bool joinable(const Node& a, const Node& b) {
  return a.is_text() && b.is_text() && a.marks() == b.marks();
}

}  // namespace fw::model

// Fragment is complete from here on (fragment.h includes this header only
// after its class), and so is the node layout the inline members below read.
#include "model/fragment.h"
#include "model/detail/node_rep.h"

namespace fw::model {

inline NodeType Node::node_type() const noexcept {
  const uint32_t t = rep_->bits >> detail::kRepTypeShift;
  return NodeType{t == detail::kNoTypeIndex ? static_cast<std::size_t>(-1) : std::size_t{t}};
}
inline const Fragment& Node::content() const noexcept {
  return is_text() ? detail::kNoContent : static_cast<const detail::ElemHead*>(rep_.get())->content;
}
inline std::size_t Node::child_count() const noexcept { return content().child_count(); }
inline Node Node::with_content(Fragment content) const {
  return content.same_object(this->content()) ? *this : copy(std::move(content));
}
inline bool Node::element_is_leaf() const { return node_type().flags() & kTypeLeaf; }
inline bool Node::element_is_inline() const { return node_type().flags() & kTypeInline; }
inline uint64_t Node::element_size(bool leaf, const Fragment& content) { return leaf ? 1 : content.size() + 2; }
inline uint64_t Node::element_node_size() const { return element_size(element_is_leaf(), content()); }
inline const Text& Node::text_value() const noexcept {
  return is_text() ? static_cast<const detail::TextHead*>(rep_.get())->self : detail::kNoText;
}
inline void Node::prefetch_inside() const noexcept {
  if (is_text())
    __builtin_prefetch(reinterpret_cast<const char*>(rep_.get()) + 64);
  else
    content().prefetch();
}
inline unsigned Node::text_width() const noexcept {
  return is_text() ? detail::text_width(rep_.get()) : content().text_width();
}
inline const char* Node::tail() const noexcept { return detail::node_tail(rep_.get()); }
inline const Name& Node::name() const noexcept {
  if (!is_text()) return static_cast<const detail::ElemHead*>(rep_.get())->name;
  if (!(rep_->bits & detail::kRepHasName)) return Name::text();
  return *std::launder(reinterpret_cast<const Name*>(tail()));
}
inline const MarkSet& Node::marks() const noexcept {
  if (!(rep_->bits & detail::kRepHasMarks)) return detail::kNoMarks;
  const char* p = tail() + detail::marks_field_offset(rep_->bits);
  return *std::launder(reinterpret_cast<const MarkSet*>(p));
}
inline const json::Value& Node::attrs() const noexcept {
  const uint32_t b = rep_->bits;
  if (!(b & detail::kRepAttrsStored))
    return (b & detail::kRepAttrsEmpty) ? detail::empty_object_value() : detail::null_value();
  const char* p = tail() + detail::attrs_field_offset(b);
  return *std::launder(reinterpret_cast<const json::Value*>(p));
}
inline uint32_t Node::height() const noexcept {
  if (is_text()) return 1;
  const uint32_t h = content().max_height() + 1;
  return h < detail::kSaturated16 ? h : detail::kSaturated16;
}
inline uint32_t Node::json_nesting() const noexcept {
  const uint32_t code = (rep_->bits >> detail::kRepOwnNestingShift) & 3;
  const uint32_t own = code < 3 ? code + 1 : own_json_nesting();
  if (is_text() || content().empty()) return own;
  uint32_t inner = content().max_json_nesting() + 2;
  if (inner > detail::kSaturated16) inner = detail::kSaturated16;
  return own > inner ? own : inner;
}

template <class OnLevel>
const Node* Node::descend_to(uint64_t pos, OnLevel&& on_level) const {
  const Node* node = this;
  for (;;) {
    if (node->is_text()) return nullptr;
    auto found = node->content().find_index(pos);
    if (!found.ok()) return nullptr;
    const auto [index, offset] = *found;
    const Node* child = node->content().maybe_child(index);
    if (!child) return nullptr;
    on_level(*node, index);
    if (offset == pos || child->is_text()) return child;
    pos -= offset + 1;
    node = child;
  }
}

// One level of the way down to an edit: the content there, the index of
// the child taken in it, and the element whose content it is (none at the
// top of a bare fragment).
struct RebuildLevel {
  const Fragment* content;
  std::size_t index;
  const Node* holder;
};

// The content at the top of a way down, rebuilt around `changed`, the new
// child at its bottom; at(d) gives level d (outermost first, d < n, n > 0).
// Only the level right above the change compares it with the child it
// replaces; the levels above that tell by identity whether their child
// changed. So an edit that keeps every size on its path (a markup change)
// costs O(depth · log n), not a comparison of the changed path at every
// level.
template <class LevelAt>
Result<Fragment, IndexError> rebuild_content(std::size_t n, Node changed, LevelAt&& at) {
  RebuildLevel level = at(n - 1);
  FW_TRY(Fragment content, level.content->replace_child(level.index, std::move(changed)));
  for (std::size_t d = n - 1; d-- > 0;) {
    Node child = level.holder->with_content(std::move(content));
    level = at(d);
    FW_TRY(content, level.content->replace_rebuilt_child(level.index, std::move(child)));
  }
  return content;
}

// The tree rebuilt around `changed` as rebuild_content rebuilds it, the
// new child at the bottom of the first `n` of `levels` (outermost first,
// each with the `node` and the `index` of the child taken in it).
template <class Levels>
Result<Node, IndexError> rebuild_upward(const Levels& levels, std::size_t n, Node changed) {
  if (n == 0) return changed;
  auto at = [&](std::size_t d) { return RebuildLevel{&levels[d].node.content(), levels[d].index, &levels[d].node}; };
  FW_TRY(Fragment content, rebuild_content(n, std::move(changed), at));
  return levels[0].node.with_content(std::move(content));
}

}  // namespace fw::model
