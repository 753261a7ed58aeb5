#include "dynamic/schema.h"

#include <algorithm>

#include "dynamic/node_json.h"
#include "dynamic/unicode_tables.h"
#include "util/utf8.h"

namespace fw::dyn {

std::string DynamicSchemaError::message() const {
  switch (kind) {
    case Kind::ContentExpr: return "Content expression error: " + expr.message();
    case Kind::UnknownNodeType: return "Unknown node type: " + text;
    case Kind::InvalidSpec: return "Invalid spec: " + text;
  }
  return {};
}

namespace {

// Pieces of `s` between single spaces, empty pieces dropped.
std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ' ') {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Pieces of `s` between White_Space characters, empty pieces dropped.
std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    const char32_t c = utf8::decode(s, i, len);
    if (unicode::is_white_space(c)) {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (s.size() > start) out.emplace_back(s.substr(start));
  return out;
}

struct BuiltAttrs {
  json::Value defaults;
  AttrValidate validate;
  bool has_required = false;
};

BuiltAttrs build_attrs(const std::optional<AttrSpecs>& attrs) {
  BuiltAttrs out;
  json::ObjectBuilder ob;
  if (attrs) {
    ob.reserve(attrs->size());
    for (const auto& [name, spec] : *attrs) {
      if (spec.default_) {
        ob.set(std::string_view(name), *spec.default_);
      } else {
        ob.set(std::string_view(name), json::Value());
        out.has_required = true;
      }
      if (spec.validate) out.validate.emplace_back(name, *spec.validate);
    }
  }
  out.defaults = ob.build();
  return out;
}

template <class V>
void append_group_member(std::vector<std::pair<std::string, V>>& table, const std::string& group,
                         typename V::value_type member) {
  for (auto& [name, members] : table) {
    if (name == group) {
      members.push_back(std::move(member));
      return;
    }
  }
  table.emplace_back(group, V{std::move(member)});
}

// Group name -> member type indices, groups in order of first mention.
using GroupMembers = std::vector<std::pair<std::string, std::vector<std::size_t>>>;

// A name may not stand for both a node type and a mark type, and the top
// node must be a node type.
Result<Unit, DynamicSchemaError> check_type_names(const SchemaSpec& spec) {
  NameSet mark_names;
  for (const auto& [name, m] : spec.marks) mark_names.insert(name);
  for (const auto& [name, n] : spec.nodes) {
    if (mark_names.count(name))
      return err(DynamicSchemaError::invalid_spec("schema item name `" + name +
                                                  "` is used for both a node and a mark"));
  }
  if (std::none_of(spec.nodes.begin(), spec.nodes.end(),
                   [&](const auto& n) { return n.first == spec.top_node; }))
    return err(DynamicSchemaError::unknown_node_type(spec.top_node));
  return Unit{};
}

// The node-type names and groups, filled into the content-expression
// compiler's inputs (`node_names`, and `expr_groups`: member names) before
// any expression is compiled, since an expression may name a type or group
// declared after it.
// Returns each node type's groups, in spec order.
std::vector<std::vector<std::string>> collect_node_groups(const SchemaSpec& spec, NameSet& node_names,
                                                          GroupTable& expr_groups) {
  std::vector<std::vector<std::string>> out;
  out.reserve(spec.nodes.size());
  for (const auto& [name, n] : spec.nodes) {
    node_names.insert(name);
    out.push_back(split_spaces(n.group));
    for (const auto& g : out.back()) expr_groups[g].push_back(name);
  }
  return out;
}

// The record of node type `name` (index `i`), whose content compiled to `expr`.
DynamicNodeTypeData node_type_record(std::size_t i, const std::string& name, NodeSpec& n,
                                     std::vector<std::string> groups, const ContentExpr& expr) {
  DynamicNodeTypeData rec;
  rec.name = name;
  rec.shared_name = model::Name(name);
  rec.inline_content = !n.content.empty() && (n.content.find("text") != std::string::npos ||
                                              n.content.find("inline") != std::string::npos);
  // A textblock is edited as one run of inline content: set_block_type
  // retypes it, deletes and replaces join two of them. Whether content is
  // inline is only guessed from the expression's words, and the top "doc"
  // and "blockquote" are containers even where a schema lets them hold text
  // directly (the built-in schema's doc is text*), so they are kept out by
  // name: those edits never retype or join them.
  rec.textblock = rec.inline_content && (n.inline_ || (name != "doc" && name != "blockquote"));
  if (n.marks) {
    if (*n.marks == "_") rec.allowed_marks.reset();
    else rec.allowed_marks = split_white_space(*n.marks);
  } else if (!rec.inline_content) {
    rec.allowed_marks.emplace();
  }
  BuiltAttrs attrs = build_attrs(n.attrs);
  rec.attr_defaults = std::move(attrs.defaults);
  rec.attr_validate = std::move(attrs.validate);
  rec.has_required_attrs = n.attrs.has_value() && attrs.has_required;
  rec.groups = std::move(groups);
  rec.inline_ = n.inline_ || name == "text";
  rec.atom = n.atom;
  rec.isolating = n.isolating;
  rec.defining = n.defining;
  rec.defining_as_context = n.defining_as_context;
  rec.defining_for_content = n.defining_for_content;
  rec.linebreak_replacement = n.linebreak_replacement;
  if (n.whitespace) rec.whitespace = std::move(n.whitespace);
  else if (n.code) rec.whitespace = "pre";
  rec.content_expr = i;
  rec.leaf = expr.states.empty() || expr.states[0].next.empty();
  return rec;
}

// The node types in spec order, each content expression compiled under one
// budget for the whole schema; the first that does not compile is the error.
Result<Unit, DynamicSchemaError> build_node_types(SchemaSpec& spec,
                                                  std::vector<std::vector<std::string>>& group_lists,
                                                  const GroupTable& expr_groups, const NameSet& node_names,
                                                  DynTypeStore& store) {
  ContentBudget budget;
  store.node_types.reserve(spec.nodes.size());
  store.content_exprs.reserve(spec.nodes.size());
  for (std::size_t i = 0; i < spec.nodes.size(); ++i) {
    auto& [name, n] = spec.nodes[i];
    std::shared_ptr<const ContentExpr> expr;
    if (n.content.empty()) {
      expr = std::make_shared<const ContentExpr>(ContentExpr::empty());
    } else {
      auto compiled = content_expr::parse_content_expr(n.content, expr_groups, node_names, &budget);
      if (!compiled.ok()) return err(DynamicSchemaError::content_expr(std::move(compiled).error()));
      expr = std::make_shared<const ContentExpr>(std::move(compiled).value());
    }
    store.node_types.push_back(node_type_record(i, name, n, std::move(group_lists[i]), *expr));
    store.node_index.emplace(name, i);
    store.content_exprs.push_back(std::move(expr));
  }
  return Unit{};
}

// The mark types in spec order; gives their groups (member indices), which
// exclusions may name.
GroupMembers build_mark_types(const SchemaSpec& spec, DynTypeStore& store) {
  GroupMembers mark_groups;
  store.mark_types.reserve(spec.marks.size());
  for (std::size_t j = 0; j < spec.marks.size(); ++j) {
    const auto& [name, m] = spec.marks[j];
    DynamicMarkTypeData rec;
    rec.name = name;
    rec.shared_name = model::Name(name);
    BuiltAttrs attrs = build_attrs(m.attrs);
    rec.attr_defaults = std::move(attrs.defaults);
    rec.attr_validate = std::move(attrs.validate);
    rec.groups = split_spaces(m.group);
    for (const auto& g : rec.groups) append_group_member(mark_groups, g, j);
    rec.inclusive = m.inclusive;
    store.mark_index.emplace(name, j);
    store.mark_types.push_back(std::move(rec));
  }
  return mark_groups;
}

// Which mark types each mark type excludes, once every mark type exists:
// itself when `excludes` is absent, all of them for "_", else the marks and
// mark groups named (unknown names are skipped).
void resolve_mark_exclusions(const SchemaSpec& spec, const GroupMembers& mark_groups, DynTypeStore& store) {
  const std::size_t mark_count = store.mark_types.size();
  for (std::size_t j = 0; j < mark_count; ++j) {
    DynamicMarkTypeData& rec = store.mark_types[j];
    const auto& excludes = spec.marks[j].second.excludes;
    rec.excludes_type.assign(mark_count, false);
    auto add = [&](std::size_t k) {
      if (!rec.excludes_type[k]) {
        rec.excludes_type[k] = true;
        rec.excluded.push_back(k);
      }
    };
    if (!excludes) {
      rec.exclude_names.push_back(rec.name);
      add(j);
    } else if (*excludes == "_") {
      for (std::size_t k = 0; k < mark_count; ++k) {
        rec.exclude_names.push_back(store.mark_types[k].name);
        add(k);
      }
    } else {
      rec.exclude_names = split_white_space(*excludes);
      for (const auto& n : rec.exclude_names) {
        if (auto k = store.mark_type_by_name(n)) {
          add(*k);
          continue;
        }
        for (const auto& [g, members] : mark_groups)
          if (g == n) {
            for (auto k : members) add(k);
            break;
          }
      }
    }
  }
}

// Each node type's allowed marks (names of marks or mark groups) as a
// lookup table by mark-type index.
void tabulate_allowed_marks(DynTypeStore& store) {
  const std::size_t mark_count = store.mark_types.size();
  for (auto& rec : store.node_types) {
    if (!rec.allowed_marks) continue;
    rec.allowed_mark_types.assign(mark_count, false);
    const auto& list = *rec.allowed_marks;
    for (std::size_t j = 0; j < mark_count; ++j) {
      const auto& mt = store.mark_types[j];
      bool ok = std::find(list.begin(), list.end(), mt.name) != list.end();
      for (std::size_t g = 0; !ok && g < mt.groups.size(); ++g)
        ok = std::find(list.begin(), list.end(), mt.groups[g]) != list.end();
      rec.allowed_mark_types[j] = ok;
    }
  }
}

}  // namespace

Result<SchemaRef, DynamicSchemaError> DynamicSchema::from_json(const json::Value& v) {
  auto spec = read_schema_spec(v);
  if (!spec.ok()) return err(DynamicSchemaError::invalid_spec(std::move(spec).error()));
  return from_spec(std::move(spec).value());
}

Result<SchemaRef, DynamicSchemaError> DynamicSchema::from_spec(SchemaSpec spec) {
  FW_PROPAGATE(check_type_names(spec));
  auto schema = std::make_shared<DynamicSchema>(Private{});
  DynTypeStore& store = schema->store_;
  auto groups = collect_node_groups(spec, schema->node_names_, schema->expr_groups_);
  FW_PROPAGATE(build_node_types(spec, groups, schema->expr_groups_, schema->node_names_, store));
  const GroupMembers mark_groups = build_mark_types(spec, store);
  resolve_mark_exclusions(spec, mark_groups, store);
  tabulate_allowed_marks(store);
  store.finish();
  schema->top_node_ = std::move(spec.top_node);
  return SchemaRef(std::move(schema));
}

SchemaRef DynamicSchema::default_schema() {
  json::Value spec = json::Value::object(
      {{"nodes", json::Value::object({{"doc", json::Value::object({{"content", "text*"}})},
                                      {"text", json::Value::object({})}})}});
  auto built = from_json(spec);
  // The built-in schema spec always builds.
  return built.ok() ? std::move(built).value() : SchemaRef();
}

Result<model::Node, DynamicSchemaError> DynamicSchema::node(std::string_view type_name,
                                                            json::Value attrs,
                                                            model::Fragment content,
                                                            model::MarkSet marks) const {
  auto idx = node_type_index(type_name);
  if (!idx) return err(DynamicSchemaError::unknown_node_type(std::string(type_name)));
  return with_types([&] {
    return model::NodeType{*idx}.create(std::move(attrs), std::move(content), std::move(marks));
  });
}

Result<model::Node, DynamicSchemaError> DynamicSchema::node_from_json(const json::Value& v) const {
  auto r = with_types([&] { return read_node(v, json::Source::Parsed); });
  if (!r.ok()) return err(DynamicSchemaError::invalid_spec(std::move(r).error()));
  return std::move(r).value();
}

Result<model::Mark, DynamicSchemaError> DynamicSchema::mark_from_json(const json::Value& v) const {
  auto r = with_types([&] { return read_mark(v, json::Source::Parsed); });
  if (!r.ok()) return err(DynamicSchemaError::invalid_spec(std::move(r).error()));
  return std::move(r).value();
}

}  // namespace fw::dyn
