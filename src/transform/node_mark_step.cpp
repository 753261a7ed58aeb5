// Adding and removing a mark on one node.
#include "model/resolved_pos.h"
#include "transform/pos_math.h"
#include "transform/step.h"

namespace fw::transform {

using model::Fragment;
using model::Mark;
using model::MarkSet;
using model::Node;
using model::Slice;

namespace {

// The node starting at pos. A text node is refused: it cannot be rebuilt
// as a node of its own type, and replacing one position of its text would
// lose a character.
std::optional<Node> element_at(const Node& doc, uint64_t pos) {
  auto node = doc.node_at(pos);
  if (!node || node->is_text()) return std::nullopt;
  return node;
}

Result<Node, StepError> replace_markup(const Node& doc, uint64_t pos, const Node& old, MarkSet marks) {
  Node fresh = old.node_type().create(old.attrs_json(), std::nullopt, std::move(marks));
  // A leaf is replaced whole; otherwise only its start, keeping content and end.
  Slice slice(Fragment::from(std::move(fresh)), 0, old.is_leaf() ? 0 : 1);
  auto r = doc.replace(pos, detail::saturating_add(pos, 1), slice);
  if (!r) return err(StepError::replace(std::move(r).error()));
  return std::move(r).value();
}

// The node the inverse is built against: the one after pos, else the one
// before it.
std::optional<Node> node_around(const Node& doc, uint64_t pos) {
  auto rp = doc.resolve(pos);
  if (!rp) return std::nullopt;
  auto after = rp->node_after();
  if (after && *after) return **after;
  auto before = rp->node_before();
  if (before && *before) return **before;
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> map_node_pos(uint64_t pos, const Mapping& mapping) {
  const MapResult r = mapping.map_result(pos, 1);
  if (r.del_info & (DEL_AFTER | DEL_ACROSS)) return std::nullopt;
  return r.pos;
}

Result<Node, StepError> AddNodeMarkStep::apply(const Node& doc) const {
  const auto node = element_at(doc, pos);
  if (!node) return err(StepError::no_node_at_position());
  return replace_markup(doc, pos, *node, mark.add_to_set(node->marks()));
}

Result<Node, StepError> RemoveNodeMarkStep::apply(const Node& doc) const {
  const auto node = element_at(doc, pos);
  if (!node) return err(StepError::no_node_at_position());
  return replace_markup(doc, pos, *node, mark.remove_from_set(node->marks()));
}

Step AddNodeMarkStep::invert(const Node& doc) const {
  const auto node = node_around(doc, pos);
  if (!node) return Step(RemoveNodeMarkStep{pos, mark});
  const MarkSet& old = node->marks();
  const MarkSet updated = mark.add_to_set(old);
  if (updated.size() == old.size()) {
    // The set did not grow: either the mark was there already, or it
    // pushed out exactly one mark, which the inverse adds back; that gives
    // the old set only where the old mark excludes this one in turn (an
    // addNodeMark that pushed out several marks brings none back).
    for (const Mark& m : old) {
      if (!m.is_in_set(updated)) return Step(AddNodeMarkStep{pos, m});
    }
    return Step(AddNodeMarkStep{pos, mark});
  }
  return Step(RemoveNodeMarkStep{pos, mark});
}

Step RemoveNodeMarkStep::invert(const Node& doc) const {
  const auto node = node_around(doc, pos);
  if (node && mark.is_in_set(node->marks())) return Step(AddNodeMarkStep{pos, mark});
  return Step(RemoveNodeMarkStep{pos, mark});
}

std::optional<Step> AddNodeMarkStep::map(const Mapping& mapping) const {
  const auto p = map_node_pos(pos, mapping);
  if (!p) return std::nullopt;
  return Step(AddNodeMarkStep{*p, mark});
}

std::optional<Step> RemoveNodeMarkStep::map(const Mapping& mapping) const {
  const auto p = map_node_pos(pos, mapping);
  if (!p) return std::nullopt;
  return Step(RemoveNodeMarkStep{*p, mark});
}

}  // namespace fw::transform
