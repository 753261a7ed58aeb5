// The replace fitter: builds the step that puts a slice into a document
// range so that the result stays valid.
#include "transform/replace.h"

#include <algorithm>

#include "model/child_run.h"
#include "model/limits.h"
#include "transform/rpos.h"

namespace fw::transform::replace {

using model::ContentMatch;
using model::Fragment;
using model::MarkSet;
using model::Node;
using model::NodeType;
using model::ResolvedPos;
using model::Slice;
using namespace fw::transform::detail;

namespace {

// A slice whose open depths may, while the fitter works on it, exceed its
// content (the size is then negative, never wrapped).
struct Pending {
  // The slice content still waiting to be placed. Each round of fit shrinks it, and when the round
  // takes the last nodes of a level it also lowers the open depths.
  Fragment content;
  int64_t open_start = 0;
  int64_t open_end = 0;
  // For example, content of size 4 with open_start 2 and open_end 2 gives 0, and fit's loop stops
  // at 0. Depths larger than the content give a negative value, which keeps the loop going until
  // the content-empty check ends it.
  int64_t size() const { return static_cast<int64_t>(content.size()) - open_start - open_end; }
};

// One open level of the structure being built, outermost (the document) first. The match is the
// content-expression state after the children the level already holds.
struct FrontierEntry {
  ContentMatch match;
  NodeType type;
};

// Where find_fittable found room. slice_depth is the pending level the nodes come from, with the
// node holding them in parent (none at level 0). frontier_depth is the receiving level. fill holds
// nodes to insert first, and wrappers holds types to open first.
struct Placement {
  std::size_t slice_depth;
  std::size_t frontier_depth;
  std::optional<Node> parent;
  std::optional<Fragment> fill;
  std::optional<std::vector<NodeType>> wrappers;
};

// A level at which the built structure can be closed onto the content after the range. fill goes
// in at that level before the content after the range, and target is where the replaced range
// ends.
struct CloseLevel {
  std::size_t depth;
  Fragment fill;
  uint64_t target;
};

// If the first count children do not match the expression, this falls back to the start state
// instead of failing, so a frontier entry always exists.
ContentMatch start_after(NodeType type, const Fragment& children, std::size_t count) {
  const ContentMatch start = type.content_match();
  return start.match_fragment(children, 0, std::min(count, children.child_count())).value_or(start);
}

// Deeper than any document that could be written out: give up on those.
constexpr std::size_t kMaxFrontier = model::kMaxNodeLevels + 2;

// fit repeatedly asks find_fittable for a place, and place_nodes, open_more or drop_node consume
// pending_. fit then closes the frontier onto the document after to_.
class Fitter {
 public:
  Fitter(const Node& doc, const ResolvedPos& from, const ResolvedPos& to, const Slice& slice)
      : doc_(doc), from_(from), to_(to) {
    // One entry per level of from, including the document at index 0, each matched over the
    // children before from.
    for (std::size_t i = 0; i <= from.depth(); ++i) {
      const Node& n = rp_node(from, i);
      frontier_.push_back(FrontierEntry{start_after(n.node_type(), n.content(), rp_index_after(from, i)),
                                        n.node_type()});
    }
    // Nests empty copies of from's ancestors below the document, so built_ level d lines up with
    // frontier_ level d. With from.depth() 0 it stays empty.
    for (std::size_t d = from.depth(); d >= 1; --d) built_ = Fragment::from(rp_node(from, d).copy(built_));
    pending_ = Pending{slice.content(), static_cast<int64_t>(slice.open_start()),
                       static_cast<int64_t>(slice.open_end())};
  }

  std::optional<Step> fit();

 private:
  std::size_t depth() const { return frontier_.size() - 1; }
  std::optional<Placement> find_fittable() const;
  void place_nodes(const Placement& p);
  bool open_more();
  void drop_node();
  std::optional<CloseLevel> find_close_level(const ResolvedPos& to) const;
  void open_frontier_node(NodeType type, const json::Value& attrs, std::optional<Fragment> content);
  void close_frontier_node();
  bool must_give_up() const { return frontier_.size() > kMaxFrontier; }

  // Held by reference: the caller's objects must outlive the Fitter, as the locals in replace_step
  // do.
  const Node& doc_;
  const ResolvedPos& from_;
  const ResolvedPos& to_;
  // frontier_[d] describes the last node at depth d along built_'s last-child chain, the node that
  // add_to_fragment(built_, d, ...) appends into.
  std::vector<FrontierEntry> frontier_;
  Fragment built_;
  Pending pending_;
};

std::optional<Placement> Fitter::find_fittable() const {
  const Fragment& c = pending_.content;
  const int64_t os = pending_.open_start;
  // Placing shallower than an isolating node at the open start would merge content across it, so
  // the direct-placement pass starts no deeper than that node.
  int64_t start_depth = os;
  {
    Fragment frag = c;
    int64_t oe = pending_.open_end;
    for (int64_t d = 0; d < os && frag.child_count() > 0; ++d) {
      const Node& n = *frag.first_child();
      // Once a level has several children, its first child is no longer on the open end, so the
      // end depth stops counting for the test below.
      if (frag.child_count() > 1) oe = 0;
      if (n.is_element() && n.node_type().is_isolating() && oe <= d) {
        start_depth = d;
        break;
      }
      if (!n.is_element()) break;
      frag = n.content();
    }
  }
  // Pass 1 places nodes as they are or after fill nodes, starting at start_depth. Pass 2 looks for
  // wrapper types, starting at the full open depth. In both passes the deeper slice levels and the
  // inner frontier levels are tried first.
  for (int pass = 1; pass <= 2; ++pass) {
    for (int64_t s = pass == 1 ? start_depth : os; s >= 0; --s) {
      std::optional<Node> parent;
      Fragment frag;
      if (s > 0) {
        Fragment inner = content_at(c, static_cast<std::size_t>(s - 1));
        // An empty open level cannot supply a node, so there is no placement at all and fit opens
        // or drops instead.
        if (inner.empty()) return std::nullopt;
        parent = *inner.first_child();
        frag = parent->content();
      } else {
        frag = c;
      }
      const Node* first = frag.first_child();
      for (std::size_t f = depth() + 1; f-- > 0;) {
        const FrontierEntry& e = frontier_[f];
        const std::size_t sd = static_cast<std::size_t>(s);
        if (pass == 1) {
          if (first) {
            if (e.match.match_type(first->node_type())) return Placement{sd, f, parent, std::nullopt, std::nullopt};
            if (auto fill = e.match.fill_before(Fragment::from(*first), false, 0))
              return Placement{sd, f, parent, std::move(fill), std::nullopt};
          } else if (parent && e.type.compatible_content(parent->node_type())) {
            return Placement{sd, f, parent, std::nullopt, std::nullopt};
          }
        } else if (first) {
          auto w = e.match.find_wrapping(first->node_type());
          if (w && !w->empty()) return Placement{sd, f, parent, std::nullopt, std::move(w)};
        }
        // Once the slice parent itself would fit at this frontier level, or the document level is
        // reached, its content is not tried at shallower frontier levels.
        if (parent && (f == 0 || e.match.match_type(parent->node_type()))) break;
      }
    }
  }
  return std::nullopt;
}

void Fitter::place_nodes(const Placement& p) {
  while (depth() > p.frontier_depth) close_frontier_node();
  if (p.wrappers)
    for (NodeType t : *p.wrappers) open_frontier_node(t, json::Value(), std::nullopt);
  const Pending s = pending_;
  const int64_t sd = static_cast<int64_t>(p.slice_depth);
  const Fragment frag = (p.parent && p.parent->is_element()) ? p.parent->content() : s.content;
  // Example: slice open_start 2, placed from slice depth 1, gives 1. The first placed node still
  // has one open level that close_node_start completes.
  const int64_t open_start = s.open_start - sd;
  const std::size_t f = p.frontier_depth;
  ContentMatch m = frontier_[f].match;
  const NodeType t = frontier_[f].type;
  std::vector<Node> added;
  if (p.fill) {
    for (const Node& n : *p.fill) added.push_back(n);
    m = m.match_fragment(*p.fill).value_or(m);
  }
  // Levels left open at the end of frag's last node. Example: content size 10, open_end 2, sd 1,
  // and a parent of size 10 whose content size is 8 gives 8+1-8 = 1. A frag ending before the
  // slice's end gives a negative value, meaning closed.
  int64_t open_end_count =
      (static_cast<int64_t>(frag.size()) + sd) - (static_cast<int64_t>(s.content.size()) - s.open_end);
  const std::size_t count = frag.child_count();
  std::size_t taken = 0;
  // The last node as placed: its start may have been completed, and the
  // levels left open at its end continue in it, not in the pending node.
  std::optional<Node> last_placed;
  while (taken < count) {
    const Node& n = frag.child(taken);
    auto next = m.match_type(n.node_type());
    if (!next) break;
    ++taken;
    // A first node whose start is open and holds nothing is consumed without being added, and the
    // match does not advance.
    if (taken > 1 || open_start == 0 || (n.is_element() && n.content().size() > 0)) {
      m = *next;
      MarkSet marks;
      // Marks the receiving type does not allow are stripped rather than rejecting the node.
      for (const model::Mark& mk : n.marks())
        if (t.allows_mark_type(mk.type())) marks.add(mk);
      const Node reduced = marks == n.marks() ? n : n.mark(marks);
      // Only the first node gets open_start, and only the last gets open_end_count. Nodes in
      // between get -1, so close_node_start can also fill their end.
      added.push_back(close_node_start(reduced, taken == 1 ? open_start : 0,
                                       taken == count ? open_end_count : -1));
      if (taken == count) last_placed = added.back();
    }
  }
  const bool to_end = taken == count;
  if (!to_end) open_end_count = -1;
  built_ = add_to_fragment(built_, f, Fragment::from(std::move(added)));
  frontier_[f].match = m;
  // The slice parent ended closed and the innermost frontier node stood in for it (same type), so
  // that level closes now.
  if (to_end && open_end_count < 0 && p.parent && p.parent->node_type() == frontier_.back().type &&
      frontier_.size() > 1)
    close_frontier_node();
  // Each level open at the last placed node's end becomes a frontier level matched after all its
  // children, descending through last children so later rounds continue inside it.
  for (int64_t i = 0; i < open_end_count && last_placed && !must_give_up(); ++i) {
    const Node n = *last_placed;
    frontier_.push_back(FrontierEntry{start_after(n.node_type(), n.content(), n.child_count()), n.node_type()});
    const Node* inner = n.content().last_child();
    last_placed = inner ? std::optional<Node>(*inner) : std::nullopt;
  }
  // Not everything fitted: only the taken children are removed and the open depths stay.
  if (!to_end) {
    pending_ = Pending{drop_from_fragment(s.content, p.slice_depth, taken), s.open_start, s.open_end};
  } else if (sd > 0) {
    pending_ = Pending{drop_from_fragment(s.content, p.slice_depth - 1, 1), sd - 1,
                       open_end_count >= 0 ? sd - 1 : s.open_end};
  } else {
    pending_ = Pending{};
  }
}

bool Fitter::open_more() {
  const Pending& p = pending_;
  // The level the next open would expose. A missing or leaf first node cannot be opened, and fit
  // then drops it instead.
  const Fragment inner = content_at(p.content, static_cast<std::size_t>(p.open_start));
  const Node* first = inner.first_child();
  if (!first || first->is_leaf()) return false;
  const int64_t os = p.open_start, oe = p.open_end;
  // If the opened node's content runs to the slice's end, the end opens at least as deep as the
  // start.
  const bool at_end = static_cast<int64_t>(inner.size()) + os >= static_cast<int64_t>(p.content.size()) - oe;
  pending_ = Pending{p.content, os + 1, at_end ? std::max(oe, os + 1) : oe};
  return true;
}

void Fitter::drop_node() {
  const Pending p = pending_;
  const int64_t os = p.open_start, oe = p.open_end;
  const Fragment inner = content_at(p.content, static_cast<std::size_t>(os));
  // A lone node at its level takes its enclosing node with it. The open depths shrink by one, and
  // the end shrinks too when that node reached the slice's end.
  if (inner.child_count() <= 1 && os > 0) {
    const bool at_end = static_cast<int64_t>(p.content.size()) - os <= os + static_cast<int64_t>(inner.size());
    pending_ = Pending{drop_from_fragment(p.content, static_cast<std::size_t>(os - 1), 1), os - 1,
                       at_end ? os - 1 : oe};
  } else {
    pending_ = Pending{drop_from_fragment(p.content, static_cast<std::size_t>(os), 1), os, oe};
  }
}

std::optional<CloseLevel> Fitter::find_close_level(const ResolvedPos& to) const {
  // Searches from the deepest level both sides share outward, so the first hit closes as few
  // levels as possible.
  for (std::size_t i = std::min(depth(), to.depth()) + 1; i-- > 0;) {
    const FrontierEntry& e = frontier_[i];
    // True when to sits at the end of every level from i+1 down. Example: to.depth 3, i 1,
    // rp_end(to,2) == pos+1. The node at i+1 can then be left out and the target moves past it.
    const bool drop_inner =
        i < to.depth() && rp_end(to, i + 1) == to.pos() + (to.depth() - (i + 1));
    auto fit = content_after_fits(to, i, e.type, e.match, drop_inner);
    if (!fit) continue;
    bool ok = true;
    for (std::size_t d = i; d-- > 0;) {
      // Outer levels must accept the content after their own open node with no fill, since nothing
      // can be inserted there once level i is closed.
      auto outer = content_after_fits(to, d, frontier_[d].type, frontier_[d].match, true);
      if (!outer || outer->child_count() > 0) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    return CloseLevel{i, std::move(*fit), drop_inner ? rp_after(to, i + 1) : to.pos()};
  }
  return std::nullopt;
}

void Fitter::open_frontier_node(NodeType type, const json::Value& attrs, std::optional<Fragment> content) {
  FrontierEntry& top = frontier_.back();
  // A type the match does not accept leaves the match unchanged instead of failing.
  if (auto next = top.match.match_type(type)) top.match = *next;
  Node node = type.create(attrs, std::move(content), std::nullopt);
  built_ = add_to_fragment(built_, depth(), Fragment::from(std::move(node)));
  frontier_.push_back(FrontierEntry{type.content_match(), type});
}

void Fitter::close_frontier_node() {
  const FrontierEntry open = frontier_.back();
  frontier_.pop_back();
  // Appended inside the node just closed (its own depth), so it ends with complete content.
  auto add = open.match.fill_before(Fragment(), true, 0);
  if (add && add->child_count() > 0) built_ = add_to_fragment(built_, frontier_.size(), *add);
}

std::optional<Step> Fitter::fit() {
  // Every round places, opens or drops pending content, or opens wrappers
  // that the next round fills; the bound only guards against a schema
  // whose automata would keep that going.
  uint64_t rounds = 0;
  // For example, content of size 100 allows 64*116+4096 = 11520 rounds.
  const uint64_t max_rounds = 64 * (pending_.content.size() + 16) + 4096;
  while (pending_.size() != 0) {
    // Content that is empty but has a nonzero size (open depths beyond it) has nothing left to
    // place, so closing proceeds. The depth and round limits give no step.
    if (pending_.content.empty() || must_give_up() || ++rounds > max_rounds) {
      if (pending_.content.empty()) break;
      return std::nullopt;
    }
    if (auto p = find_fittable())
      place_nodes(*p);
    else if (!open_more())
      drop_node();
  }
  if (must_give_up()) return std::nullopt;

  const ResolvedPos& to = to_;
  const std::size_t to_depth = to.depth();
  std::optional<uint64_t> move_end;
  {
    // If the last placed textblock can take the rest of to's textblock, that rest is kept as the
    // gap of a replace-around step instead of being retyped.
    const FrontierEntry& top = frontier_.back();
    if (to.parent().node_type().is_textblock() && top.type.is_textblock() &&
        content_after_fits(to, to_depth, top.type, top.match, false)) {
      bool blocked = false;
      if (to_depth == depth()) {
        auto level = find_close_level(to);
        // Closing exactly at the innermost level already joins the textblocks, so no move is
        // needed.
        blocked = level && level->depth == depth();
      }
      if (!blocked && to_depth > 0) {
        uint64_t a = rp_after(to, to_depth);
        // Steps past closing tokens of ancestors that end exactly where the textblock ends,
        // stopping above level 1.
        for (std::size_t d = to_depth; d > 1 && a == rp_end(to, d - 1); --d) ++a;
        move_end = a;
      }
    }
  }
  // built_ without its from.depth() leading opening tokens and the depth() closing tokens of its
  // open end. This is the offset where the kept text goes back in.
  const int64_t placed_size = static_cast<int64_t>(built_.size()) - static_cast<int64_t>(depth()) -
                              static_cast<int64_t>(from_.depth());

  std::optional<ResolvedPos> moved;
  if (move_end) {
    auto r = doc_.resolve(*move_end);
    if (r.ok()) moved = std::move(*r);
  }
  const ResolvedPos& c = moved ? *moved : to;
  auto level = find_close_level(c);
  if (!level) return std::nullopt;
  while (depth() > level->depth) close_frontier_node();
  if (level->fill.child_count() > 0) built_ = add_to_fragment(built_, level->depth, level->fill);
  std::optional<ResolvedPos> target_rp;
  if (level->target != c.pos()) {
    auto r = doc_.resolve(level->target);
    if (!r.ok()) return std::nullopt;
    target_rp = std::move(*r);
  }
  const ResolvedPos& t = target_rp ? *target_rp : c;
  // Reopens the target's ancestors deeper than the close level, with whatever the target's content
  // needs in front, so the slice's end matches the document there.
  for (std::size_t d = level->depth + 1; d <= t.depth(); ++d) {
    const Node& n = rp_node(t, d);
    Fragment add = n.node_type().content_match().fill_before(n.content(), true, rp_index(t, d)).value_or(Fragment());
    open_frontier_node(n.node_type(), n.attrs(), add.child_count() > 0 ? std::optional<Fragment>(add) : std::nullopt);
    if (must_give_up()) return std::nullopt;
  }
  Fragment content = built_;
  uint64_t open_start = from_.depth(), open_end = t.depth();
  // Shared single wrappers are peeled off. Example: both depths 2 and one paragraph chain give its
  // inner content with depths 1 and 1.
  while (open_start > 0 && open_end > 0 && content.child_count() == 1 && content.first_child()->is_element()) {
    const Fragment inner = content.first_child()->content();
    content = inner;
    --open_start, --open_end;
  }
  Slice slice(std::move(content), open_start, open_end);
  if (move_end) {
    // A negative insert offset cannot be expressed, so there is no step.
    if (placed_size < 0) return std::nullopt;
    return Step(ReplaceAroundStep{{from_.pos(), *move_end}, to.pos(), rp_end(to, to_depth), std::move(slice),
                                  static_cast<uint64_t>(placed_size), false});
  }
  auto size = slice.size();
  // The only no-op case is an empty slice over an empty range.
  if (!size.ok() || *size != 0 || from_.pos() != to.pos())
    return Step(ReplaceStep{{from_.pos(), t.pos()}, std::move(slice), false});
  return std::nullopt;
}

// How many levels of first (or last) children, starting at the fragment's
// own, are elements that a slice could hold open.
uint64_t open_chain(const Fragment& fragment, bool first) {
  uint64_t n = 0;
  Fragment frag = fragment;
  for (;;) {
    const Node* c = first ? frag.first_child() : frag.last_child();
    if (!c || !c->is_element()) return n;
    ++n;
    const Fragment inner = c->content();
    frag = inner;
  }
}

}  // namespace

Result<std::optional<Step>, std::string> replace_step(const Node& doc, uint64_t from, uint64_t to,
                                                      const Slice& slice) {
  // Only the slice's own size error is an Err. Unresolvable positions and unfit content give no
  // step.
  auto size = slice.size();
  if (!size.ok()) return err(size.error().message());
  if (from == to && *size == 0) return std::optional<Step>();
  auto rf = doc.resolve(from);
  auto rt = doc.resolve(to);
  if (!rf.ok() || !rt.ok()) return std::optional<Step>();
  const ResolvedPos& $from = *rf;
  const ResolvedPos& $to = *rt;
  // A closed slice that the shared parent accepts in place of the range needs no fitting.
  if (slice.open_start() == 0 && slice.open_end() == 0 && $from.start() == $to.start() &&
      can_replace($from.parent(), $from.index(), $to.index(), &slice.content()))
    return std::optional<Step>(Step(ReplaceStep{{from, to}, slice, false}));
  // Anything taller could not be written out; the fitter's helpers recurse
  // along the slice's first and last children.
  if (slice.content().max_height() > model::kMaxNodeLevels || doc.height() > model::kMaxNodeLevels + 1)
    return std::optional<Step>();
  // Open depths deeper than the chains of first and last children they
  // open are outside what placing handles: no step rather than a guess.
  if (slice.open_start() > open_chain(slice.content(), true) || slice.open_end() > open_chain(slice.content(), false))
    return std::optional<Step>();
  Fitter fitter(doc, $from, $to, slice);
  return fitter.fit();
}

// Stops early at a missing or non-element first child and returns the deepest fragment reached.
Fragment content_at(const Fragment& fragment, std::size_t depth) {
  Fragment frag = fragment;
  for (std::size_t i = 0; i < depth; ++i) {
    const Node* first = frag.first_child();
    if (!first || !first->is_element()) break;
    const Fragment inner = first->content();
    frag = inner;
  }
  return frag;
}

// Appends along the last-child chain. A chain shorter than depth, or a failed replace, returns the
// fragment unchanged.
Fragment add_to_fragment(const Fragment& fragment, std::size_t depth, const Fragment& content) {
  if (depth == 0) return fragment.append(content);
  const Node* last = fragment.last_child();
  if (!last) return fragment;
  Node changed = last->copy(add_to_fragment(last->content(), depth - 1, content));
  auto r = fragment.replace_child(fragment.child_count() - 1, std::move(changed));
  return r.ok() ? *r : fragment;
}

// Removes the first count children (capped at the child count) at depth along the first-child
// chain, copying each ancestor on the way.
Fragment drop_from_fragment(const Fragment& fragment, std::size_t depth, std::size_t count) {
  if (depth == 0) {
    const std::size_t n = fragment.child_count();
    auto r = fragment.cut_by_index(std::min(count, n), n);
    return r.ok() ? *r : fragment;
  }
  const Node* first = fragment.first_child();
  if (!first) return fragment;
  Node changed = first->copy(drop_from_fragment(first->content(), depth - 1, count));
  auto r = fragment.replace_child(0, std::move(changed));
  return r.ok() ? *r : fragment;
}

// The open start is completed from the inside out. The first child's end stays open only when it
// is also the last child. The end is filled only when the start fill succeeded and the end is
// closed.
Node close_node_start(const Node& node, int64_t open_start, int64_t open_end) {
  if (open_start <= 0) return node;
  Fragment frag = node.content();
  if (open_start > 1 && frag.child_count() > 0) {
    Node first = close_node_start(*frag.first_child(), open_start - 1, frag.child_count() == 1 ? open_end - 1 : 0);
    auto r = frag.replace_child(0, std::move(first));
    if (r.ok()) frag = *r;
  }
  const ContentMatch start = node.node_type().content_match();
  if (auto fill = start.fill_before(frag, false, 0)) {
    frag = fill->append(frag);
    if (open_end <= 0) {
      if (auto m = start.match_fragment(frag))
        if (auto end = m->fill_before(Fragment(), true, 0)) frag = frag.append(*end);
    }
  }
  return node.copy(frag);
}

// Returns the fill that lets match accept the children from to's position (after the next child
// when open) at depth. With nothing after, the types must share content rules. Any disallowed mark
// gives none.
std::optional<Fragment> content_after_fits(const ResolvedPos& to, std::size_t depth, NodeType type,
                                           ContentMatch match, bool open) {
  if (depth > to.depth()) return std::nullopt;
  const Node& n = rp_node(to, depth);
  const std::size_t index = open ? rp_index_after(to, depth) : rp_index(to, depth);
  const std::size_t count = n.child_count();
  if (index == count && !type.compatible_content(n.node_type())) return std::nullopt;
  auto fit = match.fill_before(n.content(), true, index);
  if (!fit) return std::nullopt;
  // Children without marks pass any type's mark check.
  if (index < count && model::children_carry_marks(n.content(), index, count))
    for (std::size_t i = index; i < count; ++i)
      if (!type.allow_marks(n.content().child(i).marks())) return std::nullopt;
  return fit;
}

// Walking outward, stops at the first level where from is not at its node's content start or to is
// not at its end (only boundary tokens between), or where either node is isolating.
std::vector<std::size_t> covered_depths(const ResolvedPos& from, const ResolvedPos& to) {
  std::vector<std::size_t> result;
  const std::size_t min_depth = std::min(from.depth(), to.depth());
  for (std::size_t d = min_depth + 1; d-- > 0;) {
    const uint64_t start = rp_start(from, d);
    // pos >= depth always holds (each level opens with one token).
    if (start < from.pos() - (from.depth() - d) || rp_end(to, d) > to.pos() + (to.depth() - d) ||
        rp_node(from, d).node_type().is_isolating() || rp_node(to, d).node_type().is_isolating())
      break;
    // Also counted: both ends at their deepest level in inline parents, with to's enclosing node
    // at d-1 opening right before from's parent.
    if (start == rp_start(to, d) ||
        (d == from.depth() && d == to.depth() && from.parent().node_type().inline_content() &&
         to.parent().node_type().inline_content() && d > 0 && rp_start(to, d - 1) == start - 1))
      result.push_back(d);
  }
  return result;
}

// Closes the first-child chain up to old_open first. Then, at depths past new_open with a parent,
// fills before and after. A failed fill returns what was built so far.
Fragment close_fragment(const Fragment& fragment, std::size_t depth, std::size_t old_open, std::size_t new_open,
                        const Node* parent) {
  Fragment frag = fragment;
  if (depth < old_open && frag.child_count() > 0) {
    const Node first = *frag.first_child();
    Node changed = first.copy(close_fragment(first.content(), depth + 1, old_open, new_open, &first));
    auto r = frag.replace_child(0, std::move(changed));
    if (r.ok()) frag = *r;
  }
  if (depth > new_open && parent) {
    const ContentMatch match = parent->node_type().content_match();
    auto start = match.fill_before(frag, false, 0);
    if (!start) return frag;
    frag = start->append(frag);
    auto m = match.match_fragment(frag);
    if (!m) return frag;
    auto end = m->fill_before(Fragment(), true, 0);
    if (!end) return frag;
    frag = frag.append(*end);
  }
  return frag;
}

}  // namespace fw::transform::replace
