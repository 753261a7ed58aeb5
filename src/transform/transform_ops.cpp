// Structure-aware operations of the transform object: range replacement and
// deletion, block types, joins and content clean-up, lift, wrap and split.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "model/limits.h"
#include "transform/replace.h"
#include "transform/pos_math.h"
#include "transform/rpos.h"
#include "transform/transform.h"

namespace fw::transform {

using model::ContentMatch;
using model::Fragment;
using model::Node;
using model::NodeType;
using model::ResolvedPos;
using model::Slice;
using namespace fw::transform::detail;

namespace {

// How newlines and line-break nodes convert for a target type.
enum class Conversion { None, ToNewlines, ToBreaks };

bool keeps_whitespace(NodeType type) { return type.whitespace() == std::optional<std::string>("pre"); }

// Whether clearing for `type` would remove a newline of `content`: only
// where newlines are cleared and the type does not keep whitespace. Asks
// the blocks' summaries, so a wide content is not read.
bool newline_to_clear(NodeType type, const Fragment& content, bool clear_newlines) {
  return clear_newlines && !keeps_whitespace(type) && content.holds_newlines();
}

Conversion conversion_for(NodeType type, std::optional<NodeType> r) {
  if (!r) return Conversion::None;
  const bool pre = keeps_whitespace(type);
  const bool accepts = type.content_match().match_type(*r).has_value();
  if (pre && !accepts) return Conversion::ToNewlines;
  if (!pre && accepts) return Conversion::ToBreaks;
  return Conversion::None;
}

// UTF-16 offsets of the characters 13 and 10 in a text.
std::vector<uint64_t> newline_offsets(const model::Text& text) {
  std::vector<uint64_t> out;
  uint64_t units = 0;
  for (unsigned char c : text.view()) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    if (c == '\n' || c == '\r') out.push_back(units);
    units += c >= 0xF0 ? 2 : 1;
  }
  return out;
}

// What clear_incompatible changes in the element `node` at `pos` for
// `node_type`, its children matched from `match`: the slow path, which reads
// every child.
struct ClearPlan {
  struct Change {
    uint64_t from, to;
    bool space;  // replace by a single space rather than delete
  };
  std::vector<Change> changes;
  std::vector<Step> mark_steps;
  ContentMatch end;  // the match after the children kept
  uint64_t end_pos;  // the position after the last child

  // Nothing to remove, no mark to take off, nothing to fill in.
  bool empty() const { return changes.empty() && mark_steps.empty() && end.valid_end(); }
};

ClearPlan plan_clear(const Node& node, uint64_t pos, NodeType node_type, ContentMatch match, bool clear_newlines) {
  const bool pre = keeps_whitespace(node_type);
  ClearPlan plan{{}, {}, match, pos + 1};
  ContentMatch& m = plan.end;
  uint64_t& cur = plan.end_pos;
  for (const Node& c : node.content()) {
    const uint64_t end = cur + c.node_size();
    if (auto next = m.match_type(c.node_type())) {
      m = *next;
      for (const model::Mark& mk : c.marks())
        if (!node_type.allows_mark_type(mk.type())) plan.mark_steps.push_back(RemoveMarkStep{{cur, end}, mk});
      if (clear_newlines && c.is_text() && !pre)
        for (uint64_t o : newline_offsets(c.text_value()))
          plan.changes.push_back(ClearPlan::Change{cur + o, cur + o + 1, true});
    } else {
      plan.changes.push_back(ClearPlan::Change{cur, end, false});
    }
    cur = end;
  }
  return plan;
}

#if defined(FW_CHECK_INVARIANTS)
// A shortcut that finds nothing to clear must be right: the slow path finds
// nothing either.
void check_nothing_to_clear(const Node& node, uint64_t pos, NodeType node_type, ContentMatch match,
                            bool clear_newlines, const char* shortcut) {
  if (plan_clear(node, pos, node_type, match, clear_newlines).empty()) return;
  std::fprintf(stderr, "%s found nothing to clear, but there is\n", shortcut);
  std::abort();
}
#endif

}  // namespace

// ---------------------------------------------------------------- ranges

void Transform::delete_range(uint64_t from, uint64_t to) {
  auto rf = doc_.resolve(from);
  auto rt = doc_.resolve(to);
  if (!rf.ok() || !rt.ok()) return;
  ResolvedPos $from = std::move(*rf), $to = std::move(*rt);
  if ($from.parent().node_type().is_textblock() && $to.parent().node_type().is_textblock() &&
      $from.start() != $to.start() && $from.parent_offset() == 0 && $to.parent_offset() == 0) {
    const std::size_t shared = $from.shared_depth(to);
    bool isolated = false;
    for (std::size_t d = $from.depth(); d > shared; --d)
      if (rp_node($from, d).node_type().is_isolating()) isolated = true;
    for (std::size_t d = $to.depth(); d > shared; --d)
      if (rp_node($to, d).node_type().is_isolating()) isolated = true;
    if (!isolated) {
      for (std::size_t d = $from.depth(); d > 0 && from == rp_start($from, d); --d) from = rp_before($from, d);
      for (std::size_t d = $to.depth(); d > 0 && to == rp_start($to, d); --d) to = rp_before($to, d);
      auto nf = doc_.resolve(from);
      auto nt = doc_.resolve(to);
      if (!nf.ok() || !nt.ok()) return;
      $from = std::move(*nf);
      $to = std::move(*nt);
    }
  }
  const std::vector<std::size_t> covered = replace::covered_depths($from, $to);
  for (std::size_t i = 0; i < covered.size(); ++i) {
    const std::size_t d = covered[i];
    const bool last = i + 1 == covered.size();
    if ((last && d == 0) || rp_node($from, d).node_type().content_match().valid_end()) {
      replace(rp_start($from, d), rp_end($to, d), Slice());
      return;
    }
    if (d > 0 && (last || can_replace(rp_node($from, d - 1), rp_index($from, d - 1), rp_index_after($to, d - 1)))) {
      replace(rp_before($from, d), rp_after($to, d), Slice());
      return;
    }
  }
  for (std::size_t d = 1; d <= $from.depth() && d <= $to.depth(); ++d) {
    if (from - rp_start($from, d) == $from.depth() - d && to > rp_end($from, d) &&
        rp_end($to, d) - to != $to.depth() - d && rp_start($from, d - 1) == rp_start($to, d - 1) &&
        can_replace(rp_node($from, d - 1), rp_index($from, d - 1), rp_index($to, d - 1))) {
      replace(rp_before($from, d), to, Slice());
      return;
    }
  }
  replace(from, to, Slice());
}

void Transform::replace_range(uint64_t from, uint64_t to, const Slice& slice) {
  auto size = slice.size();
  if (!size.ok()) return;
  if (*size == 0) {
    delete_range(from, to);
    return;
  }
  auto rf = doc_.resolve(from);
  auto rt = doc_.resolve(to);
  if (!rf.ok() || !rt.ok()) return;
  const ResolvedPos $from = std::move(*rf), $to = std::move(*rt);
  const uint64_t os = slice.open_start(), oe = slice.open_end();
  if (os == 0 && oe == 0 && $from.start() == $to.start() &&
      can_replace($from.parent(), $from.index(), $to.index(), &slice.content())) {
    try_step(ReplaceStep{{from, to}, slice, false});
    return;
  }
  // Target depths: d > 0 replaces the whole node at d, -d from before it to `to`.
  std::vector<int64_t> targets;
  for (std::size_t d : replace::covered_depths($from, $to)) targets.push_back(static_cast<int64_t>(d));
  if (!targets.empty() && targets.back() == 0) targets.pop_back();
  int64_t preferred = -static_cast<int64_t>($from.depth() + 1);
  targets.insert(targets.begin(), preferred);
  {
    uint64_t q = $from.pos() > 0 ? $from.pos() - 1 : 0;
    for (std::size_t d = $from.depth(); d > 0; --d, q = q > 0 ? q - 1 : 0) {
      const NodeType t = rp_node($from, d).node_type();
      if (t.is_defining() || t.is_defining_as_context() || t.is_isolating()) break;
      const int64_t sd = static_cast<int64_t>(d);
      if (std::find(targets.begin(), targets.end(), sd) != targets.end())
        preferred = sd;
      else if (rp_before($from, d) == q)
        targets.insert(targets.begin() + 1, -sd);
    }
  }
  const std::size_t pi = static_cast<std::size_t>(
      std::find(targets.begin(), targets.end(), preferred) - targets.begin()) % targets.size();

  // The chain of first children along the slice's open start.
  std::vector<Node> left;
  {
    Fragment content = slice.content();
    for (uint64_t i = 0; i <= os; ++i) {
      const Node* first = content.first_child();
      if (!first) break;
      left.push_back(*first);
      if (i < os) {
        const Fragment inner = first->content();
        content = inner;
      }
    }
  }
  // Open depths beyond the chain: nothing sensible to place.
  if (left.size() < os + 1) return;

  std::size_t pd = static_cast<std::size_t>(os);
  for (std::size_t d = pd; d-- > 0;) {
    const Node& n = left[d];
    const NodeType t = n.node_type();
    const bool defines = t.is_defining() || t.is_defining_for_content();
    const std::size_t at = static_cast<std::size_t>(std::llabs(preferred)) - 1;
    if (defines && !n.same_markup(rp_node($from, at)))
      pd = d;
    else if (defines || !t.is_textblock())
      break;
  }
  for (uint64_t j = os + 1; j-- > 0;) {
    const std::size_t od = static_cast<std::size_t>((j + pd + 1) % (os + 1));
    const Node& n = left[od];
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const int64_t t = targets[(i + pi) % targets.size()];
      const std::size_t td = static_cast<std::size_t>(std::llabs(t));
      const Node& parent = rp_node($from, td - 1);
      const std::size_t index = rp_index($from, td - 1);
      const NodeType pt = parent.node_type();
      if (!pt.allow_marks(n.marks())) continue;
      auto m = pt.content_match().match_fragment(parent.content(), 0, std::min(index, parent.child_count()));
      if (!m) continue;
      auto next = m->match_type(n.node_type());
      if (!next || !next->valid_end()) continue;
      replace(rp_before($from, td), t > 0 ? rp_after($to, td) : to,
              Slice(replace::close_fragment(slice.content(), 0, os, od, nullptr), od, oe));
      return;
    }
  }
  const std::size_t start_steps = steps_.size();
  for (std::size_t i = targets.size(); i-- > 0;) {
    replace(from, to, slice);
    if (steps_.size() > start_steps) break;
    const int64_t d = targets[i];
    if (d > 0) {
      from = rp_before($from, static_cast<std::size_t>(d));
      to = rp_after($to, static_cast<std::size_t>(d));
    }
  }
}

void Transform::replace_range_with(uint64_t from, uint64_t to, const Node& node) {
  const Slice slice(Fragment::from(node), 0, 0);
  if (!node.is_inline() && from == to) {
    auto rp = doc_.resolve(from);
    if (rp.ok() && rp->parent().is_element() && rp->parent().content().size() > 0) {
      if (auto p = structure::insert_point(doc_, from, node.node_type())) {
        replace_range(*p, *p, slice);
        return;
      }
    }
  }
  replace_range(from, to, slice);
}

// ------------------------------------------------ block types and joins

void Transform::clear_incompatible(uint64_t pos, NodeType node_type, std::optional<ContentMatch> match,
                                   bool clear_newlines) {
  auto node = doc_.node_at(pos);
  // A leaf (text included) has no content positions to clean up; filling
  // after it would put content beside the node instead of inside it.
  if (!node || node->is_leaf()) return;
  // The common case first, from the summaries the blocks keep: content the
  // type takes as it is, marks and all, with no newline to clear, gives no
  // step at all.
  if (!match && !newline_to_clear(node_type, node->content(), clear_newlines) &&
      node_type.valid_content(node->content())) {
#if defined(FW_CHECK_INVARIANTS)
    check_nothing_to_clear(*node, pos, node_type, node_type.content_match(), clear_newlines, "clear_incompatible");
#endif
    return;
  }
  ClearPlan plan = plan_clear(*node, pos, node_type, match.value_or(node_type.content_match()), clear_newlines);
  AllOrNothing whole(*this);
  for (Step& s : plan.mark_steps) try_step(std::move(s));
  if (!plan.end.valid_end()) {
    if (auto fill = plan.end.fill_before(Fragment(), true, 0)) replace(plan.end_pos, plan.end_pos, Slice(*fill, 0, 0));
  }
  const auto& changes = plan.changes;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    Slice repl = it->space ? Slice(Fragment::from(Node::text(" ")), 0, 0) : Slice();
    try_step(ReplaceStep{{it->from, it->to}, std::move(repl), false});
  }
}

namespace {

// visit(child, pos) for every descendant of the element `node` whose content
// starts at `start`, in document order; visit says whether to enter the child.
// An explicit stack: no recursion over the document's depth.
template <class Visit>
void for_each_descendant(const Node& node, uint64_t start, const Visit& visit) {
  struct Frame {
    const Node* node;
    std::size_t next;
    uint64_t child_pos;
  };
  std::vector<Frame> stack{{&node, 0, start}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.node->child_count()) {
      stack.pop_back();
      continue;
    }
    const Node& c = f.node->content().child(f.next++);
    const uint64_t at = f.child_pos;
    f.child_pos += c.node_size();
    if (visit(c, at)) stack.push_back(Frame{&c, 0, at + 1});
  }
}

}  // namespace

template <class MapFn>
void Transform::newlines_to_breaks(const Node& node, uint64_t p, const MapFn& map, NodeType r) {
  auto visit_text = [&](const Node& t, uint64_t at) {
    for (uint64_t o : newline_offsets(t.text_value())) {
      const uint64_t g = map(at + o);
      replace(g, g + 1, Slice(Fragment::from(r.create(json::Value(), std::nullopt, std::nullopt)), 0, 0));
    }
  };
  if (node.is_text()) {
    visit_text(node, p);
    return;
  }
  if (!node.content().holds_newlines()) return;
  for_each_descendant(node, p + 1, [&](const Node& c, uint64_t at) {
    if (!c.is_text()) return true;
    visit_text(c, at);
    return false;
  });
}

template <class MapFn>
void Transform::breaks_to_newlines(const Node& node, uint64_t p, const MapFn& map, NodeType r) {
  if (!node.is_element()) return;
  for_each_descendant(node, p + 1, [&](const Node& c, uint64_t at) {
    if (!c.is_element()) return false;
    if (c.node_type() != r) return true;
    const uint64_t g = map(at);
    replace(g, g + 1, Slice(Fragment::from(Node::text("\n")), 0, 0));
    return false;
  });
}

std::vector<Textblock> textblocks_between(const Node& doc, uint64_t from, uint64_t to) {
  std::vector<Textblock> blocks;
  if (doc.is_text()) return blocks;
  doc.content().nodes_between(from, to, [&](const Node& n, uint64_t pos, const Node*, std::size_t) {
    if (n.is_element() && n.node_type().is_textblock()) {
      blocks.push_back(Textblock{pos, n});
      return false;
    }
    return true;
  });
  return blocks;
}

void Transform::set_block_type(uint64_t from, uint64_t to, NodeType node_type, std::optional<json::Value> attrs) {
  // Only a textblock type can take a textblock's inline content; any other
  // would have it all cleared away first.
  if (doc_.is_text() || !node_type.is_textblock()) return;
  AllOrNothing whole(*this);
  // The steps made for the blocks before the one at hand, mapped through at
  // a shift; those made for the block at hand one by one.
  ForwardMap earlier(mapping_, steps_.size());
  const std::optional<NodeType> r = Node::find_linebreak_replacement_type();
  const std::vector<Textblock> blocks = textblocks_between(doc_, from, to);
  const Conversion mode = conversion_for(node_type, r);
  const json::Value new_attrs = attrs ? std::move(*attrs) : json::Value();
  for (const Textblock& b : blocks) {
    earlier.extend(steps_.size());
    auto map = [&](uint64_t x) { return map_window(earlier.map(x), 1, earlier.to(), steps_.size()); };
    if (!structure::can_change_type(doc_, map(b.pos), node_type)) continue;
    if (mode == Conversion::ToNewlines) {
      const std::size_t window_end = steps_.size();
      breaks_to_newlines(
          b.node, b.pos, [&](uint64_t x) { return map_window(earlier.map(x), 1, earlier.to(), window_end); }, *r);
    }
    clear_incompatible(map(b.pos), node_type, std::nullopt, mode == Conversion::None);
    const uint64_t s = map(b.pos), e = map(b.pos + b.node.node_size());
    if (e < s + 2) continue;  // the block is gone
    model::MarkSet marks;
    if (auto at = doc_.node_at(s)) marks = at->marks();
    Node block = node_type.create(new_attrs, std::nullopt, std::move(marks));
    try_step(ReplaceAroundStep{{s, e}, s + 1, e - 1, Slice(Fragment::from(std::move(block)), 0, 0), 1, true});
    if (mode == Conversion::ToBreaks) {
      // The block as it now stands at s, wherever it is nested.
      if (auto now = doc_.node_at(s); now && now->is_element() && now->node_type() == node_type)
        newlines_to_breaks(*now, s, [](uint64_t x) { return x; }, *r);
    }
  }
}

void Transform::join(uint64_t pos, std::optional<uint64_t> depth_arg) {
  // The clean-up before the joining step is only wanted with the join: it
  // is dropped again when the join does not apply.
  AllOrNothing whole(*this);
  const std::size_t start = steps_.size();
  if (!join_steps(pos, depth_arg)) truncate(start);
}

bool Transform::joins_cleanly(const Node& before, uint64_t at, bool clear_newlines) const {
  // The node at `at` joins `before` with nothing to clear when `before`'s type
  // takes the two contents one after the other as they are (no text joins at
  // the seam to change the children), and no newline needs clearing.
  auto after = doc_.node_at(at);
  if (!after || after->is_leaf()) return false;
  const NodeType type = before.node_type();
  if (newline_to_clear(type, after->content(), clear_newlines)) return false;
  const Node* last = before.content().last_child();
  const Node* first = after->content().first_child();
  if (last && first && model::joinable(*last, *first)) return false;
  if (!type.valid_content(before.content().append(after->content()))) return false;
#if defined(FW_CHECK_INVARIANTS)
  if (auto m = type.content_match().match_fragment(before.content()))
    check_nothing_to_clear(*after, at, type, *m, clear_newlines, "joins_cleanly");
#endif
  return true;
}

bool Transform::join_steps(uint64_t pos, std::optional<uint64_t> depth_arg) {
  const uint64_t depth = depth_arg.value_or(1);
  if (pos < depth) return false;
  const auto end_pos = detail::checked_add(pos, depth);
  if (!end_pos) return false;
  const uint64_t b = pos - depth;
  const std::optional<NodeType> r = Node::find_linebreak_replacement_type();
  auto rb = doc_.resolve(b);
  // The two ends are node boundaries; inside a text node there is nothing
  // to join, and the structure check of the step would not see the text.
  if (rb.ok() && rb->text_offset() != 0) return false;
  if (auto ra = doc_.resolve(*end_pos); ra.ok() && ra->text_offset() != 0) return false;
  const bool inline_before = rb.ok() && rb->parent().node_type().inline_content();
  const Conversion mode = inline_before ? conversion_for(rb->parent().node_type(), r) : Conversion::None;
  const std::size_t map_from = steps_.size();
  if (mode == Conversion::ToNewlines) {
    // Only the node whose content follows the boundary, not its neighbours.
    auto ra = doc_.resolve(*end_pos);
    if (ra.ok() && ra->depth() >= 1) {
      const std::size_t window_end = steps_.size();
      breaks_to_newlines(ra->parent(), rp_before(*ra, ra->depth()),
                         [&](uint64_t x) { return map_window(x, 1, map_from, window_end); }, *r);
    }
  }
  // What the node joined into cannot hold goes first, whatever the
  // conversion: else the joining step fails. Newlines are cleared only where
  // no conversion takes care of them.
  if (inline_before) {
    const Node& before = rb->parent();
    if (auto m = before.node_type().content_match().match_fragment(before.content())) {
      const uint64_t at = map_window(*end_pos - 1, 1, map_from, steps_.size());
      if (!joins_cleanly(before, at, mode == Conversion::None))
        clear_incompatible(at, before.node_type(), *m, mode == Conversion::None);
    }
  }
  const uint64_t s = map_window(b, 1, map_from, steps_.size());
  const uint64_t e = map_window(*end_pos, -1, map_from, steps_.size());
  if (!maybe_step(ReplaceStep{{s, e}, Slice(), true}).ok()) return false;
  if (mode == Conversion::ToBreaks) {
    auto rs = doc_.resolve(s);
    if (rs.ok() && rs->depth() >= 1) {
      const Node joined = rs->parent();
      newlines_to_breaks(joined, rp_before(*rs, rs->depth()), [](uint64_t x) { return x; }, *r);
    }
  }
  return true;
}

// ---------------------------------------------------- lift, wrap, split

void Transform::lift(const model::NodeRange& range, std::size_t target) {
  const ResolvedPos& $from = range.from();
  const ResolvedPos& $to = range.to();
  const std::size_t D = range.depth();
  if (D > $from.depth() || D > $to.depth()) return;
  const uint64_t gap_start = rp_before($from, D + 1), gap_end = rp_after($to, D + 1);
  uint64_t start = gap_start, end = gap_end;
  Fragment before, after;
  uint64_t open_start = 0, open_end = 0;
  bool splitting = false;
  for (std::size_t d = D; d > target; --d) {
    if (splitting || rp_index($from, d) > 0) {
      splitting = true;
      before = Fragment::from(rp_node($from, d).copy(before));
      ++open_start;
    } else {
      --start;
    }
  }
  splitting = false;
  for (std::size_t d = D; d > target; --d) {
    if (splitting || rp_after($to, d + 1) < rp_end($to, d)) {
      splitting = true;
      after = Fragment::from(rp_node($to, d).copy(after));
      ++open_end;
    } else {
      ++end;
    }
  }
  const uint64_t insert = before.size() - open_start;
  try_step(ReplaceAroundStep{{start, end}, gap_start, gap_end, Slice(before.append(after), open_start, open_end),
                             insert, true});
}

void Transform::wrap(const model::NodeRange& range, const std::vector<Wrapper>& wrappers) {
  // More wrappers than a document can nest could never be applied.
  if (wrappers.size() > model::kMaxNodeLevels) return;
  Fragment content;
  for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) {
    // A leaf cannot hold the range; the step's inverse could not restore it.
    if (leaf_type(it->type)) return;
    if (content.child_count() > 0) {
      auto m = it->type.content_match().match_fragment(content);
      if (!m || !m->valid_end()) return;
    }
    content = Fragment::from(it->type.create(it->attrs, content, std::nullopt));
  }
  auto start = range.start();
  auto end = range.end();
  if (!start.ok() || !end.ok()) return;
  try_step(ReplaceAroundStep{{*start, *end}, *start, *end, Slice(content, 0, 0), wrappers.size(), true});
}

Result<Unit, transform::StepError> Transform::split(uint64_t pos, std::optional<uint64_t> depth_arg,
                                                    const std::optional<std::vector<NodeType>>& types_after) {
  auto r = doc_.resolve(pos);
  if (!r.ok()) return err(transform::StepError::apply_failed(r.error().debug()));
  const ResolvedPos& rp = *r;
  const uint64_t depth = depth_arg.value_or(1);
  Fragment before, after;
  // A depth beyond the position's builds no nodes; the step then fails.
  if (depth <= rp.depth()) {
    uint64_t i = depth;
    for (std::size_t d = rp.depth(); d + depth > rp.depth(); --d) {
      --i;
      const Node& node = rp_node(rp, d);
      before = Fragment::from(node.copy(before));
      if (types_after && i < types_after->size())
        after = Fragment::from((*types_after)[i].create_node(after, std::nullopt));
      else
        after = Fragment::from(node.copy(after));
      if (d == 0) break;
    }
  }
  return maybe_step(ReplaceStep{{pos, pos}, Slice(before.append(after), depth, depth), true});
}

}  // namespace fw::transform
