/*
 * Reads a schema specification from a JSON value into a SchemaSpec, one record reader per level:
 * the schema's nodes and marks maps, each node or mark record, and each attribute declaration.
 * Each level pairs a Field table with a Record, and json::read_record calls that level's callback
 * with the index of each field found, which a switch routes to the matching member. Nodes and
 * marks are appended in the order the maps yield them, and that order becomes the type indices the
 * schema builds. The first reader error stops the walk and is returned as the message string.
 */
#include "dynamic/spec.h"

#include "json/record.h"

namespace fw::dyn {

namespace {

using json::Field;
using json::Record;
using json::Source;
using json::Value;
using R = Result<Unit, std::string>;

constexpr Field kAttrFields[] = {{"default"}, {"validate"}};
constexpr Record kAttrRecord{"AttributeSpec", kAttrFields};

// A field's position here is its case number in read_node's switch, and the last entry falls to
// the default case, so a new field needs a matching case at the same position.
constexpr Field kNodeFields[] = {
    {"content"},
    {"group"},
    {"marks"},
    {"attrs"},
    {"inline"},
    {"atom"},
    {"defining"},
    {"defining_as_context", "definingAsContext"},
    {"defining_for_content", "definingForContent"},
    {"isolating"},
    {"code"},
    {"draggable"},
    {"selectable"},
    {"whitespace"},
    {"linebreak_replacement", "linebreakReplacement"},
};
constexpr Record kNodeRecord{"NodeSpec", kNodeFields};

// Positions match the cases in read_mark's switch; "spanning" is reached through the default case.
constexpr Field kMarkFields[] = {
    {"attrs"}, {"inclusive"}, {"excludes"}, {"group"}, {"spanning"},
};
constexpr Record kMarkRecord{"MarkSpec", kMarkFields};

constexpr Field kSchemaFields[] = {
    {"nodes", {}, true},
    {"marks"},
    {"top_node", "topNode"},
};
constexpr Record kSchemaRecord{"SchemaSpec", kSchemaFields};

R read_str(const Value& v, std::string& out) {
  FW_TRY(std::string_view s, json::read_string(v));
  out.assign(s);
  return Unit{};
}

R read_opt_str(const Value& v, std::optional<std::string>& out) {
  FW_TRY(auto s, json::read_opt_string(v));
  if (s) out.emplace(*s);
  else out.reset();
  return Unit{};
}

R read_flag(const Value& v, bool& out) {
  FW_TRY(out, json::read_bool(v));
  return Unit{};
}

R read_attribute(const Value& v, AttributeSpec& out) {
  // Index 0 is "default" and anything else is "validate", as kAttrFields orders them.
  return json::read_record(v, kAttrRecord, Source::Parsed, [&](std::size_t i, const Value& f) -> R {
    if (i == 0) {
      // A null default is the same as none: the attribute is required.
      if (f.is_null()) out.default_.reset();
      else out.default_ = json::read_any(f, Source::Parsed);
      return Unit{};
    }
    return read_opt_str(f, out.validate);
  });
}

// An optional map of attribute declarations (null: none).
R read_attrs(const Value& v, std::optional<AttrSpecs>& out) {
  if (v.is_null()) {
    out.reset();
    return Unit{};
  }
  AttrSpecs attrs;
  // Declarations keep the map's order, which build_attrs follows when it lays out the defaults
  // object and the validate list.
  FW_PROPAGATE(json::read_map(v, [&](std::string_view key, const Value& spec) -> R {
    AttributeSpec a;
    FW_PROPAGATE(read_attribute(spec, a));
    attrs.emplace_back(std::string(key), std::move(a));
    return Unit{};
  }));
  out = std::move(attrs);
  return Unit{};
}

R read_node(const Value& v, NodeSpec& n) {
  return json::read_record(v, kNodeRecord, Source::Parsed, [&](std::size_t i, const Value& f) -> R {
    switch (i) {
      case 0: return read_str(f, n.content);
      case 1: return read_str(f, n.group);
      case 2: return read_opt_str(f, n.marks);
      case 3: return read_attrs(f, n.attrs);
      case 4: return read_flag(f, n.inline_);
      case 5: return read_flag(f, n.atom);
      case 6: return read_flag(f, n.defining);
      case 7: return read_flag(f, n.defining_as_context);
      case 8: return read_flag(f, n.defining_for_content);
      case 9: return read_flag(f, n.isolating);
      case 10: return read_flag(f, n.code);
      case 11: return read_flag(f, n.draggable);
      case 12: return read_flag(f, n.selectable);
      case 13: return read_opt_str(f, n.whitespace);
      // Index 14, linebreak_replacement, and any later index land here.
      default: return read_flag(f, n.linebreak_replacement);
    }
  });
}

R read_mark(const Value& v, MarkSpec& m) {
  return json::read_record(v, kMarkRecord, Source::Parsed, [&](std::size_t i, const Value& f) -> R {
    switch (i) {
      case 0: return read_attrs(f, m.attrs);
      case 1: return read_flag(f, m.inclusive);
      case 2: return read_opt_str(f, m.excludes);
      case 3: return read_str(f, m.group);
      default: return read_flag(f, m.spanning);
    }
  });
}

}  // namespace

Result<SchemaSpec, std::string> read_schema_spec(const json::Value& v) {
  SchemaSpec spec;
  FW_PROPAGATE(json::read_record(v, kSchemaRecord, Source::Parsed, [&](std::size_t i, const Value& f) -> R {
    switch (i) {
      case 0:
        // Cleared so the spec holds only this map's entries; their order becomes each node type's
        // index in the built schema.
        spec.nodes.clear();
        return json::read_map(f, [&](std::string_view name, const Value& nv) -> R {
          NodeSpec n;
          FW_PROPAGATE(read_node(nv, n));
          spec.nodes.emplace_back(std::string(name), std::move(n));
          return Unit{};
        });
      case 1:
        // Mark entries keep map order too, and that order is the mark-type index used by
        // exclusions and allowed-mark tables.
        spec.marks.clear();
        return json::read_map(f, [&](std::string_view name, const Value& mv) -> R {
          MarkSpec m;
          FW_PROPAGATE(read_mark(mv, m));
          spec.marks.emplace_back(std::string(name), std::move(m));
          return Unit{};
        });
      // Index 2; when the key is absent, top_node keeps SchemaSpec's initial value, which
      // check_type_names later requires to name a node type.
      default: return read_str(f, spec.top_node);
    }
  }));
  return spec;
}

}  // namespace fw::dyn
