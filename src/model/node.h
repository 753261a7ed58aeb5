// Nodes and fragments: the document tree.
//
// A Node is a cheap handle on an immutable, reference-counted node value;
// copying a node (or a whole document) is O(1), and every operation that
// builds a new tree shares the subtrees it does not touch. A Fragment is the
// same for an ordered list of children, with its total size and each child's
// offset cached at construction (offsets make find_index a binary search).
//
// Element sizes come from the type context (Node::node_size), so nodes do not
// cache their own size; a fragment caches the sizes its children had when it
// was built. Height and JSON nesting (limits.h) are known in O(1) from a
// node and its content.
//
// Memory layout (a document holds many small nodes, so they are packed):
// - A node is one allocation: a head (reference count, flags, type index),
//   then for an element its name and content, for a text node its lengths
//   and bytes; marks and attributes follow only when there are any (null
//   and {} attributes are flags).
// - A fragment is a tree of blocks of up to 64 entries with cumulative
//   sizes: a leaf block holds nodes, a block above holds blocks one level
//   lower. Small fragments are one leaf; changing one child of a wide one
//   copies one block per level.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "model/errors.h"
#include "model/limits.h"
#include "model/marks.h"
#include "model/name.h"
#include "model/schema.h"
#include "model/text.h"
#include "util/result.h"

namespace fw::model {

class Node;
class Slice;
class ResolvedPos;

inline constexpr uint64_t kToEnd = std::numeric_limits<uint64_t>::max();

// The payload of a text node.
struct TextNode {
  MarkSet marks;
  Text text;
};

namespace detail {
struct FragNode;
class FragBuilder;
class FragCursor;
struct FragOps;
void destroy_frag(const FragNode* f) noexcept;
// References to fragment blocks (defined below, with the block).
struct FragRefs {
  static inline void retain(const FragNode* f) noexcept;
  static inline void release(const FragNode* f) noexcept;
};
}  // namespace detail

class Fragment {
 public:
  class const_iterator;

  Fragment() noexcept = default;  // the empty fragment

  // Runs of joinable text nodes (equal marks) merged into one.
  static Fragment from_array(std::vector<Node> nodes);
  // The nodes as given, nothing merged.
  static Fragment from(std::vector<Node> nodes);
  static Fragment from(Node node);

  uint64_t size() const noexcept;
  std::size_t child_count() const noexcept;
  bool empty() const noexcept { return !root_; }  // no children
  // i < child_count().
  const Node& child(std::size_t i) const noexcept;
  // nullptr when i >= child_count().
  const Node* maybe_child(std::size_t i) const noexcept;
  const Node* first_child() const noexcept { return maybe_child(0); }
  const Node* last_child() const noexcept;
  // Offset of child i's start (i <= child_count(); larger i gives size()).
  uint64_t child_start(std::size_t i) const noexcept;
  // Offset just past child i (i < child_count(); larger i gives size()).
  uint64_t child_end(std::size_t i) const noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  std::vector<Node> to_vector() const;

  // (child index, offset of its start): a boundary gives the child after it,
  // a position strictly inside child i gives (i, start) or with prefer_end
  // (i + 1, end).
  Result<std::pair<std::size_t, uint64_t>, IndexError> find_index(uint64_t pos, bool prefer_end = false) const;

  // f(const Node& child, uint64_t offset, std::size_t index)
  template <class F>
  void for_each(F&& f) const;

  // Depth-first walk of every descendant overlapping from..to;
  // f(const Node& node, uint64_t pos, const Node* parent, std::size_t index)
  // returns whether to descend into the node. Iterative.
  template <class F>
  void nodes_between(uint64_t from, uint64_t to, F&& f, uint64_t node_start = 0,
                     const Node* parent = nullptr) const;

  // First position where the two differ (UTF-16 units, whole characters).
  std::optional<uint64_t> find_diff_start(const Fragment& other, uint64_t pos = 0) const;
  std::optional<std::pair<uint64_t, uint64_t>> find_diff_end(const Fragment& other, uint64_t pos_a,
                                                             uint64_t pos_b) const;

  // Children pairwise equal (Node ==), then equal cached sizes.
  friend bool operator==(const Fragment& a, const Fragment& b);

  // The content between two positions, cutting partly covered children;
  // *this itself when the range covers everything.
  Result<Fragment, SplitError> cut(uint64_t from, uint64_t to = kToEnd) const;
  // Children from .. to-1 uncut; requires from <= to <= child_count()
  // (else OutOfBounds carrying the bad index).
  Result<Fragment, IndexError> cut_by_index(std::size_t from, std::size_t to) const;
  // Joins equal-mark text at the seam; an empty side gives the other itself.
  Fragment append(const Fragment& other) const;
  // *this itself when the child already equals `node`; index must be below
  // child_count() (else OutOfBounds carrying the index).
  Result<Fragment, IndexError> replace_child(std::size_t index, Node node) const;
  Fragment add_to_start(Node node) const;
  Fragment add_to_end(Node node) const;

  // Text of the descendants between from and to (see Node::text_between);
  // `separated` is the walk's starting state.
  Result<std::string, SplitError> text_between(uint64_t from, uint64_t to, std::optional<std::string_view> block_sep,
                                               std::optional<std::string_view> leaf_text, bool separated) const;

  // Node levels of the tallest child (0 when empty).
  uint32_t max_height() const noexcept;
  // JSON nesting of the most deeply nested child (0 when empty).
  uint32_t max_json_nesting() const noexcept;

  // Whether both share one list (or are both empty).
  bool same_object(const Fragment& other) const noexcept { return root_ == other.root_; }

 private:
  friend class detail::FragBuilder;
  friend class detail::FragCursor;
  friend struct detail::FragOps;
  friend class Node;
  explicit Fragment(const detail::FragNode* adopted) noexcept : root_(adopted) {}
  struct PosLoc {
    std::size_t index;
    uint64_t start;
    uint64_t end;
  };
  // The first child whose end reaches pos (0 < pos <= size()).
  PosLoc locate_pos(uint64_t pos) const;
  // The first child that ends after pos (child_count() when none does).
  std::size_t first_ending_after(uint64_t pos) const noexcept;
  detail::Handle<detail::FragNode, detail::FragRefs> root_;
};
static_assert(sizeof(Fragment) == sizeof(void*));

class Node {
 public:
  // An element with an empty type name, type 0, null attributes, no marks
  // and no content (what create_node gives outside a type context).
  Node() noexcept;
  // Copies share the node; a moved-from node may only be assigned to or
  // destroyed.

  // Raw constructors: nothing is looked up or checked. A Name shares its
  // string with every node made from it (see name.h).
  static Node element(std::string type_name, NodeType type, json::Value attrs, MarkSet marks, Fragment content);
  static Node element(Name type_name, NodeType type, json::Value attrs, MarkSet marks, Fragment content);
  static Node text_node(std::string type_name, NodeType type, json::Value attrs, MarkSet marks, Text text);
  static Node text_node(Name type_name, NodeType type, json::Value attrs, MarkSet marks, Text text);

  // --- schema side --- text nodes of the schema's text type: type name
  // "text", null attributes.
  static Node text(std::string s);                 // no marks
  static Node from(TextNode payload);              // the payload's marks and text
  static Node new_text_node(TextNode payload) { return from(std::move(payload)); }
  // The type flagged as line-break replacement, if any.
  static std::optional<NodeType> find_linebreak_replacement_type();

  // Fields.
  const std::string& type_name() const noexcept { return name().str(); }
  const Name& name() const noexcept;
  NodeType node_type() const noexcept;
  const json::Value& attrs() const noexcept;
  const MarkSet& marks() const noexcept;
  bool is_text() const noexcept { return rep_->bits & detail::kRepText; }
  bool is_element() const noexcept { return !is_text(); }
  // An element's content (the empty fragment for a text node).
  const Fragment& content() const noexcept;
  // A text node's text (empty for an element).
  const Text& text_value() const noexcept;
  std::optional<TextNode> text_node() const;
  std::size_t child_count() const noexcept { return content().child_count(); }

  // Sizes and kinds. Text nodes are answered here; elements by the schema.
  uint64_t node_size() const { return is_text() ? text_value().utf16_len() : element_node_size(); }
  bool is_leaf() const { return is_text() || element_is_leaf(); }
  bool is_inline() const { return is_text() || element_is_inline(); }
  // --- schema side --- the element answers (1 / true / false without a store).
  uint64_t element_node_size() const;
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

  // Cutting and searching.
  Result<Node, SplitError> cut(uint64_t from, uint64_t to = kToEnd) const;
  std::optional<Node> node_at(uint64_t pos) const;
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
  Result<Unit, std::string> check() const;

  // Positions, slices and replacing (resolved_pos.h, replace.h).
  Result<ResolvedPos, ResolveErr> resolve(uint64_t pos) const;
  Result<Slice, ResolveErr> slice(uint64_t from, uint64_t to = kToEnd, bool include_parents = false) const;
  Result<Node, ReplaceError> replace(uint64_t from, uint64_t to, const Slice& slice) const;

 private:
  friend struct detail::FragOps;
  friend struct NodeAccess;
  explicit Node(const detail::RepHead* adopted) noexcept : rep_(adopted) {}
  // Where the optional fields (name of a text node, marks, attributes) start.
  const char* tail() const noexcept;
  uint32_t own_json_nesting() const noexcept;
  detail::RepHandle rep_;
};
static_assert(sizeof(Node) == sizeof(void*));

namespace detail {

// An element's head; marks (if any) and then attributes (if stored) follow.
struct ElemHead : RepHead {
  Name name;
  Fragment content;
};
static_assert(sizeof(ElemHead) == 24);

inline constexpr uint32_t kNoTypeIndex = 0xFFFFFF;  // an index too large for the head
inline constexpr uint32_t kSaturated16 = 0xFFFF;

// The empty values handed out by reference for absent fields.
inline constinit const Fragment kNoContent;
inline constinit const MarkSet kNoMarks;
inline constinit const Text kNoText;
const json::Value& null_value() noexcept;
const json::Value& empty_object_value() noexcept;

// Fragment blocks: at most this many entries each.
inline constexpr std::size_t kFanout = 64;

// A block of a fragment's tree, and the root of a fragment. Followed by its
// entries (Node[n] in a leaf, const FragNode*[n] above), the cumulative sizes
// (uint32_t[n], or uint64_t[n] when `wide`) and, above the leaves, the
// cumulative child counts (same width).
struct FragNode {
  mutable std::atomic<uint32_t> rc;
  uint8_t height;        // 1: a leaf; above: its entries are blocks of height - 1
  uint8_t wide;          // 64-bit sizes and counts
  uint16_t n;            // entries, 1 .. kFanout
  uint16_t max_height;   // node levels of the tallest node below (saturated)
  uint16_t max_nesting;  // JSON nesting of the most nested node below (saturated)
  uint8_t has_text = 0;   // a text node somewhere among the children below
  uint8_t unused[3] = {};

  const Node* nodes() const noexcept { return std::launder(reinterpret_cast<const Node*>(this + 1)); }
  const FragNode* const* kids() const noexcept {
    return std::launder(reinterpret_cast<const FragNode* const*>(this + 1));
  }
  const char* ends_at() const noexcept { return reinterpret_cast<const char*>(this + 1) + 8 * std::size_t{n}; }
  const char* counts_at() const noexcept { return ends_at() + (wide ? 8 : 4) * std::size_t{n}; }
  // Sum of the sizes of entries 0 ..= k.
  uint64_t end(std::size_t k) const noexcept {
    return wide ? reinterpret_cast<const uint64_t*>(ends_at())[k] : reinterpret_cast<const uint32_t*>(ends_at())[k];
  }
  uint64_t start(std::size_t k) const noexcept { return k == 0 ? 0 : end(k - 1); }
  // Children below entries 0 ..= k (above the leaves).
  uint64_t count_end(std::size_t k) const noexcept {
    return wide ? reinterpret_cast<const uint64_t*>(counts_at())[k]
                : reinterpret_cast<const uint32_t*>(counts_at())[k];
  }
  uint64_t count_start(std::size_t k) const noexcept { return k == 0 ? 0 : count_end(k - 1); }
  uint64_t size() const noexcept { return end(n - 1); }
  std::size_t count() const noexcept { return height == 1 ? n : static_cast<std::size_t>(count_end(n - 1)); }
};
static_assert(sizeof(FragNode) == 16);

inline void FragRefs::retain(const FragNode* f) noexcept { rc_inc(f->rc); }
inline void FragRefs::release(const FragNode* f) noexcept {
  if (rc_dec(f->rc)) destroy_frag(f);
}

// Above the leaves: the entry holding child i (i < count()).
inline std::size_t entry_for_index(const FragNode* t, uint64_t i) noexcept {
  std::size_t lo = 0, hi = t->n - 1u;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (t->count_end(mid) > i) hi = mid; else lo = mid + 1;
  }
  return lo;
}

struct LeafLoc {
  const FragNode* leaf;
  std::size_t k;      // entry in the leaf
  uint64_t base;      // offset of the leaf's first child
  std::size_t first;  // index of the leaf's first child
};
// The leaf entry of child i (i < root->count()).
inline LeafLoc locate_index(const FragNode* t, std::size_t i) noexcept {
  uint64_t base = 0;
  std::size_t first = 0;
  while (t->height > 1) {
    const std::size_t k = entry_for_index(t, i - first);
    base += t->start(k);
    first += static_cast<std::size_t>(t->count_start(k));
    t = t->kids()[k];
  }
  return LeafLoc{t, i - first, base, first};
}

// Sequential access to a fragment's children with their offsets. Borrows
// the fragment, which must outlive it.
class FragCursor {
 public:
  FragCursor() = default;
  // At child i (at the end when i >= child_count()).
  FragCursor(const Fragment& f, std::size_t i) : root_(f.root_.get()), i_(i), count_(f.child_count()) {
    if (i_ < count_) seek();
  }
  bool done() const noexcept { return i_ >= count_; }
  std::size_t index() const noexcept { return i_; }
  const Node& node() const noexcept { return leaf_->nodes()[k_]; }
  const Node* node_ptr() const noexcept { return leaf_->nodes() + k_; }
  uint64_t start() const noexcept { return base_ + leaf_->start(k_); }
  uint64_t end() const noexcept { return base_ + leaf_->end(k_); }
  void next() noexcept {
    ++i_;
    if (++k_ == leaf_->n && i_ < count_) seek();
  }

 private:
  void seek() noexcept {
    const LeafLoc l = locate_index(root_, i_);
    leaf_ = l.leaf;
    k_ = l.k;
    base_ = l.base;
  }
  const FragNode* root_ = nullptr;
  const FragNode* leaf_ = nullptr;
  std::size_t k_ = 0;
  std::size_t i_ = 0;
  std::size_t count_ = 0;
  uint64_t base_ = 0;
};

}  // namespace detail

// ---- inline definitions ----

class Fragment::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Node;
  using difference_type = std::ptrdiff_t;
  using pointer = const Node*;
  using reference = const Node&;
  const_iterator() = default;
  const_iterator(const Fragment& f, std::size_t i) : c_(f, i) {}
  const Node& operator*() const noexcept { return c_.node(); }
  const Node* operator->() const noexcept { return c_.node_ptr(); }
  const_iterator& operator++() noexcept {
    c_.next();
    return *this;
  }
  const_iterator operator++(int) noexcept {
    auto t = *this;
    ++*this;
    return t;
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
    return a.c_.index() == b.c_.index();
  }

 private:
  detail::FragCursor c_;
};

inline uint64_t Fragment::size() const noexcept { return root_ ? root_->size() : 0; }
inline std::size_t Fragment::child_count() const noexcept { return root_ ? root_->count() : 0; }
inline const Node& Fragment::child(std::size_t i) const noexcept {
  if (root_->height == 1) return root_->nodes()[i];
  const auto l = detail::locate_index(root_.get(), i);
  return l.leaf->nodes()[l.k];
}
inline const Node* Fragment::maybe_child(std::size_t i) const noexcept {
  return i < child_count() ? &child(i) : nullptr;
}
inline const Node* Fragment::last_child() const noexcept { return root_ ? &child(child_count() - 1) : nullptr; }
inline uint64_t Fragment::child_start(std::size_t i) const noexcept {
  if (i == 0) return 0;
  if (i >= child_count()) return size();
  if (root_->height == 1) return root_->end(i - 1);
  const auto l = detail::locate_index(root_.get(), i);
  return l.base + l.leaf->start(l.k);
}
inline uint64_t Fragment::child_end(std::size_t i) const noexcept {
  if (i >= child_count()) return size();
  if (root_->height == 1) return root_->end(i);
  const auto l = detail::locate_index(root_.get(), i);
  return l.base + l.leaf->end(l.k);
}
inline Fragment::const_iterator Fragment::begin() const noexcept { return const_iterator(*this, 0); }
inline Fragment::const_iterator Fragment::end() const noexcept { return const_iterator(*this, child_count()); }
inline uint32_t Fragment::max_height() const noexcept { return root_ ? root_->max_height : 0; }
inline uint32_t Fragment::max_json_nesting() const noexcept { return root_ ? root_->max_nesting : 0; }

template <class F>
void Fragment::for_each(F&& f) const {
  for (detail::FragCursor c(*this, 0); !c.done(); c.next()) f(c.node(), c.start(), c.index());
}

template <class F>
void Fragment::nodes_between(uint64_t from, uint64_t to, F&& f, uint64_t node_start, const Node* parent) const {
  // An explicit stack instead of recursion: one frame per open level. Each
  // level starts at the first child that ends after `from`.
  struct Frame {
    detail::FragCursor cur;
    uint64_t from, to, node_start;
    const Node* parent;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{detail::FragCursor(*this, first_ending_after(from)), from, to, node_start, parent});
  while (!stack.empty()) {
    Frame& fr = stack.back();
    if (fr.cur.done()) {
      stack.pop_back();
      continue;
    }
    const uint64_t start = fr.cur.start();
    const uint64_t end = fr.cur.end();
    if (start >= fr.to) {
      stack.pop_back();
      continue;
    }
    const Node& child = fr.cur.node();
    const std::size_t i = fr.cur.index();
    fr.cur.next();
    if (end <= fr.from) continue;
    if (f(child, fr.node_start + start, fr.parent, i) && child.is_element()) {
      const Fragment& inner = child.content();
      const uint64_t csize = inner.size();
      const uint64_t nf = fr.from > start + 1 ? fr.from - start - 1 : 0;
      const uint64_t nt0 = fr.to > start + 1 ? fr.to - start - 1 : 0;
      const uint64_t nt = nt0 < csize ? nt0 : csize;
      const uint64_t ns = fr.node_start + start + 1;
      stack.push_back(Frame{detail::FragCursor(inner, inner.first_ending_after(nf)), nf, nt, ns, &child});
      // `fr` is not used after this
    }
  }
}

inline NodeType Node::node_type() const noexcept {
  const uint32_t t = rep_->bits >> 8;
  return NodeType{t == detail::kNoTypeIndex ? static_cast<std::size_t>(-1) : std::size_t{t}};
}
inline const Fragment& Node::content() const noexcept {
  return is_text() ? detail::kNoContent : static_cast<const detail::ElemHead*>(rep_.get())->content;
}
inline const Text& Node::text_value() const noexcept {
  return is_text() ? static_cast<const detail::TextHead*>(rep_.get())->self : detail::kNoText;
}
inline const char* Node::tail() const noexcept {
  const char* const base = reinterpret_cast<const char*>(rep_.get());
  if (!is_text()) return base + sizeof(detail::ElemHead);
  const std::size_t end =
      static_cast<std::size_t>(detail::text_data(rep_.get()) - base + detail::text_bytes(rep_.get()));
  return base + ((end + 7) & ~std::size_t{7});
}
inline const Name& Node::name() const noexcept {
  if (!is_text()) return static_cast<const detail::ElemHead*>(rep_.get())->name;
  if (!(rep_->bits & detail::kRepHasName)) return Name::text();
  return *std::launder(reinterpret_cast<const Name*>(tail()));
}
inline const MarkSet& Node::marks() const noexcept {
  if (!(rep_->bits & detail::kRepHasMarks)) return detail::kNoMarks;
  const char* p = tail() + ((rep_->bits & detail::kRepHasName) ? 8 : 0);
  return *std::launder(reinterpret_cast<const MarkSet*>(p));
}
inline const json::Value& Node::attrs() const noexcept {
  const uint32_t b = rep_->bits;
  if (!(b & detail::kRepAttrsStored))
    return (b & detail::kRepAttrsEmpty) ? detail::empty_object_value() : detail::null_value();
  const char* p = tail() + ((b & detail::kRepHasName) ? 8 : 0) + ((b & detail::kRepHasMarks) ? 8 : 0);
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

}  // namespace fw::model

namespace fw::dyn {
using DynamicNode = model::Node;
}  // namespace fw::dyn
