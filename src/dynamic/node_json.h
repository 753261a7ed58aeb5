// Node and mark JSON: readers from a JSON value into nodes and marks, and
// writers from nodes and marks straight into a text buffer (or into a JSON
// value where a caller needs one).
//
// Full form: {"type", "attrs" (unless null or {}), "content" (unless empty) |
// "text", "marks" (unless empty)}. Compact form: the same, with attributes
// equal to their type's defaults left out (needs the type context).
#pragma once

#include <string>

#include "json/out.h"
#include "json/record.h"
#include "json/value.h"
#include "model/marks.h"
#include "model/node.h"
#include "util/result.h"

namespace fw::dyn {

// ---- readers (run inside the type context) ----
// Node types resolve by name in the installed store (unknown name or no
// store: index 0). Mark names are checked when a store is installed
// ("Unknown mark type: {}"). Trees deeper than the model allows are refused
// in the JSON reader's words (json::kRecursionLimitExceeded). `src` is Source::Buffered for nodes and
// marks inside a step or a slice read as part of one; it changes only the
// wording of a too-long positional form and keeps repeated keys as errors.
Result<model::Node, std::string> read_node(const json::Value& v, json::Source src);
Result<model::Mark, std::string> read_mark(const json::Value& v, json::Source src);

// ---- the writer, through a cursor (json/out.h) ----
// The compact form when `mini`: inside the type context, attributes equal to
// the declared defaults are left out; outside it every attribute of an
// object is kept. Attributes that are not an object are never written in
// that form.
void write_node(json::Out& out, const model::Node& node, bool mini);

// ---- the same as JSON values ----
json::Value node_to_json(const model::Node& node);
json::Value mark_to_json(const model::Mark& mark);

}  // namespace fw::dyn
