// Model internals: block surgery for fragments. A fragment's blocks form a
// tree whose leaves all lie at the same depth (detail/frag_tree.h); the
// operations here build blocks, join trees and replace one child, copying
// at most one block per level (plus their neighbours when merging) and
// sharing the rest. A block's text bits and maxima are kept as they are
// made (the carry rule: TextBits::carried), and checked against its entries
// in the invariant build.
//
// For the model's own sources (the surgery itself, the builder and the
// fragment operations); nothing outside src/model includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/node.h"

namespace fw::model::detail {

// Raw access to a fragment's tree.
struct FragOps {
  static const FragNode* root(const Fragment& f) noexcept { return f.root_.get(); }
  static Fragment adopt(const FragNode* f) noexcept { return Fragment(f); }
  static Fragment share(const FragNode* f) noexcept {
    FragRefs::retain(f);
    return Fragment(f);
  }
  static const FragNode* take(Fragment& f) noexcept { return f.root_.take(); }
};

inline uint64_t entry_size(const FragNode* t, std::size_t k) noexcept { return t->end(k) - t->start(k); }

// The seams between kids[k - 1] and kids[k] for k in [from, to) are known
// not to join: those kids stood side by side in a block with no joinable
// pair.
struct CleanSeams {
  std::size_t from = 0, to = 0;
  bool has(std::size_t k) const noexcept { return k >= from && k < to; }
  // The same seams counted from kids[first].
  CleanSeams from_kid(std::size_t first) const noexcept {
    return CleanSeams{from > first ? from - first : 0, to > first ? to - first : 0};
  }
};
// `count` kids of block `a`, side by side, put at kids[at ..]: the seams
// between them are clean when `a` has no joinable pair.
inline CleanSeams clean_run(const FragNode* a, std::size_t at, std::size_t count) noexcept {
  if (a->text_bits.may_join()) return CleanSeams{};
  return CleanSeams{at + 1, at + count};
}

// A block above the leaves holding `kids` (all of height - 1), moved out.
Fragment make_inner(uint8_t height, Fragment* kids, std::size_t n, CleanSeams clean = {});
// a followed by b, balanced.
Fragment concat(Fragment a, Fragment b);
// A balanced tree of the given children, moved out of `items` (the vector
// is left empty).
Fragment bulk(SizedNode* items, std::size_t n);
Fragment bulk(std::vector<SizedNode>& items);
// `t` without its last leaf, which goes to `leaf` (see frag_surgery.cpp).
Fragment without_last_leaf(const FragNode* t, Fragment& leaf);
// f without the single-entry blocks at its top.
Fragment collapse_root(Fragment f);
// t with child i replaced by `node` of size `size`: one new block per level.
Fragment replace_in(const FragNode* t, std::size_t i, Node node, uint64_t size);

}  // namespace fw::model::detail
