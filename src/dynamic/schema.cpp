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

std::string debug_quoted(std::string_view s) {
  std::string out;
  utf8::append_debug_quoted(out, s);
  return out;
}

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

}  // namespace

std::string DynamicSchemaError::debug() const {
  switch (kind) {
    case Kind::ContentExpr: return "ContentExpr(" + expr.debug() + ")";
    case Kind::UnknownNodeType: return "UnknownNodeType(" + debug_quoted(text) + ")";
    case Kind::InvalidSpec: return "InvalidSpec(" + debug_quoted(text) + ")";
  }
  return {};
}

Result<SchemaRef, DynamicSchemaError> DynamicSchema::from_json(const json::Value& v) {
  auto spec = read_schema_spec(v);
  if (!spec.ok()) return err(DynamicSchemaError::invalid_spec(std::move(spec).error()));
  return from_spec(std::move(spec).value());
}

Result<SchemaRef, DynamicSchemaError> DynamicSchema::from_spec(SchemaSpec spec) {
  // 1. A name may not stand for both a node type and a mark type.
  {
    NameSet mark_names;
    for (const auto& [name, m] : spec.marks) mark_names.insert(name);
    for (const auto& [name, n] : spec.nodes) {
      if (mark_names.count(name))
        return err(DynamicSchemaError::invalid_spec("schema item name `" + name +
                                                    "` is used for both a node and a mark"));
    }
  }
  // 2. The top node must be a node type.
  if (std::none_of(spec.nodes.begin(), spec.nodes.end(),
                   [&](const auto& n) { return n.first == spec.top_node; }))
    return err(DynamicSchemaError::unknown_node_type(spec.top_node));

  auto schema = std::make_shared<DynamicSchema>(Private{});
  DynTypeStore& store = schema->store_;

  // 3. Groups (member names for the compiler, member indices for the schema)
  // and the set of node-type names.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> node_groups;
  std::vector<std::vector<std::string>> node_group_lists;
  node_group_lists.reserve(spec.nodes.size());
  for (std::size_t i = 0; i < spec.nodes.size(); ++i) {
    const auto& [name, n] = spec.nodes[i];
    schema->node_names_.insert(name);
    node_group_lists.push_back(split_spaces(n.group));
    for (const auto& g : node_group_lists.back()) {
      schema->expr_groups_[g].push_back(name);
      append_group_member(node_groups, g, i);
    }
  }

  // 4. Node types.
  ContentBudget budget;
  store.node_types.reserve(spec.nodes.size());
  store.content_exprs.reserve(spec.nodes.size());
  for (std::size_t i = 0; i < spec.nodes.size(); ++i) {
    auto& [name, n] = spec.nodes[i];
    std::shared_ptr<const ContentExpr> expr;
    if (n.content.empty()) {
      expr = std::make_shared<const ContentExpr>(ContentExpr::empty());
    } else {
      auto compiled = content_expr::parse_content_expr(n.content, schema->expr_groups_,
                                                       schema->node_names_, &budget);
      if (!compiled.ok()) return err(DynamicSchemaError::content_expr(std::move(compiled).error()));
      expr = std::make_shared<const ContentExpr>(std::move(compiled).value());
    }

    DynamicNodeTypeData rec;
    rec.name = name;
    rec.shared_name = model::Name(name);
    rec.inline_content = !n.content.empty() && (n.content.find("text") != std::string::npos ||
                                                n.content.find("inline") != std::string::npos);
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
    rec.groups = std::move(node_group_lists[i]);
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
    rec.leaf = expr->states.empty() || expr->states[0].next.empty();

    store.node_index.emplace(name, i);
    store.content_exprs.push_back(std::move(expr));
    store.node_types.push_back(std::move(rec));
  }

  // 5. Mark types.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> mark_groups;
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

  // 6. Exclusions, once every mark type exists.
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

  // Allowed marks as a lookup table per node type.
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

  store.finish();
  schema->node_groups_ = std::move(node_groups);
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
