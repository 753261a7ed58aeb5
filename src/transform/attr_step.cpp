// Setting one attribute of a node or of the document.
#include <vector>

#include "transform/step.h"

namespace fw::transform {

using model::Node;

namespace {

json::Value attr_of(const Node& node, std::string_view attr) {
  const json::Value* v = node.attrs().find(attr);
  return v ? *v : json::Value();
}

// Replaces are checked by the model, but a deeply nested attribute value can
// still make a document whose JSON could not be read back.
Result<Node, StepError> within_limits(Node doc) {
  if (!doc.within_limits()) return err(StepError::too_deep());
  return doc;
}

}  // namespace

Result<Node, StepError> AttrStep::apply(const Node& doc) const {
  // Down to the node as node_at finds it, remembering each node passed and
  // the child taken in it, then that path rebuilt around the changed node.
  struct Level {
    Node node;
    std::size_t index;
  };
  std::vector<Level> path;
  const Node* target =
      doc.descend_to(pos, [&](const Node& node, std::size_t index) { path.push_back(Level{node, index}); });
  if (!target || target->is_text()) return err(StepError::no_node_at_position());
  auto built = model::rebuild_upward(path, path.size(), target->with_attr(attr, value));
  // The indices came from find_index on these very fragments.
  if (!built) return err(StepError::no_node_at_position());
  return within_limits(std::move(built).value());
}

Step AttrStep::invert(const Node& doc) const {
  const auto node = doc.node_at(pos);
  return Step(AttrStep{pos, attr, attr_of(node ? *node : doc, attr)});
}

std::optional<Step> AttrStep::map(const Mapping& mapping) const {
  const auto p = map_node_pos(pos, mapping);
  if (!p) return std::nullopt;
  return Step(AttrStep{*p, attr, value});
}

Result<Node, StepError> DocAttrStep::apply(const Node& doc) const {
  return within_limits(doc.with_attr(attr, value));
}

Step DocAttrStep::invert(const Node& doc) const { return Step(DocAttrStep{attr, attr_of(doc, attr)}); }

std::optional<Step> DocAttrStep::map(const Mapping&) const { return Step(*this); }

}  // namespace fw::transform
