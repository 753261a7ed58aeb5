// Reading a document straight from its JSON text, without a value tree.
#pragma once

#include <optional>
#include <string_view>

#include "model/node.h"

namespace fw::editor {

// The document in `text`, read in one pass inside the caller's type context,
// for the plain case: node and mark objects with each key once. Anything
// else (a fault of any kind, a repeated key, the positional array forms)
// gives nullopt, and the caller reads the text the general way, which
// accepts those forms and words every fault exactly. Both ways build the
// same node from the same text. `utf8_known`: the text is known to be
// well-formed UTF-8 (made from a str), so its strings are counted, not
// checked.
std::optional<model::Node> read_document_text(std::string_view text, bool utf8_known);

}  // namespace fw::editor
