// How deep a document may be. Documents are written out as node JSON and must
// read back through the JSON reader, which refuses more open arrays and
// objects than json::kMaxNesting. Every node level of node JSON costs two
// levels (the node's object and its "content" array); a node's own "attrs",
// "marks", mark objects and mark "attrs" add more below it. Nodes cache the
// exact nesting of their JSON form (Node::json_nesting), so a tree can be
// checked against the reader's limit in O(1); the node-level bound below
// follows from it and is what keeps every recursive walk of the model short.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/reader.h"

namespace fw::model {

// Open arrays/objects the JSON reader accepts at once.
inline constexpr uint32_t kMaxJsonNesting = json::kMaxNesting;

// Why a node tree is refused whose JSON form would nest beyond the reader's
// limit: it could never be written out and read back.
inline constexpr const char* kTooDeep = "node tree too deep: its JSON form would nest beyond the reader's limit";

// Node levels (a lone node is 1 level) of the deepest tree whose node JSON
// still reads back: a node at depth d opens its object at nesting 2d + 1.
inline constexpr uint32_t kMaxNodeLevels = (kMaxJsonNesting + 1) / 2;

// The `to` of a cut or slice that means "up to the end": beyond any position.
inline constexpr uint64_t kToEnd = UINT64_MAX;

}  // namespace fw::model
