// Read-only questions about a document's structure, asked before an edit is
// tried: how far a range of blocks can be lifted, which wrappers a range
// needs, whether nodes can be split or joined at a position, and where a
// node or a slice could be inserted near a position.
//
// All run inside the document's type context (the caller opens it). None
// fails: a position that does not resolve answers false or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "json/value.h"
#include "model/node.h"
#include "model/replace.h"
#include "model/resolved_pos.h"
#include "model/type_context.h"

namespace fw::transform {

// A node type with the attributes to create it with (null: the defaults).
struct Wrapper {
  model::NodeType type;
  json::Value attrs;
};

namespace structure {

// The depth the range's nodes can be lifted to, or none.
std::optional<std::size_t> lift_target(const model::NodeRange& range);

// The nodes to wrap the range in so that it sits in `node_type`, outermost
// first (always holding `node_type` itself), all with null attributes; or
// none. Answered only where wrap applies them.
std::optional<std::vector<Wrapper>> find_wrapping(const model::NodeRange& range, model::NodeType node_type);

// Whether the node after pos may take the type `node_type`.
bool can_change_type(const model::Node& doc, uint64_t pos, model::NodeType node_type);

// Whether the nodes around pos can be split over `depth` levels (absent: 1);
// the last entry of `types_after` is the type of the innermost new node.
bool can_split(const model::Node& doc, uint64_t pos, std::optional<uint64_t> depth = std::nullopt,
               const std::optional<std::vector<model::NodeType>>& types_after = std::nullopt);

// Whether the nodes before and after pos can be joined.
bool can_join(const model::Node& doc, uint64_t pos);

// The nearest position around pos, searching upwards in direction `dir`
// (absent: -1; 0 searches like -1), where two nodes can be joined.
std::optional<uint64_t> join_point(const model::Node& doc, uint64_t pos, std::optional<int32_t> dir = std::nullopt);

// pos, or an ancestor boundary next to it, where a node of `node_type` fits.
std::optional<uint64_t> insert_point(const model::Node& doc, uint64_t pos, model::NodeType node_type);

// A position near pos where replace(p, p, slice) places `slice`, or none.
std::optional<uint64_t> drop_point(const model::Node& doc, uint64_t pos, const model::Slice& slice);

}  // namespace structure
}  // namespace fw::transform
