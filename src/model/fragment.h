// Fragments: the ordered children of an element.
//
// A Fragment is a cheap handle on an immutable, reference-counted list of
// nodes; copying one is O(1), and every operation that builds a new list
// shares the parts it does not touch. Invariants:
// - The empty fragment holds no block; every block holds at least one
//   entry.
// - The total size and every child's offset are cached when the fragment is
//   built, from the sizes the children had in the type context of that
//   moment (offsets make find_index a binary search). Node levels and JSON
//   nesting of the tallest / most nested child are cached too (limits.h).
// - Positions count UTF-16 code units inside text and one unit per element
//   boundary, as Node::node_size does.
//
// The list is a balanced tree of blocks of up to 64 entries
// (detail/frag_tree.h): small fragments are one block, and changing one child
// of a wide fragment copies one block per level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/detail/handle.h"
#include "model/errors.h"
#include "model/limits.h"
#include "model/text.h"
#include "util/result.h"

namespace fw::model {

class Node;
struct SizedNode;

namespace detail {
struct FragNode;
class FragBuilder;
class FragCursor;
struct FragOps;
struct RunAccess;
// References to fragment blocks (defined with the block, detail/frag_tree.h).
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
  // Moves the n children out of `children`, with the sizes given (those
  // they have in the current type context): for readers, which know them.
  static Fragment from_sized(SizedNode* children, std::size_t n);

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

  // (child index, offset of its start): a boundary gives the child after it,
  // a position strictly inside child i gives (i, start) or with prefer_end
  // (i + 1, end).
  Result<std::pair<std::size_t, uint64_t>, IndexError> find_index(uint64_t pos, bool prefer_end = false) const;

  // f(const Node& child, uint64_t offset, std::size_t index)
  template <class F>
  void for_each(F&& f) const;
  // f(const Node* children, std::size_t n) for each run of children held
  // together (a block of the tree), in order: for walks over every child
  // that look a few ahead.
  template <class F>
  void for_each_run(F&& f) const;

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
  // cut(0, from), then `insert`, then cut(to), equal-mark text joined at
  // the two seams as append joins it (from <= to <= size()). The same
  // result, but a text cut at an edge and joined at a seam is copied once,
  // not once per step: typing into a long text copies it once. Nothing put
  // in at a point inside a text leaves the fragment as it is. `reshaped`,
  // when given, is set to whether a text was cut or joined (made anew) or,
  // at a point (from == to), an empty text there dropped.
  Result<Fragment, SplitError> splice(uint64_t from, uint64_t to, const Fragment& insert,
                                      bool* reshaped = nullptr) const;
  // *this itself when the child already equals `node`; index must be below
  // child_count() (else OutOfBounds carrying the index).
  Result<Fragment, IndexError> replace_child(std::size_t index, Node node) const;
  // replace_child for the levels above an edit, where `node` is either the
  // child itself (nothing below changed) or a copy of it around content that
  // the level below found changed, so unequal to the child. Identity tells
  // the two apart and nothing is compared: an edit that keeps every size on
  // its path (a markup change) would otherwise compare the whole changed
  // path again at each level above it.
  Result<Fragment, IndexError> replace_rebuilt_child(std::size_t index, Node node) const;
  Fragment add_to_start(Node node) const;
  Fragment add_to_end(Node node) const;

  // Text of the descendants between from and to (see Node::text_between);
  // `separated` is the walk's starting state.
  Result<std::string, SplitError> text_between(uint64_t from, uint64_t to, std::optional<std::string_view> block_sep,
                                               std::optional<std::string_view> leaf_text, bool separated) const;

  // Whether any text anywhere below holds a line feed or a carriage return.
  // Kept with each block once asked (model/child_run.h), so asking again
  // after an edit costs the blocks the edit made.
  bool holds_newlines() const;

  // Node levels of the tallest child (0 when empty).
  uint32_t max_height() const noexcept;
  // JSON nesting of the most deeply nested child (0 when empty).
  uint32_t max_json_nesting() const noexcept;
  // The width (utf8::kWidth*) of the widest text anywhere below (0 when
  // there is none).
  unsigned text_width() const noexcept;
  // Whether a text node named other than "text" lies anywhere below.
  bool holds_keyed_text() const noexcept;
  // Whether a text node of no characters lies anywhere below.
  bool holds_empty_text() const noexcept;

  // Whether both share one list (or are both empty).
  bool same_object(const Fragment& other) const noexcept { return root_ == other.root_; }
  // Asks the cache for the first block without reading it.
  void prefetch() const noexcept { __builtin_prefetch(root_.get()); }

 private:
  friend class detail::FragBuilder;
  friend class detail::FragCursor;
  friend struct detail::FragOps;
  friend struct detail::RunAccess;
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

}  // namespace fw::model

// Node is complete from here on (node.h includes this header only after its
// class), and so is the block layout the inline members below read.
#include "model/node.h"
#include "model/detail/frag_tree.h"

namespace fw::model {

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
inline unsigned Fragment::text_width() const noexcept {
  return root_ ? root_->text_bits.max_width() : 0;
}
inline bool Fragment::holds_keyed_text() const noexcept { return root_ && root_->text_bits.keyed_text(); }
inline bool Fragment::holds_empty_text() const noexcept { return root_ && root_->text_bits.empty_text(); }

template <class F>
void Fragment::for_each(F&& f) const {
  for (detail::FragCursor c(*this, 0); !c.done(); c.next()) f(c.node(), c.start(), c.index());
}

template <class F>
void Fragment::for_each_run(F&& f) const {
  const detail::FragNode* t = root_.get();
  if (!t) return;
  if (t->height == 1) {
    f(t->nodes(), std::size_t{t->n});
    return;
  }
  // Down the left edge, then leaf by leaf; one frame per level above the
  // leaves. The tree is a few levels high however wide the fragment, so the
  // frames sit on the stack; the builder's joins do not promise a bound,
  // though, so a taller tree gets them from the heap.
  struct Frame {
    const detail::FragNode* block;
    std::size_t k;
  };
  Frame near[8];
  std::vector<Frame> far;
  Frame* stack = near;
  if (t->height - 1u > std::size(near)) {
    far.resize(t->height - 1u);
    stack = far.data();
  }
  std::size_t depth = 0;
  stack[depth++] = Frame{t, 0};
  while (depth > 0) {
    Frame& fr = stack[depth - 1];
    if (fr.k == fr.block->n) {
      --depth;
      continue;
    }
    const detail::FragNode* kid = fr.block->kids()[fr.k++];
    if (kid->height == 1)
      f(kid->nodes(), std::size_t{kid->n});
    else
      stack[depth++] = Frame{kid, 0};
  }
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

}  // namespace fw::model
