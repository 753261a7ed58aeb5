// Adding and removing a mark on the inline content of a range.
#include <algorithm>
#include <optional>
#include <vector>

#include "model/resolved_pos.h"
#include "transform/step.h"

namespace fw::transform {

using model::Fragment;
using model::Mark;
using model::MarkType;
using model::Node;
using model::ReplaceError;
using model::ResolvedPos;
using model::ResolveErr;
using model::Slice;

namespace {

// Rebuilding a node with its children mapped may join text of equal marks
// (Fragment::from_array): the node must still take its content when it took
// it before. Text keyed under a block's name, which a container takes as
// that block, joins into text of the type "text", which it does not.
Result<Node, ReplaceError> rebuilt(const Node& node, Fragment content) {
  if (content.child_count() != node.child_count()) {
    const model::NodeType type = node.node_type();
    if (!type.valid_content(content) && type.valid_content(node.content()))
      return err(ReplaceError::invalid_content(type));
  }
  return node.copy(std::move(content));
}

// The fragment with the marks of its inline nodes, at any depth, replaced
// by `remark(marks)` where `allowed(parent)` says their parent allows it
// (`allowed_here` for the fragment's own parent). The recursion follows the
// tree, whose height the model bounds.
template <class Allowed, class Remark>
Result<Fragment, ReplaceError> remark_under(const Fragment& fragment, bool allowed_here, const Allowed& allowed,
                                            const Remark& remark) {
  std::vector<Node> out;
  out.reserve(fragment.child_count());
  for (const Node& child : fragment) {
    Node node = child;
    if (child.child_count() != 0) {
      FW_TRY(Fragment inner, remark_under(child.content(), allowed(child), allowed, remark));
      FW_TRY(node, rebuilt(child, std::move(inner)));
    }
    if (allowed_here && node.is_inline()) node = node.mark(remark(node.marks()));
    out.push_back(std::move(node));
  }
  return Fragment::from_array(std::move(out));
}

// Putting a reversed range's slice back would repeat the content between
// its ends; the end is refused as a position that does not resolve.
std::optional<StepError> reversed(const Span& span) {
  if (span.to >= span.from) return std::nullopt;
  return StepError::replace(model::ReplaceError::from_resolve(ResolveErr::range(span.to)));
}

bool mergeable(const Span& a, const Mark& ma, const Span& b, const Mark& mb) {
  return ma == mb && a.from <= b.to && a.to >= b.from;
}

}  // namespace

Result<Fragment, ReplaceError> map_fragment(const Fragment& fragment, const Mark& mark) {
  return remark_under(
      fragment, true, [](const Node&) { return true; },
      [&](const model::MarkSet& marks) { return mark.remove_from_set(marks); });
}

Result<Fragment, ReplaceError> map_fragment_parent(const Fragment& fragment, const Mark& mark, const Node& parent) {
  const MarkType type = mark.type();
  const auto allowed = [&](const Node& n) { return n.node_type().allows_mark_type(type); };
  return remark_under(fragment, allowed(parent), allowed,
                      [&](const model::MarkSet& marks) { return mark.add_to_set(marks); });
}

namespace {

// Puts back the range's slice with its content mapped by `map(content,
// parent)`, where `parent` is the node the range's ends share (null unless
// `with_parent`). A range that holds content is resolved once for the slice,
// the parent and the replace; the failures are those of slicing, resolving
// and replacing one after the other.
template <class Map>
Result<Node, StepError> map_range(const Node& doc, const Span& span, bool with_parent, const Map& map) {
  std::optional<ResolvedPos> rfrom, rto;
  Slice old;
  // Where Node::slice resolves the two ends (otherwise its slice is empty).
  const uint64_t end = std::min(span.to, doc.node_size());
  if (span.from <= span.to && span.from != end) {
    auto f = doc.resolve(span.from);
    if (!f) return err(StepError::slice(SliceError::from_resolve(f.error())));
    auto t = doc.resolve(end);
    if (!t) return err(StepError::slice(SliceError::from_resolve(t.error())));
    rfrom.emplace(std::move(f).value());
    rto.emplace(std::move(t).value());
    auto o = doc.slice(*rfrom, *rto);
    if (!o) return err(StepError::slice(SliceError::from_resolve(o.error())));
    old = std::move(o).value();
  }  // else the slice is empty, and nothing is resolved for it
  std::optional<Node> parent;
  if (with_parent) {
    if (!rfrom) {
      auto f = doc.resolve(span.from);
      if (!f) return err(StepError::resolve(f.error()));
      rfrom.emplace(std::move(f).value());
    }
    auto p = rfrom->node(rfrom->shared_depth(span.to));
    // shared_depth never exceeds the position's depth.
    if (!p) return err(StepError::resolve(ResolveErr::range(span.to)));
    parent = std::move(p).value();
  }
  if (auto e = reversed(span)) return err(*e);
  auto mapped = map(old.content(), parent ? &*parent : nullptr);
  if (!mapped) return err(StepError::replace(std::move(mapped).error()));
  Slice slice(std::move(mapped).value(), old.open_start(), old.open_end());
  auto r = rto ? doc.replace(*rfrom, *rto, slice) : doc.replace(span.from, span.to, slice);
  if (!r) return err(StepError::replace(std::move(r).error()));
  return std::move(r).value();
}

}  // namespace

Result<Node, StepError> AddMarkStep::apply(const Node& doc) const {
  return map_range(doc, span, true, [&](const Fragment& content, const Node* parent) {
    return map_fragment_parent(content, mark, *parent);
  });
}

Result<Node, StepError> RemoveMarkStep::apply(const Node& doc) const {
  return map_range(doc, span, false, [&](const Fragment& content, const Node*) { return map_fragment(content, mark); });
}

Step AddMarkStep::invert() const { return Step(RemoveMarkStep{span, mark}); }
Step RemoveMarkStep::invert() const { return Step(AddMarkStep{span, mark}); }

namespace {

std::optional<Span> map_span(const Span& span, const Mapping& mapping) {
  const MapResult from = mapping.map_result(span.from, 1);
  const MapResult to = mapping.map_result(span.to, -1);
  if ((from.deleted() && to.deleted()) || from.pos > to.pos) return std::nullopt;
  return Span{from.pos, to.pos};
}

}  // namespace

std::optional<Step> AddMarkStep::map(const Mapping& mapping) const {
  const auto s = map_span(span, mapping);
  if (!s) return std::nullopt;
  return Step(AddMarkStep{*s, mark});
}

std::optional<Step> RemoveMarkStep::map(const Mapping& mapping) const {
  const auto s = map_span(span, mapping);
  if (!s) return std::nullopt;
  return Step(RemoveMarkStep{*s, mark});
}

std::optional<Step> AddMarkStep::merge(const Step& other_step) const {
  const auto* other = other_step.get_if<AddMarkStep>();
  if (!other || !mergeable(span, mark, other->span, other->mark)) return std::nullopt;
  return Step(AddMarkStep{Span{std::min(span.from, other->span.from), std::max(span.to, other->span.to)}, mark});
}

std::optional<Step> RemoveMarkStep::merge(const Step& other_step) const {
  const auto* other = other_step.get_if<RemoveMarkStep>();
  if (!other || !mergeable(span, mark, other->span, other->mark)) return std::nullopt;
  return Step(RemoveMarkStep{Span{std::min(span.from, other->span.from), std::max(span.to, other->span.to)}, mark});
}

}  // namespace fw::transform
