// Unchecked-depth shorthands on a resolved position for the transform's
// algorithms. Callers keep d within 0 ..= depth() (before/after: 1 ..=
// depth() + 1); every use below is guarded by such a bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/node.h"
#include "model/resolved_pos.h"
#include "model/type_context.h"
#include "model/text.h"

namespace fw::transform::detail {

inline const model::Node& rp_node(const model::ResolvedPos& p, std::size_t d) { return p.path()[d].node; }
inline std::size_t rp_index(const model::ResolvedPos& p, std::size_t d) { return p.path()[d].index; }
inline std::size_t rp_index_after(const model::ResolvedPos& p, std::size_t d) {
  const std::size_t i = p.path()[d].index;
  return (d == p.depth() && p.text_offset() == 0) ? i : i + 1;
}
// d in 0 ..= depth() + 1.
inline uint64_t rp_start(const model::ResolvedPos& p, std::size_t d) {
  return d == 0 ? 0 : p.path()[d - 1].offset + 1;
}
inline uint64_t rp_end(const model::ResolvedPos& p, std::size_t d) {
  return rp_start(p, d) + p.path()[d].node.content().size();
}
// d in 1 ..= depth() + 1.
inline uint64_t rp_before(const model::ResolvedPos& p, std::size_t d) {
  return d == p.depth() + 1 ? p.pos() : p.path()[d - 1].offset;
}
inline uint64_t rp_after(const model::ResolvedPos& p, std::size_t d) {
  return d == p.depth() + 1 ? p.pos() : p.path()[d - 1].offset + p.path()[d].node.node_size();
}

// Node::can_replace answering true (an error counts as false).
inline bool can_replace(const model::Node& n, std::size_t from, std::size_t to,
                        const model::Fragment* repl = nullptr) {
  auto r = n.can_replace(from, to, repl);
  return r.ok() && *r;
}

// The position lies between the two halves of a character (a surrogate
// pair) of the text it falls in: nothing can be cut or put there.
inline bool rp_splits_char(const model::ResolvedPos& p) {
  if (p.text_offset() == 0) return false;
  const model::Node* t = p.parent().content().maybe_child(p.index());
  if (!t || !t->is_text() || t->text_value().is_ascii()) return false;
  return !model::split_at_utf16(t->text_value().view(), p.text_offset()).ok();
}

// Nodes of the type hold no content (text included): a node of it cannot be
// opened to take content, nor wrap anything.
inline bool leaf_type(model::NodeType t) {
  return (t.flags() & model::kTypeLeaf) || t == model::Node::text("").node_type();
}

}  // namespace fw::transform::detail
