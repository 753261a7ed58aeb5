// Structure queries: read-only answers about where a document can be
// lifted, wrapped, split, joined or inserted into.
#include "transform/structure.h"

#include <algorithm>

#include "transform/rpos.h"
#include "transform/transform.h"

namespace fw::transform::structure {

using model::Fragment;
using model::Node;
using model::NodeType;
using model::ResolvedPos;
using namespace fw::transform::detail;

std::optional<std::size_t> lift_target(const model::NodeRange& range) {
  const ResolvedPos& from = range.from();
  const ResolvedPos& to = range.to();
  const std::size_t top = range.depth();
  if (top > from.depth() || top > to.depth()) return std::nullopt;
  const Node& parent = rp_node(from, top);
  const std::size_t si = rp_index(from, top), ei = rp_index_after(to, top);
  Fragment content;
  if (parent.is_element()) {
    auto cut = parent.content().cut_by_index(si, std::min(std::max(si, ei), parent.child_count()));
    if (cut.ok()) content = *cut;
  }
  std::size_t a_start = 0, a_end = 0;
  for (std::size_t d = top + 1; d-- > 0;) {
    const Node& node = rp_node(from, d);
    const std::size_t start = rp_index(from, d) + a_start;
    const std::size_t ia = rp_index_after(to, d);
    const std::size_t end = ia >= a_end ? ia - a_end : 0;
    if (d < top && can_replace(node, start, end, &content)) return d;
    if (d == 0) return std::nullopt;
    const std::size_t count = node.child_count();
    if (start > 0 && !can_replace(node, start, count)) return std::nullopt;
    if (end != count && !can_replace(node, 0, end)) return std::nullopt;
    if (start > 0) a_start = 1;
    if (count > end) a_end = 1;
  }
  return std::nullopt;
}

std::optional<std::vector<Wrapper>> find_wrapping(const model::NodeRange& range, NodeType node_type) {
  const ResolvedPos& from = range.from();
  const ResolvedPos& to = range.to();
  const std::size_t depth = range.depth();
  if (depth > from.depth() || depth > to.depth()) return std::nullopt;
  const Node& parent = rp_node(from, depth);
  const std::size_t start = rp_index(from, depth), end = rp_index_after(to, depth);
  const std::size_t count = parent.child_count();
  auto around = parent.node_type().content_match().match_fragment(parent.content(), 0, std::min(start, count));
  if (!around) return std::nullopt;
  auto outer = around->find_wrapping(node_type);
  if (!outer) return std::nullopt;
  if (!parent.can_replace_with(start, end, outer->empty() ? node_type : outer->front())) return std::nullopt;
  if (parent.is_text() || start >= count) return std::nullopt;
  auto inner = node_type.content_match().find_wrapping(parent.content().child(start).node_type());
  if (!inner) return std::nullopt;
  std::optional<model::ContentMatch> m = (inner->empty() ? node_type : inner->back()).content_match();
  for (std::size_t i = start; i < end; ++i) {
    if (i >= count) return std::nullopt;
    m = m->match_type(parent.content().child(i).node_type());
    if (!m) return std::nullopt;
  }
  if (!m->valid_end()) return std::nullopt;
  std::vector<Wrapper> result;
  result.reserve(outer->size() + 1 + inner->size());
  for (NodeType t : *outer) result.push_back(Wrapper{t, json::Value()});
  result.push_back(Wrapper{node_type, json::Value()});
  for (NodeType t : *inner) result.push_back(Wrapper{t, json::Value()});
  // The tests above look at the innermost wrapper's content only; counts
  // on the wrappers' own content and the marks they allow are the step's
  // check, which is the one definition of what wrap applies.
  Transform scratch(from.doc());
  scratch.wrap(range, result);
  if (!scratch.doc_changed()) return std::nullopt;
  return result;
}

bool can_change_type(const Node& doc, uint64_t pos, NodeType node_type) {
  auto rp = doc.resolve(pos);
  if (!rp.ok()) return false;
  const std::size_t i = rp->index();
  return rp->parent().can_replace_with(i, i + 1, node_type);
}

bool can_split(const Node& doc, uint64_t pos, std::optional<uint64_t> depth_arg,
               const std::optional<std::vector<NodeType>>& types_after_arg) {
  auto r = doc.resolve(pos);
  if (!r.ok()) return false;
  const ResolvedPos& rp = *r;
  // No cut can be made inside a character, and a split of no levels
  // changes nothing.
  if (rp_splits_char(rp)) return false;
  const uint64_t n = depth_arg.value_or(1);
  const std::size_t D = rp.depth();
  if (n == 0 || n > D) return false;
  const std::size_t base = D - static_cast<std::size_t>(n);
  const std::vector<NodeType>* types_after =
      types_after_arg && !types_after_arg->empty() ? &*types_after_arg : nullptr;
  // The type the split gives the new node at level d: the entry split
  // itself reads (the innermost level reads entry n - 1), else the node's own.
  auto given_type = [&](std::size_t d) -> std::optional<NodeType> {
    const std::size_t i = static_cast<std::size_t>(n) - 1 - (D - d);
    if (types_after && i < types_after->size()) return (*types_after)[i];
    return std::nullopt;
  };
  // A given type must be able to take the content that follows the split at
  // its level: no leaf, and content compatible with the node it splits off.
  for (std::size_t d = D; d > base; --d) {
    const std::optional<NodeType> t = given_type(d);
    if (t && (leaf_type(*t) || !rp_node(rp, d).node_type().compatible_content(*t))) return false;
  }

  const Node& parent = rp.parent();
  const NodeType inner_type = given_type(D).value_or(parent.node_type());
  if (!can_replace(parent, rp.index(), parent.child_count())) return false;
  {
    auto rest = parent.content().cut_by_index(std::min(rp.index(), parent.child_count()), parent.child_count());
    if (!rest.ok() || !inner_type.valid_content(*rest)) return false;
  }
  for (std::size_t d = D; d-- > base + 1;) {
    const Node& node = rp_node(rp, d);
    if (!node.is_element()) continue;
    const std::size_t idx = rp_index(rp, d), count = node.child_count();
    // The new node holds the new node split off one level down, then the
    // children after the one that holds the position.
    auto rest = node.content().cut_by_index(std::min(idx + 1, count), count);
    if (!rest.ok()) return false;
    const Node& child = rp_node(rp, d + 1);
    const std::optional<NodeType> child_type = given_type(d + 1);
    const Node first = child_type ? child_type->create_node(std::nullopt, std::nullopt) : child;
    const NodeType after = given_type(d).value_or(node.node_type());
    if (!can_replace(node, idx + 1, count) || !after.valid_content(Fragment::from(first).append(*rest)))
      return false;
  }
  const std::size_t i = rp_index_after(rp, base);
  const NodeType type = given_type(base + 1).value_or(rp_node(rp, base + 1).node_type());
  return rp_node(rp, base).can_replace_with(i, i, type);
}

namespace {

// Whether join(pos) applies: the types' contents being compatible is not
// enough, the joined content (after the join's clean-up) must be valid for
// the node it ends up in. The join itself is the one definition of that.
bool join_applies(const Node& doc, uint64_t pos) {
  Transform scratch(doc);
  scratch.join(pos);
  return scratch.doc_changed();
}

// Whether replace(pos, pos, slice) places the slice, by the same token.
bool replace_places(const Node& doc, uint64_t pos, const model::Slice& slice) {
  Transform scratch(doc);
  scratch.replace(pos, pos, slice);
  return scratch.doc_changed();
}

}  // namespace

bool can_join(const Node& doc, uint64_t pos) {
  auto rp = doc.resolve(pos);
  if (!rp.ok()) return false;
  auto before = rp->node_before();
  auto after = rp->node_after();
  if (!before.ok() || !after.ok() || !*before || !*after) return false;
  const Node& a = **before;
  const Node& b = **after;
  if (a.is_leaf() || !a.node_type().compatible_content(b.node_type())) return false;
  const std::size_t i = rp->index();
  return can_replace(rp->parent(), i, i + 1) && join_applies(doc, pos);
}

std::optional<uint64_t> join_point(const Node& doc, uint64_t pos, std::optional<int32_t> dir_arg) {
  auto r = doc.resolve(pos);
  if (!r.ok()) return std::nullopt;
  const ResolvedPos& rp = *r;
  // Direction 0 searches like -1: nodes and next position on the same side.
  const bool forward = dir_arg.value_or(-1) > 0;
  uint64_t p = pos;
  for (std::size_t d = rp.depth() + 1; d-- > 0;) {
    std::optional<Node> before, after;
    std::size_t i;
    const Node& node = rp_node(rp, d);
    if (d == rp.depth()) {
      auto b = rp.node_before();
      auto a = rp.node_after();
      if (b.ok()) before = *b;
      if (a.ok()) after = *a;
      i = rp.index();
    } else if (forward) {
      before = rp_node(rp, d + 1);
      i = rp_index(rp, d) + 1;
      if (const Node* c = node.content().maybe_child(i)) after = *c;
    } else {
      const std::size_t idx = rp_index(rp, d);
      if (idx > 0) {
        if (const Node* c = node.content().maybe_child(idx - 1)) before = *c;
      }
      after = rp_node(rp, d + 1);
      i = idx;
    }
    if (before && after && !before->node_type().is_textblock() && !before->is_leaf() &&
        before->node_type().compatible_content(after->node_type()) && can_replace(node, i, i + 1) &&
        join_applies(doc, p))
      return p;
    if (d == 0) return std::nullopt;
    p = forward ? rp_after(rp, d) : rp_before(rp, d);
  }
  return std::nullopt;
}

std::optional<uint64_t> insert_point(const Node& doc, uint64_t pos, NodeType node_type) {
  auto r = doc.resolve(pos);
  if (!r.ok()) return std::nullopt;
  const ResolvedPos& rp = *r;
  // Inside a character nothing can be inserted; its edges are elsewhere.
  if (rp_splits_char(rp)) return std::nullopt;
  const std::size_t depth = rp.depth();
  if (rp.parent().can_replace_with(rp.index(), rp.index(), node_type)) return pos;
  if (rp.parent_offset() == 0) {
    for (std::size_t d = depth; d-- > 0;) {
      const std::size_t index = rp_index(rp, d);
      if (rp_node(rp, d).can_replace_with(index, index, node_type)) return rp_before(rp, d + 1);
      if (index > 0) return std::nullopt;
    }
  }
  if (rp.parent_offset() == rp.parent().content().size()) {
    for (std::size_t d = depth; d-- > 0;) {
      const std::size_t index = rp_index(rp, d) + 1;
      if (rp_node(rp, d).can_replace_with(index, index, node_type)) return rp_after(rp, d + 1);
      if (index < rp_node(rp, d).child_count()) return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> drop_point(const Node& doc, uint64_t pos, const model::Slice& slice) {
  const Fragment& full = slice.content();
  auto r = doc.resolve(pos);
  if (full.size() == 0) {
    // Nothing to place: any position will do, but not one inside a character.
    if (r.ok() && rp_splits_char(*r)) return std::nullopt;
    return pos;
  }
  if (!r.ok()) return std::nullopt;
  const ResolvedPos& rp = *r;
  // Inside a character only the levels above can take the slice.
  const bool mid_char = rp_splits_char(rp);
  const auto slice_size = slice.size();
  const bool nothing_to_place = slice_size.ok() && *slice_size == 0;
  Fragment content = full;
  for (uint64_t i = 0; i < slice.open_start(); ++i) {
    const Node* first = content.first_child();
    if (!first || first->is_text()) return std::nullopt;
    content = first->content();
  }
  int passes = 1;
  if (slice.open_start() == 0) {
    if (slice.open_end() > full.size()) return std::nullopt;
    if (full.size() - slice.open_end() != 0) passes = 2;
  }
  for (int pass = 1; pass <= passes; ++pass) {
    for (std::size_t d = rp.depth(); d >= 1; --d) {
      if (mid_char && d == rp.depth()) continue;
      int bias = 0;
      if (d != rp.depth()) {
        const double mid =
            (static_cast<double>(rp_start(rp, d + 1)) + static_cast<double>(rp_end(rp, d + 1))) / 2.0;
        bias = static_cast<double>(pos) <= mid ? -1 : 1;
      }
      const Node& parent = rp_node(rp, d);
      const std::size_t i = rp_index(rp, d) + (bias > 0 ? 1 : 0);
      bool fits = false;
      if (pass == 1) {
        fits = can_replace(parent, i, i, &content);
      } else if (const Node* first = content.first_child()) {
        auto m = parent.node_type().content_match().match_fragment(parent.content(), 0,
                                                                    std::min(i, parent.child_count()));
        if (m) {
          auto wrapping = m->find_wrapping(first->node_type());
          // An empty list: the node fits unwrapped; test that.
          if (wrapping)
            fits = parent.can_replace_with(i, i, wrapping->empty() ? first->node_type() : wrapping->front());
        }
      }
      if (fits) {
        const uint64_t at = d == rp.depth() ? pos : bias <= 0 ? rp_before(rp, d + 1) : rp_after(rp, d + 1);
        // The tests above look at the slice's first node or first open
        // level only; the replace itself says whether the whole slice goes
        // in there. Empty open nodes alone are nothing it places: the tests
        // answer for them, as for an empty slice.
        if (nothing_to_place || replace_places(doc, at, slice)) return at;
      }
    }
  }
  return std::nullopt;
}

}  // namespace fw::transform::structure
