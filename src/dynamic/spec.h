// Schema specifications: the plain records read from a schema spec's JSON
// before the run-time schema is built from them. Only the shape is checked
// here; content expressions, group and mark lists are interpreted by the
// build.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "util/result.h"

namespace fw::dyn {

struct AttributeSpec {
  std::optional<json::Value> default_;  // none: the attribute is required
  std::optional<std::string> validate;
};

// Attribute declarations keep the order of the JSON object that declares
// them, so defaults and created nodes list attributes deterministically.
using AttrSpecs = std::vector<std::pair<std::string, AttributeSpec>>;

struct NodeSpec {
  std::string content;
  std::string group;
  std::optional<std::string> marks;
  std::optional<AttrSpecs> attrs;
  bool inline_ = false;
  bool atom = false;
  bool defining = false;
  bool defining_as_context = false;
  bool defining_for_content = false;
  bool isolating = false;
  bool code = false;
  bool draggable = false;
  bool selectable = true;
  std::optional<std::string> whitespace;
  bool linebreak_replacement = false;
};

struct MarkSpec {
  std::optional<AttrSpecs> attrs;
  bool inclusive = true;
  std::optional<std::string> excludes;
  std::string group;
  bool spanning = true;
};

struct SchemaSpec {
  std::vector<std::pair<std::string, NodeSpec>> nodes;  // key order kept
  std::vector<std::pair<std::string, MarkSpec>> marks;  // key order kept
  std::string top_node = "doc";
};

// Reads a schema spec from a parsed JSON value; the error is the reader's
// message (record wording, no position).
Result<SchemaSpec, std::string> read_schema_spec(const json::Value& v);

}  // namespace fw::dyn
