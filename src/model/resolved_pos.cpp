/*
 * Resolves a document position into a path with one entry per depth: the node, the child index
 * where the position falls, and that child's absolute start. The other accessors derive
 * depth-relative boundaries from this path. ResolvedPos::resolve builds it by walking down from
 * the root with find_index. node_before, node_after and marks inspect the children around the
 * position inside the innermost parent. block_range picks the deepest ancestor that covers two
 * ordered positions and wraps them in a NodeRange.
 */
#include "model/resolved_pos.h"

namespace fw::model {

// Descends while the position lies strictly inside an element child. It stops on a child boundary
// or inside a text node. Example: a root holding a paragraph with text "ab" at pos 2 gives entries
// {root, 0, 0} and {paragraph, 0, 1}, parent_offset 1 and text_offset 1.
Result<ResolvedPos, ResolveErr> ResolvedPos::resolve(const Node& root, uint64_t pos) {
  // A text node has no content positions.
  if (root.is_text() || pos > root.content().size()) return err(ResolveErr::range(pos));
  ResolvedPos rp;
  rp.pos_ = pos;
  rp.path_.reserve(8);
  const Node* node = &root;
  uint64_t start = 0;
  uint64_t rel = pos;
  for (;;) {
    auto found = node->content().find_index(rel);
    if (!found.ok()) return err(ResolveErr::from_index(found.error()));
    const auto [index, offset] = *found;
    // Stores the child's start as an absolute position, so later accessors need no re-walk.
    rp.path_.push_back(Entry{*node, index, start + offset});
    if (rel == offset) break;
    const Node* child = node->content().maybe_child(index);
    if (!child) return err(ResolveErr::from_index(IndexError{rel}));
    if (child->is_text()) break;
    // The extra 1 steps over the child's opening token, so rel becomes relative to the child's
    // content.
    rel -= offset + 1;
    start += offset + 1;
    node = child;
  }
  rp.parent_offset_ = rel;
  return rp;
}

namespace {
inline DepthError depth_error(std::size_t d, std::size_t max) { return DepthError{d, max}; }
}  // namespace

Result<Node, DepthError> ResolvedPos::node(std::size_t d) const {
  if (d > depth()) return err(depth_error(d, depth()));
  return path_[d].node;
}

Result<std::size_t, DepthError> ResolvedPos::index(std::size_t d) const {
  if (d > depth()) return err(depth_error(d, depth()));
  return path_[d].index;
}

Result<std::size_t, DepthError> ResolvedPos::index_after(std::size_t d) const {
  if (d > depth()) return err(depth_error(d, depth()));
  const std::size_t i = path_[d].index;
  // Above the innermost depth the position always lies inside child i, so the next index is i + 1.
  // At the innermost depth this holds only when the position is inside a text node.
  return (d == depth() && text_offset() == 0) ? i : i + 1;
}

Result<uint64_t, DepthError> ResolvedPos::start(std::size_t d) const {
  if (d > depth() + 1) return err(depth_error(d, depth() + 1));
  // The node at depth d starts one past the start recorded for it at depth d - 1.
  return d == 0 ? uint64_t{0} : path_[d - 1].offset + 1;
}

Result<uint64_t, DepthError> ResolvedPos::end(std::size_t d) const {
  if (d > depth()) return err(depth_error(d, depth()));
  const uint64_t s = d == 0 ? 0 : path_[d - 1].offset + 1;
  return s + path_[d].node.content().size();
}

Result<std::optional<uint64_t>, DepthError> ResolvedPos::before(std::size_t d) const {
  if (d > depth() + 1) return err(depth_error(d, depth() + 1));
  if (d == 0) return std::optional<uint64_t>();
  // One level below the innermost parent, the boundary is the position itself.
  if (d == depth() + 1) return std::optional<uint64_t>(pos_);
  return std::optional<uint64_t>(path_[d - 1].offset);
}

Result<std::optional<uint64_t>, DepthError> ResolvedPos::after(std::size_t d) const {
  if (d > depth() + 1) return err(depth_error(d, depth() + 1));
  if (d == 0) return std::optional<uint64_t>();
  if (d == depth() + 1) return std::optional<uint64_t>(pos_);
  // The node at depth d starts at path_[d - 1].offset and spans node_size.
  return std::optional<uint64_t>(path_[d - 1].offset + path_[d].node.node_size());
}

Result<uint64_t, DepthError> ResolvedPos::pos_at_index(std::size_t index, std::size_t d) const {
  if (d > depth()) return err(depth_error(d, depth()));
  const uint64_t s = d == 0 ? 0 : path_[d - 1].offset + 1;
  // Indices past the last child add nothing.
  return s + path_[d].node.content().child_start(index);
}

// Checks the deepest ancestors first, so the first content range that holds p wins. The root is
// the fallback.
std::size_t ResolvedPos::shared_depth(uint64_t p) const {
  for (std::size_t d = depth(); d > 0; --d) {
    const uint64_t s = path_[d - 1].offset + 1;
    if (s <= p && p <= s + path_[d].node.content().size()) return d;
  }
  return 0;
}

Result<std::optional<Node>, SplitError> ResolvedPos::node_before() const {
  const Fragment& content = parent().content();
  const std::size_t i = index();
  const uint64_t off = text_offset();
  // Inside a text node, only the part of that text before the offset counts.
  if (off != 0) {
    const Node* child = content.maybe_child(i);
    if (!child) return std::optional<Node>();
    FW_TRY(Node cut, child->cut(0, off));
    return std::optional<Node>(std::move(cut));
  }
  if (i == 0) return std::optional<Node>();
  const Node* child = content.maybe_child(i - 1);
  return child ? std::optional<Node>(*child) : std::optional<Node>();
}

Result<std::optional<Node>, SplitError> ResolvedPos::node_after() const {
  const Node* child = parent().content().maybe_child(index());
  if (!child) return std::optional<Node>();
  const uint64_t off = text_offset();
  if (off != 0) {
    FW_TRY(Node cut, child->cut(off));
    return std::optional<Node>(std::move(cut));
  }
  return std::optional<Node>(*child);
}

MarkSet ResolvedPos::marks() const {
  const Fragment& content = parent().content();
  if (content.size() == 0) return MarkSet();
  const std::size_t i = index();
  if (text_offset() != 0) {
    const Node* child = content.maybe_child(i);
    return child ? child->marks() : MarkSet();
  }
  // At index 0 both main and other are the first child, so the non-inclusive marks of that child
  // are all kept.
  const Node* main = i > 0 ? content.maybe_child(i - 1) : content.maybe_child(0);
  const Node* other = i > 0 ? content.maybe_child(i) : main;
  if (!main) return MarkSet();
  const MarkSet& marks = main->marks();
  // Drop non-inclusive marks unless the node after carries them too.
  std::vector<Mark> kept;
  bool changed = false;
  for (const Mark& m : marks) {
    // A non-inclusive mark survives only when the node after the position also carries it.
    if (!m.type().inclusive() && !(other && m.is_in_set(other->marks()))) {
      changed = true;
      continue;
    }
    kept.push_back(m);
  }
  return changed ? MarkSet(std::move(kept)) : marks;
}

std::optional<MarkSet> ResolvedPos::marks_across() const {
  const Node* child = parent().content().maybe_child(index());
  if (!child || !child->is_inline()) return std::nullopt;
  return child->marks();
}

// The two positions are ordered first, so the argument order does not matter.
std::optional<NodeRange> ResolvedPos::block_range(const ResolvedPos* other,
                                                  const std::function<bool(const Node&)>& pred) const {
  const ResolvedPos* from = this;
  const ResolvedPos* to = this;
  if (other) {
    if (other->pos() < pos_)
      from = other, to = this;
    else
      to = other;
  }
  std::size_t d = from->depth();
  // When the parent holds inline content, or the range is empty, the search starts one level up so
  // that a whole block is covered.
  if (d > 0 && (from->parent().node_type().inline_content() || from->pos() == to->pos())) --d;
  for (std::size_t k = d + 1; k-- > 0;) {
    // e is the end of the content of the node at depth k. The first depth, from deepest to root,
    // whose end reaches `to` and passes pred gives the range.
    const uint64_t e = (k == 0 ? 0 : from->path_[k - 1].offset + 1) + from->path_[k].node.content().size();
    if (to->pos() <= e && (!pred || pred(from->path_[k].node))) return NodeRange(*from, *to, k);
  }
  return std::nullopt;
}

Result<uint64_t, DepthError> NodeRange::start() const {
  // Uses the boundary just before the child of the depth_ node that holds from.
  FW_TRY(auto b, from_.before(depth_ + 1));
  return b.value_or(0);
}

Result<uint64_t, DepthError> NodeRange::end() const {
  FW_TRY(auto a, to_.after(depth_ + 1));
  return a.value_or(0);
}

Result<ResolvedPos, ResolveErr> Node::resolve(uint64_t pos) const { return ResolvedPos::resolve(*this, pos); }

}  // namespace fw::model
