// Model internals: the layout of a node's block.
//
// A document holds many small nodes, so each is packed into one allocation:
// a head (RepHead: reference count, flags, type index), then for an element
// its name and content (ElemHead), for a text node its lengths and bytes
// (detail/text_rep.h); marks and attributes follow only when there are any
// (null and {} attributes are flags), 8-byte aligned after the text bytes.
//
// Included by model/node.h, once Node and Fragment are complete, for Node's
// inline accessors; nothing outside src/model names anything in here. Code
// above the model reaches the layout only through those accessors, and
// must: the document reader and writer (editor/doc_reader.cpp,
// dynamic/node_json.cpp) read a node's name, marks, attributes, text and
// content for every node of a document. Blocks are made and freed in
// node.cpp (see detail/blocks.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/value.h"
#include "model/detail/rep_head.h"
#include "model/detail/text_rep.h"

namespace fw::model::detail {

// An element's head; marks (if any) and then attributes (if stored) follow.
struct ElemHead : RepHead {
  Name name;
  Fragment content;
};
static_assert(sizeof(ElemHead) == 24);
static_assert(sizeof(Name) == kNameFieldBytes && alignof(Name) <= 8);
static_assert(sizeof(MarkSet) == kMarksFieldBytes && alignof(MarkSet) <= 8);
static_assert(sizeof(json::Value) == kAttrsFieldBytes && alignof(json::Value) <= 8);

// Where a node's optional fields start: after an element's head, or after a
// text node's bytes, 8-byte aligned.
inline const char* node_tail(const RepHead* r) noexcept {
  const char* const base = reinterpret_cast<const char*>(r);
  if (!(r->bits & kRepText)) return base + sizeof(ElemHead);
  return base + text_fields_offset(r->bits, text_bytes(r));
}

inline constexpr uint32_t kNoTypeIndex = 0x3FFFFF;  // an index too large for the head (22 bits)
// Cached heights and nestings stop here (fragment blocks keep 16 bits).
inline constexpr uint32_t kSaturated16 = 0xFFFF;

// The empty values handed out by reference for absent fields.
inline constinit const Fragment kNoContent;
inline constinit const MarkSet kNoMarks;
inline constinit const Text kNoText;
const json::Value& null_value() noexcept;
const json::Value& empty_object_value() noexcept;

}  // namespace fw::model::detail
