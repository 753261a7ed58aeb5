// Bound values under the Python schema classes: schemas, node types, mark
// types and content-automaton positions, each with a shared handle on its
// schema. Work that needs type information runs inside the schema's type
// context (or under the store already installed on the thread); nothing here
// touches Python. Failures come back as message strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bound/model.h"
#include "dynamic/content_match.h"
#include "dynamic/schema.h"
#include "json/value.h"
#include "model/marks.h"
#include "model/node.h"
#include "util/result.h"

namespace fw::bound {

struct BNodeType;
struct BMarkType;

struct BContentMatch {
  dyn::ParsedContentMatch parsed;
  SchemaRef schema;

  // "Content expression parse error: {}".
  static Result<BContentMatch, std::string> parse(std::string_view expr, SchemaRef schema);

  bool valid_end() const { return parsed.valid_end(); }
  std::size_t edge_count() const { return parsed.edge_count(); }
  std::optional<BContentMatch> match_type(std::string_view type_name) const;
  std::optional<BContentMatch> match_fragment(const model::Fragment& fragment) const;
  // Runs under this match's schema. None: no fitting fill. Error: the
  // search's too-deep message.
  Result<std::optional<BFragment>, std::string> fill_before(const model::Fragment& fragment, bool to_end,
                                                            std::size_t start_index) const;
  std::optional<std::vector<BNodeType>> find_wrapping(std::size_t target_index) const;
  // Edge n: its node type and the position at its target state.
  std::optional<std::pair<BNodeType, BContentMatch>> edge(std::uint64_t n) const;
  std::optional<BNodeType> default_type() const;

  BContentMatch at(dyn::ParsedContentMatch p) const { return BContentMatch{std::move(p), schema}; }
};

struct BMarkType {
  std::string name;
  SchemaRef schema;
  std::size_t index = 0;

  // {"inclusive", "group", "attrs"} from the schema's own table; an index
  // outside it is an error.
  Result<json::Value, std::string> spec() const;
  // A mark of this type name with the attributes as given (no defaults).
  BMark create(json::Value attrs) const { return BMark{model::Mark(name, std::move(attrs)), schema}; }
  bool excludes(std::size_t other_index) const;
  // The first mark of this type (found by name in the installed store).
  std::optional<BMark> is_in_set(const std::vector<model::Mark>& marks) const;
  std::vector<BMark> remove_from_set(const std::vector<model::Mark>& marks) const;
};

struct BNodeType {
  std::string name;
  SchemaRef schema;
  std::size_t index = 0;

  // From the schema's own tables; an index outside them is an error.
  Result<json::Value, std::string> spec() const;
  Result<json::Value, std::string> attrs() const;
  bool is_in_group(std::string_view group) const;
  // None when every mark is allowed; else the allowed names that are mark types.
  std::optional<std::vector<BMarkType>> mark_set() const;

  // Read in the type store in force for the call.
  bool is_text() const { return name == "text"; }
  bool is_inline() const;
  bool is_block() const { return !is_inline(); }
  bool is_atom() const;
  bool is_leaf() const;
  bool is_textblock() const;
  bool inline_content() const;
  bool has_required_attrs() const;
  std::string whitespace() const;
  bool is_code() const { return whitespace() == "pre"; }
  std::optional<BContentMatch> content_match() const;

  // Nodes of this type; too-deep results are refused.
  Result<BNode, std::string> create(json::Value attrs, model::Fragment content, model::MarkSet marks) const;
  Result<BNode, std::string> create_checked(json::Value attrs, model::Fragment content,
                                            model::MarkSet marks) const;
  Result<std::optional<BNode>, std::string> create_and_fill(json::Value attrs, model::Fragment content,
                                                            model::MarkSet marks) const;

  bool allows_marks(const model::MarkSet& marks) const;
  std::vector<BMark> allowed_marks(const std::vector<model::Mark>& marks) const;
  bool allows_mark_type(std::size_t mark_type_index) const;
  bool valid_content(const model::Fragment& content) const;
  bool compatible_content(std::size_t other_index) const;
};

struct BSchema {
  json::Value spec;  // null for a schema wrapped from a bare handle
  SchemaRef schema;

  // "Invalid schema: {}".
  static Result<SchemaRef, std::string> compile(const json::Value& spec);

  // In table (schema spec) order.
  std::vector<BNodeType> node_types() const;
  std::vector<BMarkType> mark_types() const;
  // "Unknown top node type".
  Result<BNodeType, std::string> top_node_type() const;

  // "Unknown node type: {}".
  Result<BNode, std::string> node(std::string_view type_name, json::Value attrs, model::Fragment content,
                                  model::MarkSet marks) const;
  Result<BNode, std::string> text(std::string_view text, std::optional<model::MarkSet> marks) const;
  BMark mark(std::string_view type_name, json::Value attrs) const {
    return BMark{model::Mark(std::string(type_name), std::move(attrs)), schema};
  }
  // "Invalid node JSON: {}", "Invalid mark JSON: {}".
  Result<BNode, std::string> node_from_json(const json::Value& value) const;
  Result<BMark, std::string> mark_from_json(const json::Value& value) const;

  BNodeType node_type(std::size_t index) const;
};

}  // namespace fw::bound
