// Model internals: the block tree behind a Fragment.
//
// A fragment is a tree of blocks (FragNode) whose leaves all lie at the same
// depth: a leaf block holds up to kFanout nodes, a block above holds up to
// kFanout blocks one level lower; every block records the cumulative sizes
// of its entries (and, above the leaves, their cumulative child counts), so
// a child is found by index or by position in O(log n). Blocks are
// immutable and shared; frag_surgery.cpp builds and splices them, copying at
// most one block per level.
//
// Included by model/fragment.h, once Fragment and Node are complete, for
// Fragment's inline accessors, iterator and walks (FragCursor); nothing
// outside src/model names anything in here. Code above the model reaches it
// only through those inline members, and must: the document writer
// (dynamic/node_json.cpp) and every step's position lookups loop over
// children through them for each node they touch, where a call per child
// would show in the timings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "model/detail/handle.h"

namespace fw::model::detail {

// Fragment blocks: at most this many entries each.
inline constexpr std::size_t kFanout = 64;

// A block's summary set: what each machine that ran across the block does
// there, one summary per machine, in one immutable allocation
// (model/child_run.h).
struct SummarySet;
// Frees a block's summary set (with the block).
void free_summary_set(const SummarySet* s) noexcept;

// What a block knows of the text below it: five facts in one byte, each
// read by its accessor. A block's bits are its entries' OR-ed (a leaf's
// entry gives entry_bits, frag_surgery.cpp; an entry above the leaves, its
// own block's bits), with the join fact also set where two adjacent
// entries may join: in a leaf two children, above it the last child below
// one entry and the first below the next.
class TextBits {
 public:
  constexpr TextBits() noexcept = default;
  // What a text node is, named at the call (designated initializers) so
  // that the two flags cannot trade places unnoticed.
  struct Text {
    unsigned width;  // utf8::kWidth*
    bool keyed;      // named other than "text"
    bool empty;      // of no characters
  };
  // A text node, as an entry of a leaf.
  static constexpr TextBits text(Text t) noexcept {
    return TextBits(static_cast<uint8_t>(kTextChild | (kWidth0 << t.width) | (t.keyed ? kKeyed : 0) |
                                         (t.empty ? kEmptyText : 0)));
  }

  // A text node among the children below: the entries of the block's
  // subtree, not their content.
  bool text_child() const noexcept { return bits_ & kTextChild; }
  // The width (utf8::kWidth*) of the widest text anywhere below, at any
  // depth; 0 when there is none.
  unsigned max_width() const noexcept {
    return bits_ & (kWidth0 << 3) ? 3u : bits_ & (kWidth0 << 2) ? 2u : bits_ & (kWidth0 << 1) ? 1u : 0u;
  }
  // Two adjacent children below may be text that joins (model::joinable),
  // within an entry or across the seam of two. Set whenever unsure; clear
  // means no two do, so the block can be shared whole where text is joined.
  bool may_join() const noexcept { return bits_ & kMayJoin; }
  // A text node named other than "text" anywhere below, at any depth.
  bool keyed_text() const noexcept { return bits_ & kKeyed; }
  // A text node of no characters anywhere below, at any depth.
  bool empty_text() const noexcept { return bits_ & kEmptyText; }

  // What this block's bits tell a leaf holding an element whose content it
  // is the root of: the facts of any depth (widths, keyed and empty text), and
  // nothing of the children.
  TextBits deep() const noexcept { return TextBits(bits_ & (kWidths | kKeyed | kEmptyText)); }
  void add(TextBits entry) noexcept { bits_ |= entry.bits_; }
  void set_may_join() noexcept { bits_ |= kMayJoin; }
  // Equal facts, the join fact aside.
  bool same_but_join(TextBits o) const noexcept { return ((bits_ ^ o.bits_) & ~kMayJoin) == 0; }

  // The carry rule, for a block made from this one by replacing one entry
  // (`was`) by another (`now`) without reading the other entries:
  // - Every fact but the join fact carries when `now` has every one
  //   `was` had: they are then this block's with `now`'s added. Otherwise another
  //   entry may or may not have what `was` took away, and only
  //   `read_entries()`, the OR of every entry's bits in the new block, can
  //   tell (carries says which).
  // - The join fact is this block's, as pairs away from the new entry are
  //   as they were (one the replaced entry was in may leave it set: that
  //   errs on the safe side), and is set when `seam_joins`: the new entry
  //   may join a neighbour.
  static bool carries(TextBits was, TextBits now) noexcept { return !(was.bits_ & ~now.bits_ & ~kMayJoin); }
  template <class ReadEntries>
  TextBits carried(TextBits was, TextBits now, bool seam_joins, ReadEntries&& read_entries) const {
    TextBits out = carries(was, now) ? TextBits(bits_ | now.bits_) : read_entries();
    out.bits_ |= bits_ & kMayJoin;
    if (seam_joins) out.set_may_join();
    return out;
  }

 private:
  static constexpr uint8_t kTextChild = 0x01;
  static constexpr uint8_t kWidth0 = 0x02;  // width w: kWidth0 << w
  static constexpr uint8_t kWidths = 0x1E;
  static constexpr uint8_t kMayJoin = 0x20;
  static constexpr uint8_t kKeyed = 0x40;
  static constexpr uint8_t kEmptyText = 0x80;
  explicit constexpr TextBits(uint8_t bits) noexcept : bits_(bits) {}
  uint8_t bits_ = 0;
};
static_assert(sizeof(TextBits) == 1);

// A block of a fragment's tree, and the root of a fragment. Followed by its
// entries (Node[n] in a leaf, const FragNode*[n] above), the cumulative sizes
// (uint32_t[n], or uint64_t[n] when `wide`) and, above the leaves, the
// cumulative child counts (same width).
struct FragNode {
  mutable std::atomic<uint32_t> rc;
  uint8_t height;        // 1: a leaf; above: its entries are blocks of height - 1
  uint8_t wide;          // 64-bit sizes and counts
  uint16_t n;            // entries, 1 .. kFanout
  uint16_t max_height;   // node levels of the tallest node below (saturated)
  uint16_t max_nesting;  // JSON nesting of the most nested node below (saturated)
  TextBits text_bits{};
  uint8_t unused[3] = {};
  // The block's summary set, null until a machine first runs across the
  // block; replaced whole, never changed, when a machine adds its summary,
  // and freed with the block (model/child_run.h).
  mutable std::atomic<const SummarySet*> summaries{nullptr};

  const Node* nodes() const noexcept { return std::launder(reinterpret_cast<const Node*>(this + 1)); }
  const FragNode* const* kids() const noexcept {
    return std::launder(reinterpret_cast<const FragNode* const*>(this + 1));
  }
  const char* ends_at() const noexcept { return reinterpret_cast<const char*>(this + 1) + 8 * std::size_t{n}; }
  const char* counts_at() const noexcept { return ends_at() + (wide ? 8 : 4) * std::size_t{n}; }
  // Sum of the sizes of entries 0 ..= k.
  uint64_t end(std::size_t k) const noexcept {
    return wide ? reinterpret_cast<const uint64_t*>(ends_at())[k] : reinterpret_cast<const uint32_t*>(ends_at())[k];
  }
  uint64_t start(std::size_t k) const noexcept { return k == 0 ? 0 : end(k - 1); }
  // Children below entries 0 ..= k (above the leaves).
  uint64_t count_end(std::size_t k) const noexcept {
    return wide ? reinterpret_cast<const uint64_t*>(counts_at())[k]
                : reinterpret_cast<const uint32_t*>(counts_at())[k];
  }
  uint64_t count_start(std::size_t k) const noexcept { return k == 0 ? 0 : count_end(k - 1); }
  uint64_t size() const noexcept { return end(n - 1); }
  std::size_t count() const noexcept { return height == 1 ? n : static_cast<std::size_t>(count_end(n - 1)); }
};
static_assert(sizeof(FragNode) == 24);

// Frees the block when this was the last reference (node.cpp, which frees
// nodes and blocks together without recursion).
void destroy_frag(const FragNode* f) noexcept;
inline void FragRefs::retain(const FragNode* f) noexcept { rc_inc(f->rc); }
inline void FragRefs::release(const FragNode* f) noexcept {
  if (rc_dec(f->rc)) destroy_frag(f);
}

// Above the leaves: the entry holding child i (i < count()).
inline std::size_t entry_for_index(const FragNode* t, uint64_t i) noexcept {
  std::size_t lo = 0, hi = t->n - 1u;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (t->count_end(mid) > i) hi = mid; else lo = mid + 1;
  }
  return lo;
}

// The first and the last child below a block.
inline const Node& first_node(const FragNode* t) noexcept {
  while (t->height > 1) t = t->kids()[0];
  return t->nodes()[0];
}
inline const Node& last_node(const FragNode* t) noexcept {
  while (t->height > 1) t = t->kids()[t->n - 1];
  return t->nodes()[t->n - 1];
}

struct LeafLoc {
  const FragNode* leaf;
  std::size_t k;      // entry in the leaf
  uint64_t base;      // offset of the leaf's first child
  std::size_t first;  // index of the leaf's first child
};
// The leaf entry of child i (i < root->count()); on_level(block, entry)
// for each block above the leaf on the way down, from the root.
template <class OnLevel>
inline LeafLoc locate_index(const FragNode* t, std::size_t i, OnLevel&& on_level) noexcept {
  uint64_t base = 0;
  std::size_t first = 0;
  while (t->height > 1) {
    const std::size_t k = entry_for_index(t, i - first);
    on_level(t, k);
    base += t->start(k);
    first += static_cast<std::size_t>(t->count_start(k));
    t = t->kids()[k];
  }
  return LeafLoc{t, i - first, base, first};
}
inline LeafLoc locate_index(const FragNode* t, std::size_t i) noexcept {
  return locate_index(t, i, [](const FragNode*, std::size_t) noexcept {});
}

// The one walk over a fragment's children: sequential access with their
// offsets, and steps over whole blocks for walks that skip what two
// fragments share (equality). It keeps the path from the leaf up through
// the lowest kPath blocks above it, so that moving on to the next leaf or
// past a block climbs and descends that path instead of searching from the
// root; a tree taller than that (over 64^kPath children) is searched from
// the root when the walk leaves the blocks kept. Borrows the fragment,
// which must outlive it.
class FragCursor {
 public:
  FragCursor() = default;
  // At child i (at the end when i >= child_count()).
  FragCursor(const Fragment& f, std::size_t i) : root_(f.root_.get()), i_(i), count_(f.child_count()) {
    if (i_ < count_) {
      levels_ = static_cast<uint8_t>(root_->height - 1u < kPath ? root_->height - 1u : kPath);
      seek();
    }
  }
  bool done() const noexcept { return i_ >= count_; }
  std::size_t index() const noexcept { return i_; }
  const Node& node() const noexcept { return leaf_->nodes()[k_]; }
  const Node* node_ptr() const noexcept { return leaf_->nodes() + k_; }
  uint64_t start() const noexcept { return base_ + leaf_->start(k_); }
  uint64_t end() const noexcept { return base_ + leaf_->end(k_); }
  void next() noexcept {
    ++i_;
    if (++k_ == leaf_->n && i_ < count_) {
      base_ += leaf_->size();
      advance(0);
    }
  }

  // Steps x and y, at one index of two fragments, past the tallest block
  // both hold from there on (children equal without a look); false when
  // they hold none. Such a block starts with a leaf both hold there, and
  // the blocks above that leaf on the two paths are one block up to the
  // tallest.
  static bool skip_shared(FragCursor& x, FragCursor& y) noexcept {
    if (x.k_ != 0 || y.k_ != 0 || x.leaf_ != y.leaf_) return false;
    const FragNode* b = x.leaf_;
    std::size_t l = 0;  // b's level: 0 the leaf, else up_[l - 1]
    const std::size_t levels = x.levels_ < y.levels_ ? x.levels_ : y.levels_;
    while (l < levels && x.ks_[l] == 0 && y.ks_[l] == 0 && x.up_[l] == y.up_[l]) b = x.up_[l++];
    x.pass(b, l);
    y.pass(b, l);
    return true;
  }

 private:
  // Blocks above the leaf whose place the walk keeps.
  static constexpr std::size_t kPath = 4;

  // From the root down to child i_ (< count_): the leaf, and the path.
  void seek() noexcept {
    const LeafLoc l = locate_index(root_, i_, [this](const FragNode* t, std::size_t e) noexcept {
      if (const std::size_t up = t->height - 2u; up < kPath) {
        up_[up] = t;
        ks_[up] = static_cast<uint16_t>(e);
      }
    });
    leaf_ = l.leaf;
    k_ = l.k;
    base_ = l.base;
  }
  // To the first child of the block after the one at level l (the leaf, or
  // up_[l - 1]), which i_ and base_ are already past; i_ < count_.
  void advance(std::size_t l) noexcept {
    for (; l < levels_; ++l) {
      if (++ks_[l] < up_[l]->n) {
        const FragNode* t = up_[l]->kids()[ks_[l]];
        while (l-- > 0) {
          up_[l] = t;
          ks_[l] = 0;
          t = t->kids()[0];
        }
        leaf_ = t;
        k_ = 0;
        return;
      }
    }
    seek();  // past the blocks kept: from the root
  }
  // Past block b at level l, which starts at the cursor's child.
  void pass(const FragNode* b, std::size_t l) noexcept {
    i_ += b->count();
    if (i_ >= count_) return;
    base_ += b->size();
    advance(l);
  }

  const FragNode* root_ = nullptr;
  const FragNode* leaf_ = nullptr;
  std::size_t k_ = 0;
  std::size_t i_ = 0;
  std::size_t count_ = 0;
  uint64_t base_ = 0;
  // up_[l]: the block of height l + 2 on the path, at entry ks_[l] (l <
  // levels_, the levels above the leaf kept).
  const FragNode* up_[kPath] = {};
  uint16_t ks_[kPath] = {};
  uint8_t levels_ = 0;
};

}  // namespace fw::model::detail
