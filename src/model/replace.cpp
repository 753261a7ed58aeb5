// The replace algorithm: puts a slice in place of the range between two
// resolved positions, rebuilding only the nodes along the range's edges.
#include "model/replace.h"

#include "model/detail/frag_builder.h"
#include "model/resolved_pos.h"

namespace fw::model {

using detail::FragBuilder;

namespace {

// A level the algorithm needs is missing from a resolved position: the
// slice's edges are shallower than its open depths claim.
ReplaceError missing_level(const ResolvedPos& p) { return ReplaceError::from_resolve(ResolveErr::range(p.pos())); }

Result<Node, ReplaceError> node_at_level(const ResolvedPos& p, std::size_t d) {
  if (d > p.depth()) return err(missing_level(p));
  return p.path()[d].node;
}

Result<std::size_t, ReplaceError> index_at_level(const ResolvedPos& p, std::size_t d) {
  if (d > p.depth()) return err(missing_level(p));
  return p.path()[d].index;
}

Result<Node, ReplaceError> close(const Node& node, Fragment content) {
  if (!node.node_type().valid_content(content)) return err(ReplaceError::invalid_content(node.node_type()));
  return node.copy(std::move(content));
}

void add_node(const Node& node, uint64_t size, FragBuilder& list) { list.push_joining(node, size); }

void add_node(const Node& node, FragBuilder& list) { add_node(node, node.node_size(), list); }

Result<Unit, ReplaceError> add_range(const ResolvedPos* start, const ResolvedPos* end, std::size_t depth,
                                     FragBuilder& list) {
  const ResolvedPos& anchor = end ? *end : *start;
  FW_TRY(Node node, node_at_level(anchor, depth));
  const Fragment& content = node.content();
  std::size_t end_index = content.child_count();
  if (end) {
    FW_TRY(end_index, index_at_level(*end, depth));
  }
  std::size_t start_index = 0;
  if (start) {
    FW_TRY(start_index, index_at_level(*start, depth));
    if (start->depth() > depth) {
      ++start_index;
    } else if (start->text_offset() != 0) {
      if (const Node* child = content.maybe_child(start_index)) {
        FW_TRY(Node rest, child->cut(start->text_offset()));
        add_node(rest, list);
      }
      ++start_index;
    }
  }
  // Text children may join their neighbours; runs of other children go in
  // as they are, sharing whole blocks of a wide parent.
  list.push_range_joining(content, start_index, std::min(end_index, content.child_count()));
  if (end && end->depth() == depth && end->text_offset() != 0) {
    FW_TRY(auto before, end->node_before());
    if (before) add_node(*before, list);
  }
  return Unit{};
}

// Checks that `sub` may be joined onto `main` (asked of sub's type).
Result<Unit, ReplaceError> check_join(const Node& main, const Node& sub) {
  if (!sub.node_type().compatible_content(main.node_type()))
    return err(ReplaceError::cannot_join(sub.node_type(), main.node_type()));
  return Unit{};
}

Result<Fragment, ReplaceError> replace_two_way(const ResolvedPos& from, const ResolvedPos& to, std::size_t depth) {
  // A to side deeper than the from side would have its content after `to`
  // skipped with nothing to join it onto.
  if (to.depth() > depth && from.depth() <= depth) return err(missing_level(from));
  FragBuilder list;
  FW_PROPAGATE(add_range(nullptr, &from, depth, list));
  if (from.depth() > depth) {
    FW_TRY(Node f, node_at_level(from, depth + 1));
    FW_TRY(Node t, node_at_level(to, depth + 1));
    FW_PROPAGATE(check_join(f, t));
    FW_TRY(Fragment inner, replace_two_way(from, to, depth + 1));
    FW_TRY(Node closed, close(f, std::move(inner)));
    add_node(closed, list);
  }
  FW_PROPAGATE(add_range(&to, nullptr, depth, list));
  return list.build();
}

Result<Fragment, ReplaceError> replace_three_way(const ResolvedPos& from, const ResolvedPos& start,
                                                 const ResolvedPos& end, const ResolvedPos& to, std::size_t depth) {
  std::optional<Node> open_start, open_end;
  if (from.depth() > depth) {
    FW_TRY(Node f, node_at_level(from, depth + 1));
    FW_TRY(Node s, node_at_level(start, depth + 1));
    FW_PROPAGATE(check_join(f, s));
    open_start = f;
  }
  if (to.depth() > depth) {
    FW_TRY(Node e, node_at_level(end, depth + 1));
    FW_TRY(Node t, node_at_level(to, depth + 1));
    FW_PROPAGATE(check_join(e, t));
    open_end = e;
  }
  FragBuilder list;
  FW_PROPAGATE(add_range(nullptr, &from, depth, list));
  bool same_child = false;
  if (open_start && open_end) {
    FW_TRY(std::size_t si, index_at_level(start, depth));
    FW_TRY(std::size_t ei, index_at_level(end, depth));
    same_child = si == ei;
  }
  if (same_child) {
    FW_PROPAGATE(check_join(*open_start, *open_end));
    // The content after `to` ends up in the from side's node too: the two
    // nodes joined are the document's own, whatever the slice holds between.
    FW_TRY(Node t, node_at_level(to, depth + 1));
    FW_PROPAGATE(check_join(*open_start, t));
    FW_TRY(Fragment inner, replace_three_way(from, start, end, to, depth + 1));
    FW_TRY(Node closed, close(*open_start, std::move(inner)));
    add_node(closed, list);
  } else {
    if (open_start) {
      FW_TRY(Fragment inner, replace_two_way(from, start, depth + 1));
      FW_TRY(Node closed, close(*open_start, std::move(inner)));
      add_node(closed, list);
    }
    FW_PROPAGATE(add_range(&start, &end, depth, list));
    if (open_end) {
      FW_TRY(Fragment inner, replace_two_way(end, to, depth + 1));
      FW_TRY(Node closed, close(*open_end, std::move(inner)));
      add_node(closed, list);
    }
  }
  FW_PROPAGATE(add_range(&to, nullptr, depth, list));
  return list.build();
}

// Every level a slice is open at must be an element that can take the
// content it is joined with on the document's side. A leaf there would leave
// that content with nowhere to go, and it would be dropped. An edge that
// ends early (no child, or text) is refused as a missing level.
Result<Unit, ReplaceError> check_open_edge(const Fragment& content, uint64_t open, const ResolvedPos& side,
                                           std::size_t extra, bool at_start) {
  const Fragment* frag = &content;
  for (uint64_t i = 0; i < open; ++i) {
    const Node* edge = at_start ? frag->first_child() : frag->last_child();
    if (!edge || edge->is_text()) return err(missing_level(side));
    if (edge->is_leaf()) {
      FW_TRY(Node outside, node_at_level(side, extra + static_cast<std::size_t>(i) + 1));
      return err(at_start ? ReplaceError::cannot_join(edge->node_type(), outside.node_type())
                          : ReplaceError::cannot_join(outside.node_type(), edge->node_type()));
    }
    frag = &edge->content();
  }
  return Unit{};
}

// The part of replace_outer below the levels whose content only changes in
// one child.
Result<Node, ReplaceError> replace_at(const ResolvedPos& from, const ResolvedPos& to, const Slice& slice,
                                      std::size_t depth) {
  FW_TRY(Node node, node_at_level(from, depth));
  if (slice.content().size() != 0) {
    if (slice.open_start() == 0 && slice.open_end() == 0 && from.depth() == depth && to.depth() == depth) {
      const Fragment& content = node.content();
      // One whole child in place of one whole child: nothing joins at the
      // seams unless the new child is text, and only the blocks on its path
      // are copied.
      const Node* one = slice.content().child_count() == 1 ? slice.content().first_child() : nullptr;
      if (one && !one->is_text() && from.text_offset() == 0 && to.text_offset() == 0 &&
          to.index() == from.index() + 1) {
        auto replaced = content.replace_child(from.index(), *one);
        if (!replaced.ok()) return err(missing_level(from));
        return close(node, std::move(replaced).value());
      }
      FW_TRY(Fragment spliced, content.splice(from.parent_offset(), to.parent_offset(), slice.content()));
      return close(node, std::move(spliced));
    }
    // Wrap the slice's content in copies of the nodes above it, so that its
    // open edges can be resolved like positions of the document.
    const std::size_t extra = from.depth() - static_cast<std::size_t>(slice.open_start());
    FW_PROPAGATE(check_open_edge(slice.content(), slice.open_start(), from, extra, true));
    FW_PROPAGATE(check_open_edge(slice.content(), slice.open_end(), to, extra, false));
    FW_TRY(Node tree, node_at_level(from, extra));
    tree = tree.copy(slice.content());
    for (std::size_t level = extra; level-- > 0;) {
      FW_TRY(Node wrapper, node_at_level(from, level));
      tree = wrapper.copy(Fragment::from(tree));
    }
    auto start = ResolvedPos::resolve(tree, from.depth());
    if (!start.ok()) return err(ReplaceError::from_resolve(start.error()));
    const uint64_t tree_size = tree.content().size();
    // tree_size - extra - open_end, refusing (not wrapping) a negative result.
    const bool negative = tree_size < extra || tree_size - extra < slice.open_end();
    const uint64_t end_pos = tree_size - extra - slice.open_end();
    auto end = negative ? Result<ResolvedPos, ResolveErr>(err(ResolveErr::range(end_pos)))
                        : ResolvedPos::resolve(tree, end_pos);
    if (!end.ok()) return err(ReplaceError::from_resolve(end.error()));
    FW_TRY(Fragment content, replace_three_way(from, *start, *end, to, depth));
    return close(node, std::move(content));
  }
  FW_TRY(Fragment content, replace_two_way(from, to, depth));
  return close(node, std::move(content));
}

Result<Node, ReplaceError> replace_outer(const ResolvedPos& from, const ResolvedPos& to, const Slice& slice) {
  // Descend while both positions lie in the same child and the slice is not
  // open that high; those levels only get that one child replaced.
  const uint64_t limit = from.depth() - slice.open_start();  // open_start <= from.depth() was checked
  std::size_t depth = 0;
  for (;;) {
    FW_TRY(std::size_t fi, index_at_level(from, depth));
    FW_TRY(std::size_t ti, index_at_level(to, depth));
    if (fi == ti && depth < limit)
      ++depth;
    else
      break;
  }
  FW_TRY(Node inner, replace_at(from, to, slice, depth));
  auto rebuilt = rebuild_upward(from.path(), depth, std::move(inner));
  if (!rebuilt.ok()) return err(missing_level(from));
  return std::move(rebuilt).value();
}

}  // namespace

Result<uint64_t, SliceSizeError> Slice::size() const {
  const uint64_t total = content_.size();
  if (open_start_ > total || total - open_start_ < open_end_) return err(SliceSizeError{});
  return total - open_start_ - open_end_;
}

Result<Slice, ResolveErr> Node::slice(uint64_t from, uint64_t to, bool include_parents) const {
  if (to < from) return Slice();
  const uint64_t size = node_size();
  const uint64_t to2 = to < size ? to : size;
  if (from == to2) return Slice();
  FW_TRY(ResolvedPos rfrom, ResolvedPos::resolve(*this, from));
  FW_TRY(ResolvedPos rto, ResolvedPos::resolve(*this, to2));
  return slice_resolved(rfrom, rto, include_parents ? 0 : rfrom.shared_depth(to2));
}

Result<Slice, ResolveErr> Node::slice(const ResolvedPos& from, const ResolvedPos& to) const {
  if (from.pos() == to.pos()) return Slice();
  return slice_resolved(from, to, from.shared_depth(to.pos()));
}

Result<Slice, ResolveErr> Node::slice_resolved(const ResolvedPos& rfrom, const ResolvedPos& rto, std::size_t depth) {
  // depth <= rfrom.depth() by construction of shared_depth.
  const uint64_t start = depth == 0 ? 0 : rfrom.path()[depth - 1].offset + 1;
  const Node& node = rfrom.path()[depth].node;
  FW_TRY(Fragment content, node.content().cut(rfrom.pos() - start, rto.pos() - start));
  return Slice(std::move(content), rfrom.depth() - depth, rto.depth() - depth);
}

Result<Node, ReplaceError> Node::replace(uint64_t from, uint64_t to, const Slice& slice) const {
  auto rfrom = ResolvedPos::resolve(*this, from);
  if (!rfrom.ok()) return err(ReplaceError::from_resolve(rfrom.error()));
  // A range that ends before it starts would duplicate content.
  if (to < from) return err(ReplaceError::from_resolve(ResolveErr::range(to)));
  const uint64_t size = node_size();
  auto rto = ResolvedPos::resolve(*this, to < size ? to : size);
  if (!rto.ok()) return err(ReplaceError::from_resolve(rto.error()));
  return replace(*rfrom, *rto, slice);
}

Result<Node, ReplaceError> Node::replace(const ResolvedPos& rfrom, const ResolvedPos& rto, const Slice& slice) const {
  const uint64_t fd = rfrom.depth(), td = rto.depth();
  const uint64_t os = slice.open_start(), oe = slice.open_end();
  if (os > fd) return err(ReplaceError::insert_too_deep());
  // fd - os >= 0 here; compare without letting td - oe wrap.
  if (oe > td || fd - os != td - oe) return err(ReplaceError::inconsistent(fd, os, td, oe));
  // Keep every recursion of the algorithm short: a tree beyond the depth
  // limit cannot have been read or built by a checked path.
  if (height() > kMaxNodeLevels || slice.content().max_height() > kMaxNodeLevels)
    return err(ReplaceError::insert_too_deep());
  FW_TRY(Node result, replace_outer(rfrom, rto, slice));
  // Refuse to build a document that could not be written and read back.
  if (result.json_nesting() > kMaxJsonNesting && result.json_nesting() > json_nesting())
    return err(ReplaceError::insert_too_deep());
  return result;
}

namespace {

// One level on the way down to the fragment an edit changes.
struct PathLevel {
  const Fragment* frag;
  std::size_t index;
  const Node* child;
};

// Puts `result` back in place of the content at the bottom of `path`,
// copying only the nodes on the way up (rebuild_content).
Result<Fragment, IndexError> rebuild_path(const std::vector<PathLevel>& path, Fragment result) {
  if (path.empty()) return result;
  Node changed = path.back().child->with_content(std::move(result));
  auto at = [&](std::size_t d) {
    return RebuildLevel{path[d].frag, path[d].index, d > 0 ? path[d - 1].child : nullptr};
  };
  return rebuild_content(path.size(), std::move(changed), at);
}

}  // namespace

Result<std::optional<Fragment>, InsertError> insert_into(const Fragment& content, uint64_t dist, Fragment insert,
                                                         uint64_t open_start, uint64_t open_end, const Node* parent) {
  // Descend (iteratively) to the fragment that holds dist at a boundary or
  // inside a text child, remembering the path to rebuild it.
  std::vector<PathLevel> path;
  const Fragment* frag = &content;
  for (;;) {
    auto step = descent_step(*frag, dist);
    if (!step.ok()) return err(InsertError::from_index(step.error()));
    const auto [i, child, inner] = *step;
    if (child) {
      const bool first = i == 0, last = i + 1 == frag->child_count();
      open_start = first && open_start > 0 ? open_start - 1 : 0;
      open_end = last && open_end > 0 ? open_end - 1 : 0;
      path.push_back(PathLevel{frag, i, child});
      parent = child;
      dist = inner;
      frag = &child->content();
      continue;
    }
    if (parent && open_start == 0 && open_end == 0) {
      auto ok = parent->can_replace(i, i, &insert);
      if (!ok.ok()) return err(InsertError::content());
      if (!*ok) return std::optional<Fragment>();
    }
    break;
  }
  bool reshaped = false;
  FW_TRY(Fragment spliced, frag->splice(dist, dist, insert, &reshaped));
  // The match above saw the texts whole. Cut or joined, a text keyed under
  // another type's name becomes text of the type "text", which the node need
  // not take; dropped, an empty text leaves content that counts its texts
  // one short: it is matched again then, and only then. A node on the open
  // edges, or the top level, ends up in a node the replace checks.
  if (reshaped && parent && open_start == 0 && open_end == 0 && !parent->node_type().valid_content(spliced))
    return err(InsertError::invalid_content(parent->node_type()));
  auto rebuilt = rebuild_path(path, std::move(spliced));
  if (!rebuilt.ok()) return err(InsertError::from_index(rebuilt.error()));
  return std::optional<Fragment>(std::move(rebuilt).value());
}

Result<Fragment, RemoveRangeError> remove_range(const Fragment& content, uint64_t from, uint64_t to) {
  std::vector<PathLevel> path;
  const Fragment* frag = &content;
  Fragment result;
  for (;;) {
    if (from == 0) {
      if (to == frag->size()) {
        result = Fragment();
      } else {
        FW_TRY(result, frag->cut(to));
      }
      break;
    }
    if (to == frag->size()) {
      FW_TRY(result, frag->cut(0, from));
      break;
    }
    auto fi = frag->find_index(from);
    if (!fi.ok()) return err(RemoveRangeError(fi.error()));
    auto ti = frag->find_index(to);
    if (!ti.ok()) return err(RemoveRangeError(ti.error()));
    const auto [i, a] = *fi;
    const auto [j, b] = *ti;
    const Node* child = frag->maybe_child(i);
    if (child && a != from && child->is_element()) {
      if (j != i) return err(RemoveRangeError(RemoveRangeError::Kind::NonFlat));
      // A reversed range inside the child leaves nothing to take out.
      if (to < b + 1) return err(RemoveRangeError(IndexError{to}));
      path.push_back(PathLevel{frag, i, child});
      from -= a + 1;
      to -= b + 1;
      frag = &child->content();
      continue;
    }
    FW_TRY(result, frag->splice(from, to, Fragment()));
    break;
  }
  auto rebuilt = rebuild_path(path, std::move(result));
  if (!rebuilt.ok()) return err(RemoveRangeError(rebuilt.error()));
  return std::move(rebuilt).value();
}

}  // namespace fw::model
