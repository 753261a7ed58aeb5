// The type questions that build values, on top of the installed context.
#include "model/type_context.h"

#include "model/marks.h"
#include "model/node.h"

namespace fw::model {

namespace {

// Yields 0 when no context is installed, which is also the context's own answer when no type is
// named "text", so Node::text always gets a type index.
std::size_t text_type_index() {
  const TypeContext* t = current_types();
  return t ? t->text_type() : 0;
}

}  // namespace

std::string_view NodeType::name() const {
  const TypeContext* t = current_types();
  // A null name (no context, or a type beyond the tables) gives an empty view rather than failing.
  const Name* n = t ? t->node_type_name(*this) : nullptr;
  return n ? n->view() : std::string_view();
}

Node NodeType::create_node(std::optional<Fragment> content, std::optional<MarkSet> marks) const {
  const TypeContext* t = current_types();
  const Name* name = t ? t->node_type_name(*this) : nullptr;
  const json::Value* defaults = t ? t->node_attr_defaults(*this) : nullptr;
  // Without a context or defaults, the node gets an empty Name and a default json::Value as
  // attributes.
  return Node::element(name ? *name : Name(), *this, defaults ? *defaults : json::Value(),
                       marks ? std::move(*marks) : MarkSet(), content ? std::move(*content) : Fragment());
}

Node NodeType::create(json::Value attrs, std::optional<Fragment> content, std::optional<MarkSet> marks) const {
  const TypeContext* t = current_types();
  const Name* name = t ? t->node_type_name(*this) : nullptr;
  const json::Value* defaults = t ? t->node_attr_defaults(*this) : nullptr;
  json::Value merged = defaults ? *defaults : json::Value();
  // A non-object or empty attrs leaves the defaults unchanged, so no object is rebuilt.
  if (attrs.is_object() && attrs.size() > 0) {
    // Declared attributes keep their place and take the given value;
    // undeclared keys follow in the given order (as with_attr one by one).
    json::ObjectBuilder ob;
    // The sum is only an upper bound: a key present in both counts once in the result.
    ob.reserve(merged.size() + attrs.size());
    for (const json::Member& m : merged.members()) ob.set_key(m.key_value(), m.value());
    for (const json::Member& m : attrs.members()) ob.set_key(m.key_value(), m.value());
    merged = ob.build();
  }
  return Node::element(name ? *name : Name(), *this, std::move(merged), marks ? std::move(*marks) : MarkSet(),
                       content ? std::move(*content) : Fragment());
}

std::optional<Fragment> ContentMatch::fill_before(const Fragment& after, bool to_end,
                                                  std::size_t start_index) const {
  const TypeContext* t = current_types();
  // Without a context the answer matches "nothing fits", so callers cannot tell the two apart.
  if (!t) return std::nullopt;
  return t->fill_before(*this, after, to_end, start_index);
}

std::optional<std::vector<NodeType>> ContentMatch::find_wrapping(NodeType target) const {
  const TypeContext* t = current_types();
  if (!t) return std::nullopt;
  return t->find_wrapping(*this, target);
}

Node Node::text(std::string s) {
  // Text::from counts the UTF-16 length once here; the node carries no attributes or marks.
  return Node::text_node(Name::text(), NodeType{text_type_index()}, json::Value(), MarkSet(), Text::from(s));
}

std::optional<NodeType> Node::find_linebreak_replacement_type() {
  const TypeContext* t = current_types();
  // Both a missing context and a schema with no flagged type give nullopt.
  if (!t || !t->linebreak_type()) return std::nullopt;
  return NodeType{*t->linebreak_type()};
}

}  // namespace fw::model
