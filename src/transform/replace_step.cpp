// Replace and replace-around steps, and the content test they share.
#include <algorithm>
#include <cstdint>

#include "model/child_run.h"
#include "model/replace.h"
#include "model/resolved_pos.h"
#include "transform/pos_math.h"
#include "transform/rpos.h"
#include "transform/step.h"

namespace fw::transform {

using model::Fragment;
using model::Node;
using model::ReplaceError;
using model::ResolveErr;
using model::Slice;

namespace {

Result<uint64_t, std::string> slice_size(const Slice& s) {
  auto r = s.size();
  if (!r) return err(r.error().message());
  return *r;
}

// A range whose end lies before its start would make the replace keep the
// content between the two twice; it is refused the way an end position that
// does not resolve is (after from itself has been resolved).
StepError reversed_range(const Node& doc, uint64_t from, uint64_t to) {
  auto rf = doc.resolve(from);
  if (!rf) return StepError::replace(ReplaceError::from_resolve(rf.error()));
  return StepError::replace(ReplaceError::from_resolve(ResolveErr::range(to)));
}

// A slice whose open depths exceed its content (possible only with empty
// content, which the replace takes as a deletion) has no size, so no map
// could say what the step changed: it is refused like an edge that does
// not resolve.
StepError sizeless(uint64_t from) { return StepError::replace(ReplaceError::from_resolve(ResolveErr::range(from))); }

// Where insert_into descends (model::descent_step): the element child of a
// fragment that strictly holds a distance, and the distance inside its
// content.
struct Holder {
  std::size_t index = SIZE_MAX;  // none
  uint64_t inner = 0;
};

Holder holder_of(const Fragment& frag, uint64_t dist) {
  auto step = model::descent_step(frag, dist);
  if (!step || !step->into) return {};
  return {step->index, step->inner};
}

// Where the slice's edges are while its nodes are walked.
struct SliceEdges {
  uint64_t open_start, open_end;
};

// The type whose content a node of a slice makes invalid: its own, or its
// parent's (none: the document's node the slice goes into).
using Culprit = std::optional<model::NodeType>;

// Whether `type` allows the marks of every child of `frag`.
bool allows_children_marks(model::NodeType type, const Fragment& frag) {
  if (!model::children_carry_marks(frag, 0, frag.child_count())) return true;
  for (const Node& c : frag)
    if (!type.allow_marks(c.marks())) return false;
  return true;
}

// Checks the nodes of `frag`, at `level` of a slice, that the replace takes
// in as they are. A node on the open start is not taken in (the
// document's node at that level stays); one on the open end is, but the
// replace joins its content with the document's and checks it then. The
// node that receives a replace-around step's gap (at `gap`, a distance into
// `frag`) has its content matched where the gap goes in, which looks at the
// marks of the gap's nodes only: its own children's are looked at here.
// The gap's nodes come from the document and are not looked at.
std::optional<Culprit> find_invalid(const Fragment& frag, Culprit parent, uint64_t level, bool start_chain,
                                    bool end_chain, const SliceEdges& edges, std::optional<uint64_t> gap) {
  const Holder holder = gap ? holder_of(frag, *gap) : Holder{};
  const std::size_t n = frag.child_count();
  for (std::size_t i = 0; i < n; ++i) {
    const Node& c = frag.child(i);
    const bool open_start = start_chain && i == 0 && level < edges.open_start;
    const bool open_end = end_chain && i + 1 == n && level < edges.open_end;
    const bool on_path = holder.index == i;
    if (!open_start) {
      if (!c.marks().is_canonical()) return parent;
      const bool receives = on_path && holder_of(c.content(), holder.inner).index == SIZE_MAX;
      if (!open_end && !(receives ? allows_children_marks(c.node_type(), c.content()) : c.content_valid()))
        return Culprit(c.node_type());
    }
    if (c.is_element() && c.child_count() > 0) {
      auto inner = find_invalid(c.content(), c.node_type(), level + 1, open_start, open_end, edges,
                                on_path ? std::optional<uint64_t>(holder.inner) : std::nullopt);
      if (inner) return inner;
    }
  }
  return std::nullopt;
}

// A step brings in only nodes its schema accepts, by the rule Node::check
// applies (Node::content_valid), marks in order. Loading is lenient; steps
// are not.
Result<Unit, StepError> check_slice_nodes(const Node& doc, uint64_t from, const Slice& slice,
                                          std::optional<uint64_t> gap) {
  auto bad = find_invalid(slice.content(), std::nullopt, 0, true, true, {slice.open_start(), slice.open_end()},
                          gap);
  if (!bad) return Unit{};
  model::NodeType type;
  if (*bad) {
    type = **bad;
  } else {
    // A top-level node: it stands in the document's node the slice opens
    // into, which the replace (having succeeded) resolved already.
    auto rp = doc.resolve(from);
    if (rp && rp->depth() >= slice.open_start()) type = rp->node(rp->depth() - slice.open_start())->node_type();
  }
  return err(StepError::replace(ReplaceError::invalid_content(type)));
}

}  // namespace

Result<bool, ResolveErr> content_between(const Node& doc, uint64_t from, uint64_t to) {
  FW_TRY(const model::ResolvedPos rp, doc.resolve(from));
  // Unchecked on purpose: a to before from is a very long range.
  uint64_t dist = to - from;
  // Starting inside a text node, the range covers some of its text: that is
  // content, even when the text is its parent's last child.
  if (dist != 0 && rp.text_offset() != 0) return true;
  std::size_t d = rp.depth();
  while (dist != 0 && d > 0) {
    const auto idx = rp.index_after(d);
    const auto node = rp.node(d);
    if (!idx || !node || *idx != node->child_count()) break;
    --d;
    --dist;
  }
  if (dist == 0) return false;
  const auto level = rp.node(d);
  const auto idx = rp.index_after(d);
  if (!level || !idx) return true;
  const Node* next = level->content().maybe_child(*idx);
  for (;;) {
    if (!next || next->is_leaf()) return true;
    next = next->content().first_child();
    --dist;
    if (dist == 0) return false;
  }
}

// ---- ReplaceStep ----

Result<Node, StepError> ReplaceStep::apply(const Node& doc) const {
  if (structure) {
    auto cb = content_between(doc, span.from, span.to);
    if (!cb) return err(StepError::resolve(cb.error()));
    if (*cb) return err(StepError::would_overwrite());
  }
  if (span.to < span.from) return err(reversed_range(doc, span.from, span.to));
  auto r = doc.replace(span.from, span.to, slice);
  if (!r) return err(StepError::replace(std::move(r).error()));
  if (!slice.size()) return err(sizeless(span.from));
  FW_PROPAGATE(check_slice_nodes(doc, span.from, slice, std::nullopt));
  return std::move(r).value();
}

Result<Step, std::string> ReplaceStep::invert(const Node& doc) const {
  FW_TRY(const uint64_t size, slice_size(slice));
  Slice old;
  if (span.from <= span.to) {
    auto s = doc.slice(span.from, span.to);
    if (s) old = std::move(s).value();
  }
  const auto to = detail::checked_add(span.from, size);
  if (!to) return err(detail::position_out_of_range(span.from));
  return Step(ReplaceStep{Span{span.from, *to}, std::move(old), false});
}

std::optional<Step> ReplaceStep::map(const Mapping& mapping) const {
  const MapResult from = mapping.map_result(span.from, 1);
  const MapResult to = mapping.map_result(span.to, -1);
  if (from.deleted() && to.deleted()) return std::nullopt;
  return Step(ReplaceStep{Span{from.pos, std::max(from.pos, to.pos)}, slice, structure});
}

// The merge sees neither the document nor a type context, and gives what
// the rules give, but for two kinds of text in a slice, where it declines
// (each one look at the slice's text bits):
// - text keyed under another type's name stays keyed only while nothing
//   cuts or joins it; the two steps in turn may cut or join it into text of
//   the type "text", where the merged step would leave it whole and keyed,
//   in a parent that need not take its type;
// - an empty text node, which the two steps in turn may drop or join into
//   the text beside it, where the merged step may stand it in a parent that
//   takes no text.
// Keyed text that lies in the document only may still end up so: the
// merged step then fails to apply, with the document unchanged.
Result<std::optional<Step>, std::string> ReplaceStep::merge(const Step& other_step) const {
  const auto* other = other_step.get_if<ReplaceStep>();
  if (!other || other->structure || structure) return std::optional<Step>();
  FW_TRY(const uint64_t size, slice_size(slice));
  const Slice& os = other->slice;
  const auto declines = [&] {
    const Fragment &a = slice.content(), &b = os.content();
    return a.holds_keyed_text() || b.holds_keyed_text() || a.holds_empty_text() || b.holds_empty_text();
  };

  const auto end = detail::checked_add(span.from, size);
  if (slice.open_end() == 0 && end && *end == other->span.from && os.open_start() == 0) {
    // Forward: the other step continues where this one's insertion ends.
    FW_TRY(const uint64_t other_size, slice_size(os));
    if (declines()) return std::optional<Step>();
    Slice merged;
    if (size != 0 || other_size != 0) {
      merged = Slice(slice.content().append(os.content()), slice.open_start(), os.open_end());
    }
    // this to + other to - other from, exactly.
    const __int128 to = static_cast<__int128>(span.to) + other->span.to - other->span.from;
    if (to < 0 || to > static_cast<__int128>(UINT64_MAX)) return std::optional<Step>();
    return std::optional<Step>(
        Step(ReplaceStep{Span{span.from, static_cast<uint64_t>(to)}, std::move(merged), false}));
  }
  if (slice.open_start() != 0 || other->span.to != span.from || os.open_end() != 0) {
    return std::optional<Step>();
  }
  // Backward: the other step ends where this one begins.
  FW_TRY(const uint64_t other_size, slice_size(os));
  if (declines()) return std::optional<Step>();
  Slice merged;
  if (size != 0 || other_size != 0) {
    merged = Slice(os.content().append(slice.content()), os.open_start(), slice.open_end());
  }
  return std::optional<Step>(Step(ReplaceStep{Span{other->span.from, span.to}, std::move(merged), false}));
}

Result<StepMap, std::string> ReplaceStep::get_map() const {
  FW_TRY(const uint64_t size, slice_size(slice));
  // The old size is a plain difference, negative when to lies before from.
  return StepMap({span.from, span.to - span.from, size});
}

// ---- ReplaceAroundStep ----

Result<Node, StepError> ReplaceAroundStep::apply(const Node& doc) const {
  if (structure) {
    auto before = content_between(doc, span.from, gap_from);
    if (!before) return err(StepError::resolve(before.error()));
    if (*before) return err(StepError::gap_would_overwrite());
    auto after = content_between(doc, gap_to, span.to);
    if (!after) return err(StepError::resolve(after.error()));
    if (*after) return err(StepError::gap_would_overwrite());
  }
  if (span.to < span.from) return err(reversed_range(doc, span.from, span.to));
  // A gap that is reversed or reaches outside the range would keep its
  // content twice or drop what lies between.
  if (gap_from < span.from || gap_to < gap_from || span.to < gap_to) return err(StepError::gap_not_flat());

  auto gap_r = doc.slice(gap_from, gap_to);
  if (!gap_r) return err(StepError::slice(SliceError::from_resolve(gap_r.error())));
  const Slice& gap = *gap_r;
  if (gap.open_start() != 0 || gap.open_end() != 0) return err(StepError::gap_not_flat());
  // An empty gap is cut nowhere, but its place must still lie between two
  // characters: the inverse cuts the document there.
  if (gap_from == gap_to) {
    auto at = doc.resolve(gap_from);
    if (at && detail::rp_splits_char(*at)) return err(StepError::slice(SliceError::from_resolve(model::SplitError{})));
  }

  const auto dist = detail::checked_add(insert, slice.open_start());
  if (!dist) return err(StepError::insert(model::InsertError::from_index(model::IndexError{UINT64_MAX})));
  const uint64_t open_start = detail::saturating_add(slice.open_start(), 1);
  const uint64_t open_end = detail::saturating_add(slice.open_end(), 1);
  auto inserted = model::insert_into(slice.content(), *dist, gap.content(), open_start, open_end, nullptr);
  if (!inserted) {
    const model::InsertError& e = inserted.error();
    if (e.kind == model::InsertError::Kind::InvalidContent)
      return err(StepError::replace(ReplaceError::invalid_content(e.type)));
    return err(StepError::insert(e));
  }
  if (!*inserted) return err(StepError::gap_not_fit());
  // The gap goes into the slice's content before the end of its open-end
  // levels. Further on, the gap's last node would become the open edge
  // and no map could say where the gap went.
  if (auto sz = slice.size(); sz && insert > *sz) return err(StepError::gap_not_fit());

  const Fragment& placed = **inserted;
  auto r = doc.replace(span.from, span.to, Slice(placed, slice.open_start(), slice.open_end()));
  if (!r) return err(StepError::replace(std::move(r).error()));
  const auto size = slice.size();
  if (!size) return err(sizeless(span.from));
  FW_PROPAGATE(check_slice_nodes(doc, span.from, slice, *dist));
  // A structure step changes structure only: around the gap's new place
  // there is no content, so that its inverse (a structure step too) applies.
  if (structure) {
    const uint64_t gap_start = span.from + insert, gap_end = gap_start + (gap_to - gap_from);
    auto before = content_between(*r, span.from, gap_start);
    auto after = content_between(*r, gap_end, span.from + *size + (gap_to - gap_from));
    if (!before || !after || *before || *after) return err(StepError::gap_would_overwrite());
  }
  return std::move(r).value();
}

Result<Step, std::string> ReplaceAroundStep::invert(const Node& doc) const {
  FW_TRY(const uint64_t size, slice_size(slice));
  // Such a step never applies; its inverse has no meaning either.
  if (span.to < span.from || gap_from < span.from || gap_to < gap_from || span.to < gap_to) {
    return err(std::string(StepError::gap_not_flat().message()));
  }
  Slice s;
  {
    auto r = doc.slice(span.from, span.to);
    if (r) s = std::move(r).value();
  }
  const auto rm_from = detail::checked_add(gap_from - span.from, s.open_start());
  const auto rm_to = detail::checked_add(gap_to - span.from, s.open_start());
  if (!rm_from || !rm_to) return err(model::RemoveRangeError(model::IndexError{UINT64_MAX}).message());
  auto removed = model::remove_range(s.content(), *rm_from, *rm_to);
  if (!removed) return err(removed.error().message());

  const uint64_t gap_len = gap_to - gap_from;
  const auto to = detail::checked_add(span.from, size);
  const auto to2 = to ? detail::checked_add(*to, gap_len) : std::nullopt;
  const auto new_gap_from = detail::checked_add(span.from, insert);
  const auto new_gap_to = new_gap_from ? detail::checked_add(*new_gap_from, gap_len) : std::nullopt;
  if (!to2 || !new_gap_to) return err(detail::position_out_of_range(span.from));
  return Step(ReplaceAroundStep{Span{span.from, *to2}, *new_gap_from, *new_gap_to,
                                Slice(std::move(removed).value(), s.open_start(), s.open_end()),
                                gap_from - span.from, structure});
}

std::optional<Step> ReplaceAroundStep::map(const Mapping& mapping) const {
  const MapResult from = mapping.map_result(span.from, 1);
  const MapResult to = mapping.map_result(span.to, -1);
  const uint64_t new_gap_from = gap_from == span.from ? from.pos : mapping.map(gap_from, -1);
  const uint64_t new_gap_to = gap_to == span.to ? to.pos : mapping.map(gap_to, 1);
  if ((from.deleted() && to.deleted()) || new_gap_from < from.pos || new_gap_to > to.pos) return std::nullopt;
  return Step(ReplaceAroundStep{Span{from.pos, to.pos}, new_gap_from, new_gap_to, slice, insert, structure});
}

Result<StepMap, std::string> ReplaceAroundStep::get_map() const {
  FW_TRY(const uint64_t size, slice_size(slice));
  // Plain differences, like the replace step's old size.
  return StepMap({span.from, gap_from - span.from, insert, gap_to, span.to - gap_to, size - insert});
}

}  // namespace fw::transform
