// Replace fitting: the step that replaces a document range by a slice while
// keeping the document valid. When the slice fits as it is the answer is a
// plain replace step; otherwise the slice's nodes are placed level by level
// into the structure open at `from` (opening the slice deeper, wrapping or
// completing nodes as the content expressions ask, dropping what fits
// nowhere), and that structure is then closed so that it meets the content
// after `to`. Runs inside the document's type context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/node.h"
#include "model/replace.h"
#include "model/resolved_pos.h"
#include "model/type_context.h"
#include "transform/step.h"
#include "util/result.h"

namespace fw::transform::replace {

// The step replacing from..to of `doc` by `slice`, or none when there is no
// change to make or no valid one. Fails only for a slice whose open depths
// exceed its content: "invalid slice open depth".
Result<std::optional<Step>, std::string> replace_step(const model::Node& doc, uint64_t from, uint64_t to,
                                                      const model::Slice& slice);

// Depths (deepest first) whose node's content the range from..to covers
// exactly, up to the first isolating node.
std::vector<std::size_t> covered_depths(const model::ResolvedPos& from, const model::ResolvedPos& to);

// `fragment` with the open nodes along its start, from `depth` to `old_open`,
// closed down to `new_open`: nodes deeper than `new_open` get the content
// their type requires in front of and after what they hold.
model::Fragment close_fragment(const model::Fragment& fragment, std::size_t depth, std::size_t old_open,
                               std::size_t new_open, const model::Node* parent = nullptr);

// Fragment helpers of the fitter (exposed for the range operations and tests).
model::Fragment content_at(const model::Fragment& fragment, std::size_t depth);
model::Fragment add_to_fragment(const model::Fragment& fragment, std::size_t depth, const model::Fragment& content);
model::Fragment drop_from_fragment(const model::Fragment& fragment, std::size_t depth, std::size_t count);
model::Node close_node_start(const model::Node& node, int64_t open_start, int64_t open_end);
std::optional<model::Fragment> content_after_fits(const model::ResolvedPos& to, std::size_t depth,
                                                  model::NodeType type, model::ContentMatch match, bool open);

}  // namespace fw::transform::replace
