/*
 * Implements the wrappers behind the bound schema, node-type, mark-type and content-match classes.
 * spec, attrs, is_in_group and mark_set read the schema's own store directly. Most predicates and
 * all constructors instead run inside schema->with_types and consult the model types or
 * dyn::current_store, so they answer from whatever store is in force during that call. create,
 * create_and_fill, node and text run check_limits on the finished node before wrapping it. Each
 * wrapper carries the SchemaRef, so follow-up calls reach the same schema. A BContentMatch never
 * changes: every step returns a new one built by at().
 */
#include "bound/schema.h"

#include "dynamic/store.h"

namespace fw::bound {
namespace {

// Joins group names with single spaces, so {"block", "list"} gives "block list". An empty list
// gives a default json::Value instead of an empty string.
json::Value groups_value(const std::vector<std::string>& groups) {
  if (groups.empty()) return json::Value();
  std::string joined;
  for (const std::string& g : groups) {
    if (!joined.empty()) joined += ' ';
    joined += g;
  }
  return json::Value(joined);
}

// The record of `index` in the store in force for the call; the schema's own
// store when none was installed before.
template <class F>
decltype(auto) with_node_record(const SchemaRef& schema, std::size_t index, F&& f) {
  // dyn::current_store() may return null, so f must accept a null store as well as a null record.
  return schema->with_types([&]() -> decltype(auto) {
    const dyn::DynTypeStore* s = dyn::current_store();
    // An index past the store's table gives a null record, and each caller picks its own fallback
    // for that case.
    return f(s, s ? s->node_type(index) : nullptr);
  });
}

// For example, ("node type", 7) gives "node type index 7 is outside the schema".
std::string index_error(const char* what, std::size_t index) {
  return std::string(what) + " index " + std::to_string(index) + " is outside the schema";
}

}  // namespace

// ---------------------------------------------------------------- content match

Result<BContentMatch, std::string> BContentMatch::parse(std::string_view expr, SchemaRef schema) {
  auto parsed = dyn::ParsedContentMatch::parse(expr, schema);
  if (!parsed) return err("Content expression parse error: " + parsed.error().message());
  // The schema handle is moved into the result only after a successful parse.
  return BContentMatch{std::move(parsed).value(), std::move(schema)};
}

std::optional<BContentMatch> BContentMatch::match_type(std::string_view type_name) const {
  // match_name gives the next state for one child type name, or nothing when no edge accepts it.
  // at() wraps that state with the same schema.
  auto next = parsed.match_name(type_name);
  if (!next) return std::nullopt;
  return at(std::move(*next));
}

std::optional<BContentMatch> BContentMatch::match_fragment(const model::Fragment& fragment) const {
  // Without a compiled expression no fragment matches, not even an empty one.
  if (!parsed.expr) return std::nullopt;
  std::size_t state = parsed.state;
  // Walks the automaton one child type name at a time from the current state, and the first child
  // with no edge ends the whole match with none. An empty fragment gives a match at the unchanged
  // state.
  for (const model::Node& child : fragment) {
    auto next = parsed.expr->match_type(state, child.type_name());
    if (!next) return std::nullopt;
    state = *next;
  }
  return at(parsed.at(state));
}

Result<std::optional<BFragment>, std::string> BContentMatch::fill_before(const model::Fragment& fragment,
                                                                         bool to_end,
                                                                         std::size_t start_index) const {
  dyn::FillOutcome out =
      schema->with_types([&] { return parsed.fill_before(fragment, to_end, start_index); });
  // Found wraps the fill with this schema, and TooDeep becomes an error carrying its message.
  // Every other kind, including no fitting fill, is a successful empty optional.
  switch (out.kind) {
    case dyn::FillOutcome::Kind::Found:
      return std::optional<BFragment>(BFragment{std::move(out.fragment), schema});
    case dyn::FillOutcome::Kind::TooDeep: return err(std::move(out.message));
    default: return std::optional<BFragment>();
  }
}

std::optional<std::vector<BNodeType>> BContentMatch::find_wrapping(std::size_t target_index) const {
  auto found = parsed.find_wrapping(target_index);
  if (!found) return std::nullopt;
  // A temporary BSchema with a null spec is enough here, because node_type only reads the store
  // through the handle to attach names to the indices.
  BSchema s{json::Value(), schema};
  std::vector<BNodeType> out;
  out.reserve(found->size());
  for (std::size_t i : *found) out.push_back(s.node_type(i));
  return out;
}

std::optional<std::pair<BNodeType, BContentMatch>> BContentMatch::edge(std::uint64_t n) const {
  // n is clamped to SIZE_MAX before it is narrowed, so a huge value asks for an out-of-range edge
  // rather than wrapping round to a small index.
  const auto* e = parsed.edge(std::size_t(std::min<std::uint64_t>(n, SIZE_MAX)));
  if (!e) return std::nullopt;
  // The edge names its target type. A name the schema does not know gives none rather than a
  // BNodeType with an invalid index.
  auto idx = schema->node_type_index(e->first);
  if (!idx) return std::nullopt;
  return std::pair<BNodeType, BContentMatch>(BNodeType{e->first, schema, *idx}, at(parsed.at(e->second)));
}

std::optional<BNodeType> BContentMatch::default_type() const {
  auto idx = parsed.default_type();
  if (!idx) return std::nullopt;
  return BSchema{json::Value(), schema}.node_type(*idx);
}

// ---------------------------------------------------------------- mark type

Result<json::Value, std::string> BMarkType::spec() const {
  // This reads the schema's own store rather than the one installed on the thread, so the answer
  // does not depend on the caller's type context.
  const dyn::DynamicMarkTypeData* rec = schema->store().mark_type(index);
  if (!rec) return err(index_error("mark type", index));
  json::ObjectBuilder ob;
  ob.set("inclusive", json::Value(rec->inclusive));
  ob.set("group", groups_value(rec->groups));
  // Attribute defaults that are not a JSON object are reported as an empty object.
  ob.set("attrs", rec->attr_defaults.is_object() ? rec->attr_defaults : json::Value::object({}));
  return ob.build();
}

bool BMarkType::excludes(std::size_t other_index) const {
  return schema->with_types([&] { return model::MarkType{index}.excludes(model::MarkType{other_index}); });
}

std::optional<BMark> BMarkType::is_in_set(const std::vector<model::Mark>& marks) const {
  // The comparison is by type index, with mark types taken under the installed store. The returned
  // pointer points into the caller's vector, which stays alive until the BMark is built after
  // with_types returns.
  const model::Mark* found = schema->with_types([&]() -> const model::Mark* {
    for (const model::Mark& m : marks) {
      if (m.type().idx == index) return &m;
    }
    return nullptr;
  });
  if (!found) return std::nullopt;
  return BMark{*found, schema};
}

std::vector<BMark> BMarkType::remove_from_set(const std::vector<model::Mark>& marks) const {
  std::vector<BMark> out;
  schema->with_types([&] {
    for (const model::Mark& m : marks) {
      // Every mark of this type is removed, not only the first, and the remaining marks keep their
      // order.
      if (m.type().idx != index) out.push_back(BMark{m, schema});
    }
  });
  return out;
}

// ---------------------------------------------------------------- node type

Result<json::Value, std::string> BNodeType::spec() const {
  const dyn::DynamicNodeTypeData* rec = schema->store().node_type(index);
  if (!rec) return err(index_error("node type", index));
  json::ObjectBuilder ob;
  ob.set("inline", json::Value(rec->inline_));
  ob.set("atom", json::Value(rec->atom));
  // The whitespace key is present only when the type sets it, whereas the other keys are always
  // written.
  if (rec->whitespace) ob.set("whitespace", json::Value(*rec->whitespace));
  ob.set("group", groups_value(rec->groups));
  ob.set("attrs", rec->attr_defaults.is_object() ? rec->attr_defaults : json::Value::object({}));
  return ob.build();
}

Result<json::Value, std::string> BNodeType::attrs() const {
  const dyn::DynamicNodeTypeData* rec = schema->store().node_type(index);
  if (!rec) return err(index_error("node type", index));
  return rec->attr_defaults.is_object() ? rec->attr_defaults : json::Value::object({});
}

bool BNodeType::is_in_group(std::string_view group) const {
  const dyn::DynamicNodeTypeData* rec = schema->store().node_type(index);
  if (!rec) return false;
  for (const std::string& g : rec->groups) {
    // Groups match by exact string only, and a type with no record belongs to no group.
    if (g == group) return true;
  }
  return false;
}

std::optional<std::vector<BMarkType>> BNodeType::mark_set() const {
  const dyn::DynamicNodeTypeData* rec = schema->store().node_type(index);
  // A missing record and a missing allowed list both give none, which means every mark is allowed.
  if (!rec || !rec->allowed_marks) return std::nullopt;
  std::vector<BMarkType> out;
  for (const std::string& mark_name : *rec->allowed_marks) {
    // Allowed names that the schema does not know as mark types are dropped. A list of only
    // unknown names therefore gives an empty vector, meaning no marks, which differs from none.
    if (auto m = schema->mark_type_index(mark_name)) out.push_back(BMarkType{mark_name, schema, *m});
  }
  return out;
}

bool BNodeType::is_inline() const {
  return with_node_record(schema, index, [](auto*, const dyn::DynamicNodeTypeData* rec) {
    return rec && rec->inline_;
  });
}

bool BNodeType::is_atom() const {
  // rec is checked before s is used. A non-null rec implies a non-null store, because the record
  // was read from s.
  return with_node_record(schema, index, [&](const dyn::DynTypeStore* s, const dyn::DynamicNodeTypeData* rec) {
    return rec && s->is_atom(index);
  });
}

// The document model's rule: a leaf type's content automaton has no edge out
// of its start state (its nodes count size 1), as the store records.
bool BNodeType::is_leaf() const {
  // A type with no record counts as a leaf, whereas the other record-based predicates here fall
  // back to false.
  return with_node_record(schema, index, [](auto*, const dyn::DynamicNodeTypeData* rec) {
    return !rec || rec->leaf;
  });
}

bool BNodeType::is_textblock() const {
  // The model's NodeType for this index answers, so the result follows the store that with_types
  // installs.
  return schema->with_types([&] { return model::NodeType{index}.is_textblock(); });
}

bool BNodeType::inline_content() const {
  return schema->with_types([&] { return model::NodeType{index}.inline_content(); });
}

bool BNodeType::has_required_attrs() const {
  return with_node_record(schema, index, [](auto*, const dyn::DynamicNodeTypeData* rec) {
    return rec && rec->has_required_attrs;
  });
}

std::string BNodeType::whitespace() const {
  auto ws = schema->with_types([&] { return model::NodeType{index}.whitespace(); });
  // A type with no whitespace setting reads as "normal", and is_code compares this value against
  // "pre".
  return ws ? std::move(*ws) : std::string("normal");
}

std::optional<BContentMatch> BNodeType::content_match() const {
  return schema->with_types([&]() -> std::optional<BContentMatch> {
    const dyn::DynTypeStore* s = dyn::current_store();
    const dyn::DynamicNodeTypeData* rec = s ? s->node_type(index) : nullptr;
    if (!rec) return std::nullopt;
    // The record's content expression is parsed into a fresh automaton at state 0 on every call. A
    // failed conversion and an empty result both give none.
    auto parsed = dyn::to_parsed(model::ContentMatch{rec->content_expr, 0}, schema);
    if (!parsed || !*parsed) return std::nullopt;
    return BContentMatch{std::move(**parsed), schema};
  });
}

Result<BNode, std::string> BNodeType::create(json::Value attrs, model::Fragment content,
                                             model::MarkSet marks) const {
  model::Node node = schema->with_types(
      [&] { return model::NodeType{index}.create(std::move(attrs), std::move(content), std::move(marks)); });
  // The limit check runs after with_types on the finished node. A node over the limits is refused
  // with check_limits' error and is not wrapped.
  FW_PROPAGATE(check_limits(node));
  return BNode{std::move(node), schema};
}

Result<BNode, std::string> BNodeType::create_checked(json::Value attrs, model::Fragment content,
                                                     model::MarkSet marks) const {
  FW_TRY(BNode made, create(std::move(attrs), std::move(content), std::move(marks)));
  // The model's content check runs after the limit check, inside the type context, and its error
  // is passed through unchanged.
  FW_PROPAGATE(schema->with_types([&] { return made.node.check(); }));
  return made;
}

Result<std::optional<BNode>, std::string> BNodeType::create_and_fill(json::Value attrs, model::Fragment content,
                                                                     model::MarkSet marks) const {
  std::optional<model::Node> node = schema->with_types([&] {
    return model::NodeType{index}.create_and_fill(std::move(attrs), std::move(content), std::move(marks));
  });
  // When no fill fits, the result is an empty optional. That case is handled before the limit
  // check, so only a node that was actually built gets measured.
  if (!node) return std::optional<BNode>();
  FW_PROPAGATE(check_limits(*node));
  return std::optional<BNode>(BNode{std::move(*node), schema});
}

bool BNodeType::allows_marks(const model::MarkSet& marks) const {
  return schema->with_types([&] { return model::NodeType{index}.allow_marks(marks); });
}

std::vector<BMark> BNodeType::allowed_marks(const std::vector<model::Mark>& marks) const {
  std::vector<BMark> out;
  schema->with_types([&] {
    model::NodeType t{index};
    for (const model::Mark& m : marks) {
      // Marks keep their input order and are kept by type alone, without regard to their
      // attributes.
      if (t.allows_mark_type(m.type())) out.push_back(BMark{m, schema});
    }
  });
  return out;
}

bool BNodeType::allows_mark_type(std::size_t mark_type_index) const {
  return schema->with_types([&] { return model::NodeType{index}.allows_mark_type(model::MarkType{mark_type_index}); });
}

bool BNodeType::valid_content(const model::Fragment& content) const {
  return schema->with_types([&] { return model::NodeType{index}.valid_content(content); });
}

bool BNodeType::compatible_content(std::size_t other_index) const {
  return schema->with_types([&] { return model::NodeType{index}.compatible_content(model::NodeType{other_index}); });
}

// ---------------------------------------------------------------- schema

Result<SchemaRef, std::string> BSchema::compile(const json::Value& spec) {
  auto compiled = dyn::DynamicSchema::from_json(spec);
  if (!compiled) return err("Invalid schema: " + compiled.error().message());
  return std::move(compiled).value();
}

BNodeType BSchema::node_type(std::size_t index) const {
  const dyn::DynamicNodeTypeData* rec = schema->store().node_type(index);
  // An unknown index still gives a BNodeType, with an empty name. Its record-based queries then
  // report the bad index or use their fallbacks.
  return BNodeType{rec ? rec->name : std::string(), schema, index};
}

std::vector<BNodeType> BSchema::node_types() const {
  std::vector<BNodeType> out;
  const auto& types = schema->node_types();
  out.reserve(types.size());
  // Each type's position in the table becomes its index, which matches the index used by the store
  // lookups above.
  for (std::size_t i = 0; i < types.size(); ++i) out.push_back(BNodeType{types[i].name, schema, i});
  return out;
}

std::vector<BMarkType> BSchema::mark_types() const {
  std::vector<BMarkType> out;
  const auto& types = schema->mark_types();
  out.reserve(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) out.push_back(BMarkType{types[i].name, schema, i});
  return out;
}

Result<BNodeType, std::string> BSchema::top_node_type() const {
  const std::string& name = schema->top_node();
  // The name comes from the schema. If that name is not among its node types, the result is an
  // error, not a default.
  auto idx = schema->node_type_index(name);
  if (!idx) return err(std::string("Unknown top node type"));
  return BNodeType{name, schema, *idx};
}

Result<BNode, std::string> BSchema::node(std::string_view type_name, json::Value attrs, model::Fragment content,
                                         model::MarkSet marks) const {
  auto made = schema->node(type_name, std::move(attrs), std::move(content), std::move(marks));
  // The schema's own error message is passed through without a prefix.
  if (!made) return err(made.error().message());
  FW_PROPAGATE(check_limits(*made));
  return BNode{std::move(made).value(), schema};
}

Result<BNode, std::string> BSchema::text(std::string_view text, std::optional<model::MarkSet> marks) const {
  // The text node is created and marked inside the type context. Marks are applied only when a set
  // is given.
  model::Node node = schema->with_types([&] {
    model::Node n = model::Node::text(std::string(text));
    if (marks) n = n.mark(std::move(*marks));
    return n;
  });
  FW_PROPAGATE(check_limits(node));
  return BNode{std::move(node), schema};
}

Result<BNode, std::string> BSchema::node_from_json(const json::Value& value) const {
  return BNode::from_json(schema, value);
}

Result<BMark, std::string> BSchema::mark_from_json(const json::Value& value) const {
  auto mark = schema->mark_from_json(value);
  // The schema's error message is prefixed, so mark errors are set apart from the node errors
  // returned by node_from_json.
  if (!mark) return err("Invalid mark JSON: " + mark.error().message());
  return BMark{std::move(mark).value(), schema};
}

}  // namespace fw::bound
