// The JSON forms of slices and steps.
//
// A step is an object tagged by "stepType"; the four kinds at a position
// ("addNodeMark", "removeNodeMark", "attr", "docAttr") are also read from an
// array holding the tag and then the fields in order. Readers run inside the
// type context (node types and mark names are looked up in the schema);
// writers need none and do not fail. Reader messages are the record
// messages of json/record.h; callers add their own prefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "model/replace.h"
#include "transform/step.h"
#include "util/result.h"

namespace fw::transform {

// {"content": [...], "openStart": n, "openEnd": n}, every key always.
json::Value slice_to_json(const model::Slice& slice);
// Object or [content, openStart, openEnd]; "content" required, the open
// depths default to 0. Adjacent text nodes are kept apart as read.
Result<model::Slice, std::string> slice_from_json(const json::Value& v,
                                                  json::Source src = json::Source::Buffered);

// "stepType" first, then the kind's keys in declaration order, every key.
json::Value step_to_json(const Step& step);

// From a parsed value (Python's Step.from_json): messages carry no position.
Result<Step, std::string> step_from_json(const json::Value& v);
// One step that is the whole text. Messages end with " at line {} column {}";
// a key given twice is "duplicate field `{}`".
Result<Step, std::string> step_from_text(std::string_view text);
// A text holding a JSON array of steps, read in one pass.
Result<std::vector<Step>, std::string> steps_from_text_array(std::string_view text);

}  // namespace fw::transform
