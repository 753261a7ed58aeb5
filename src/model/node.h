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
// was built. Nodes also cache their height and the nesting of their JSON form
// (see limits.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "model/errors.h"
#include "model/limits.h"
#include "model/marks.h"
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
struct NodeRep;
struct FragRep;
class FragBuilder;
}  // namespace detail

class Fragment {
 public:
  class const_iterator;

  Fragment() = default;  // the empty fragment
  // Runs of joinable text nodes (equal marks) merged into one.
  static Fragment from_array(std::vector<Node> nodes);
  // The nodes as given, nothing merged.
  static Fragment from(std::vector<Node> nodes);
  static Fragment from(Node node);

  uint64_t size() const;
  std::size_t child_count() const;
  bool empty() const { return !rep_; }  // no children
  // i < child_count().
  const Node& child(std::size_t i) const;
  // nullptr when i >= child_count().
  const Node* maybe_child(std::size_t i) const;
  const Node* first_child() const { return maybe_child(0); }
  const Node* last_child() const;
  // Offset of child i's start (i <= child_count(); larger i gives size()).
  uint64_t child_start(std::size_t i) const;
  // Offset just past child i (i < child_count(); larger i gives size()).
  uint64_t child_end(std::size_t i) const;
  const_iterator begin() const;
  const_iterator end() const;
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
  uint32_t max_height() const;
  // JSON nesting of the most deeply nested child (0 when empty).
  uint32_t max_json_nesting() const;

  // Whether both share one list (or are both empty).
  bool same_object(const Fragment& other) const { return rep_ == other.rep_; }

 private:
  friend struct detail::FragRep;
  friend class detail::FragBuilder;
  friend class Node;
  explicit Fragment(std::shared_ptr<const detail::FragRep> rep) : rep_(std::move(rep)) {}
  struct PosLoc {
    std::size_t index;
    uint64_t start;
    uint64_t end;
  };
  // The first child whose end reaches pos (0 < pos <= size()).
  PosLoc locate_pos(uint64_t pos) const;
  std::shared_ptr<const detail::FragRep> rep_;
};

class Node {
 public:
  // An element with an empty type name, type 0, null attributes, no marks
  // and no content (what create_node gives outside a type context).
  Node();

  // Raw constructors: nothing is looked up or checked.
  static Node element(std::string type_name, NodeType type, json::Value attrs, MarkSet marks, Fragment content);
  static Node text_node(std::string type_name, NodeType type, json::Value attrs, MarkSet marks, Text text);

  // --- schema side --- text nodes of the schema's text type: type name
  // "text", null attributes.
  static Node text(std::string s);                 // no marks
  static Node from(TextNode payload);              // the payload's marks and text
  static Node new_text_node(TextNode payload) { return from(std::move(payload)); }
  // The type flagged as line-break replacement, if any.
  static std::optional<NodeType> find_linebreak_replacement_type();

  // Fields.
  const std::string& type_name() const;
  NodeType node_type() const;
  const json::Value& attrs() const;
  const MarkSet& marks() const;
  bool is_text() const;
  bool is_element() const { return !is_text(); }
  // An element's content (the empty fragment for a text node).
  const Fragment& content() const;
  // A text node's text (empty for an element).
  const Text& text_value() const;
  std::optional<TextNode> text_node() const;
  std::size_t child_count() const { return content().child_count(); }

  // Sizes and kinds. Text nodes are answered here; elements by the schema.
  uint64_t node_size() const { return is_text() ? text_value().utf16_len() : element_node_size(); }
  bool is_leaf() const { return is_text() || element_is_leaf(); }
  bool is_inline() const { return is_text() || element_is_inline(); }
  // --- schema side --- the element answers (1 / true / false without a store).
  uint64_t element_node_size() const;
  bool element_is_leaf() const;
  bool element_is_inline() const;

  // Node levels of this subtree (a leaf or an empty element is 1).
  uint32_t height() const;
  // Open arrays/objects of this node's JSON form as the full writer emits it.
  uint32_t json_nesting() const;
  // Whether a document like this can be written and read back.
  bool within_limits() const { return json_nesting() <= kMaxJsonNesting; }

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
  bool same_object(const Node& other) const { return rep_ == other.rep_; }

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
  friend struct detail::NodeRep;
  explicit Node(std::shared_ptr<const detail::NodeRep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const detail::NodeRep> rep_;
};

namespace detail {

struct NodeRep {
  std::string type_name;
  json::Value attrs;
  MarkSet marks;
  Fragment content;  // elements
  Text text;         // text nodes
  NodeType node_type;
  bool is_text = false;
  uint32_t height = 1;
  uint32_t own_json_nesting = 1;  // the node object with its attrs and marks
  uint32_t json_nesting = 1;      // ... and its content
};

struct FragEntry {
  Node node;
  uint64_t end;  // offset just past this child, from the start of its chunk
};

// Wide fragments keep their children in shared chunks, so that changing one
// child copies one chunk and the list of chunks, not every child.
inline constexpr std::size_t kChunkSize = 64;

struct Chunk {
  std::vector<FragEntry> entries;  // never empty
  uint32_t max_height = 0;
  uint32_t max_json_nesting = 0;
  uint64_t size() const { return entries.back().end; }
  ~Chunk();
};

struct ChunkSlot {
  std::shared_ptr<const Chunk> chunk;
  std::size_t first;  // index of the chunk's first child
  uint64_t start;     // offset of the chunk's first child
};

struct FragRep {
  // Exactly one of the two holds the children: `flat` for up to
  // kChunkSize children, `chunks` beyond.
  std::vector<FragEntry> flat;
  std::vector<ChunkSlot> chunks;
  std::size_t count = 0;
  uint64_t size = 0;
  uint32_t max_height = 0;
  uint32_t max_json_nesting = 0;

  struct Loc {
    const FragEntry* entry;
    const FragEntry* chunk_begin;
    uint64_t base;
  };
  // i < count.
  Loc locate(std::size_t i) const {
    if (chunks.empty()) return Loc{&flat[i], flat.data(), 0};
    std::size_t lo = 0, hi = chunks.size();  // last slot with first <= i
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (chunks[mid].first <= i) lo = mid; else hi = mid;
    }
    const ChunkSlot& s = chunks[lo];
    return Loc{&s.chunk->entries[i - s.first], s.chunk->entries.data(), s.start};
  }
  ~FragRep();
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
  explicit const_iterator(const detail::FragRep* rep) : rep_(rep) {
    if (!rep_) return;
    if (rep_->chunks.empty()) {
      p_ = rep_->flat.data();
      end_ = p_ + rep_->flat.size();
    } else {
      enter(0);
    }
  }
  const Node& operator*() const { return p_->node; }
  const Node* operator->() const { return &p_->node; }
  const_iterator& operator++() {
    if (++p_ == end_) {
      if (!rep_->chunks.empty() && chunk_ + 1 < rep_->chunks.size())
        enter(chunk_ + 1);
      else
        p_ = end_ = nullptr;
    }
    return *this;
  }
  const_iterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.p_ == b.p_; }

 private:
  void enter(std::size_t c) {
    chunk_ = c;
    const auto& es = rep_->chunks[c].chunk->entries;
    p_ = es.data();
    end_ = p_ + es.size();
  }
  const detail::FragRep* rep_ = nullptr;
  std::size_t chunk_ = 0;
  const detail::FragEntry* p_ = nullptr;
  const detail::FragEntry* end_ = nullptr;
};

inline uint64_t Fragment::size() const { return rep_ ? rep_->size : 0; }
inline std::size_t Fragment::child_count() const { return rep_ ? rep_->count : 0; }
inline const Node& Fragment::child(std::size_t i) const { return rep_->locate(i).entry->node; }
inline const Node* Fragment::maybe_child(std::size_t i) const {
  return i < child_count() ? &rep_->locate(i).entry->node : nullptr;
}
inline const Node* Fragment::last_child() const { return rep_ ? &child(rep_->count - 1) : nullptr; }
inline uint64_t Fragment::child_start(std::size_t i) const {
  if (i == 0) return 0;
  if (i >= child_count()) return size();
  const auto loc = rep_->locate(i);
  return loc.base + (loc.entry == loc.chunk_begin ? 0 : (loc.entry - 1)->end);
}
inline uint64_t Fragment::child_end(std::size_t i) const {
  if (i >= child_count()) return size();
  const auto loc = rep_->locate(i);
  return loc.base + loc.entry->end;
}
inline Fragment::const_iterator Fragment::begin() const { return const_iterator(rep_.get()); }
inline Fragment::const_iterator Fragment::end() const { return const_iterator(); }
inline uint32_t Fragment::max_height() const { return rep_ ? rep_->max_height : 0; }
inline uint32_t Fragment::max_json_nesting() const { return rep_ ? rep_->max_json_nesting : 0; }

template <class F>
void Fragment::for_each(F&& f) const {
  uint64_t start = 0;
  std::size_t i = 0;
  for (const Node& n : *this) {
    const uint64_t end = child_end(i);
    f(n, start, i);
    start = end;
    ++i;
  }
}

template <class F>
void Fragment::nodes_between(uint64_t from, uint64_t to, F&& f, uint64_t node_start, const Node* parent) const {
  // An explicit stack instead of recursion: one frame per open level.
  struct Frame {
    const Fragment* frag;
    std::size_t i;
    uint64_t from, to, node_start;
    const Node* parent;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{this, 0, from, to, node_start, parent});
  while (!stack.empty()) {
    Frame& fr = stack.back();
    if (fr.i >= fr.frag->child_count()) {
      stack.pop_back();
      continue;
    }
    const std::size_t i = fr.i++;
    const uint64_t start = fr.frag->child_start(i);
    const uint64_t end = fr.frag->child_end(i);
    if (start >= fr.to) {
      stack.pop_back();
      continue;
    }
    if (end <= fr.from) continue;
    const Node& child = fr.frag->child(i);
    if (f(child, fr.node_start + start, fr.parent, i) && child.is_element()) {
      const Fragment& inner = child.content();
      const uint64_t csize = inner.size();
      const uint64_t nf = fr.from > start + 1 ? fr.from - start - 1 : 0;
      const uint64_t nt0 = fr.to > start + 1 ? fr.to - start - 1 : 0;
      const uint64_t nt = nt0 < csize ? nt0 : csize;
      const uint64_t ns = fr.node_start + start + 1;
      stack.push_back(Frame{&inner, 0, nf, nt, ns, &child});  // `fr` is not used after this
    }
  }
}

inline const std::string& Node::type_name() const { return rep_->type_name; }
inline NodeType Node::node_type() const { return rep_->node_type; }
inline const json::Value& Node::attrs() const { return rep_->attrs; }
inline const MarkSet& Node::marks() const { return rep_->marks; }
inline bool Node::is_text() const { return rep_->is_text; }
inline const Fragment& Node::content() const { return rep_->content; }
inline const Text& Node::text_value() const { return rep_->text; }
inline uint32_t Node::height() const { return rep_->height; }
inline uint32_t Node::json_nesting() const { return rep_->json_nesting; }

}  // namespace fw::model

namespace fw::dyn {
using DynamicNode = model::Node;
}  // namespace fw::dyn
