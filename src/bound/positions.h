// Bound values under the Python ResolvedPos and NodeRange classes. They keep a
// shared handle on their document and plain positions, and resolve afresh in
// the schema's type context for every query: nothing can dangle, and a query
// on a position that does not resolve answers its fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bound/model.h"
#include "model/resolved_pos.h"

namespace fw::bound {

struct BNodeRange;

struct BResolvedPos {
  model::Node doc;
  SchemaRef schema;
  uint64_t pos = 0;

  // Runs f(const model::ResolvedPos*) in the type context; nullptr when the
  // position does not resolve.
  template <class F>
  decltype(auto) with_resolved(F&& f) const {
    return schema->with_types([&]() -> decltype(auto) {
      auto r = model::ResolvedPos::resolve(doc, pos);
      return f(r.ok() ? &r.value() : nullptr);
    });
  }

  BNode doc_node() const { return BNode{doc, schema}; }
  uint64_t depth() const;
  uint64_t parent_offset() const;
  uint64_t text_offset() const;
  BNode parent() const;
  // "Can't split in the middle of a character" inside a surrogate pair.
  Result<std::optional<BNode>, std::string> node_before() const;
  Result<std::optional<BNode>, std::string> node_after() const;

  // Depth arguments beyond the bound raise "Depth {} out of range (at most {})".
  Result<BNode, std::string> node(uint64_t depth) const;
  Result<uint64_t, std::string> index(std::optional<uint64_t> depth) const;
  Result<uint64_t, std::string> index_after(std::optional<uint64_t> depth) const;
  Result<uint64_t, std::string> start(uint64_t depth) const;
  Result<uint64_t, std::string> end(uint64_t depth) const;
  Result<std::optional<uint64_t>, std::string> before(uint64_t depth) const;
  Result<std::optional<uint64_t>, std::string> after(uint64_t depth) const;
  Result<uint64_t, std::string> pos_at_index(uint64_t index, std::optional<uint64_t> depth) const;
  uint64_t shared_depth(uint64_t p) const;
  // `other` is resolved in its own document, under this object's type context.
  bool same_parent(const BResolvedPos& other) const;
  model::MarkSet marks() const;
  std::optional<model::MarkSet> marks_across(const BResolvedPos& end) const;
  std::optional<BNodeRange> block_range(const BResolvedPos* other) const;
  // The one further along (this one when equal), and the one before.
  const BResolvedPos& max(const BResolvedPos& other) const { return pos < other.pos ? other : *this; }
  const BResolvedPos& min(const BResolvedPos& other) const { return other.pos < pos ? other : *this; }
  // "blockquote_1/paragraph_1:1", or "invalid:{pos}".
  std::string to_string() const;
};

struct BNodeRange {
  model::Node doc;
  SchemaRef schema;
  uint64_t from_pos = 0;
  uint64_t to_pos = 0;
  uint64_t depth = 0;

  // The constructor's work: only `to`'s number is used; without a depth the
  // shared depth of `from` at `to_pos` (0 when `from` does not resolve).
  static BNodeRange make(const BResolvedPos& from, uint64_t to_pos, std::optional<uint64_t> depth);

  BResolvedPos from_resolved_pos() const { return BResolvedPos{doc, schema, from_pos}; }
  BResolvedPos to_resolved_pos() const { return BResolvedPos{doc, schema, to_pos}; }
  // The model range for the transform operations and structure queries:
  // both positions resolved in the range's own document under its own schema.
  // An error for a position that does not resolve (the resolve error's text),
  // a start after the end ("Invalid node range: start {} lies after end {}")
  // or a depth beyond the positions' shared depth ("Invalid node range: depth
  // {} exceeds the shared depth {} of its positions").
  Result<model::NodeRange, std::string> checked() const;

  // Each resolves one position; a depth beyond it is an error, a position that
  // does not resolve gives 0 (the document for parent).
  Result<uint64_t, std::string> start() const;
  Result<uint64_t, std::string> end() const;
  Result<BNode, std::string> parent() const;
  Result<uint64_t, std::string> start_index() const;
  Result<uint64_t, std::string> end_index() const;
};

}  // namespace fw::bound
