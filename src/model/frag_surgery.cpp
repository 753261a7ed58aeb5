// Block surgery for fragments (detail/frag_surgery.h): writing blocks,
// joining trees of blocks, building a balanced tree, replacing one child.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/detail/blocks.h"
#include "model/detail/frag_surgery.h"

namespace fw::model::detail {

namespace {

constexpr uint16_t sat16(uint64_t v) noexcept { return v < kSaturated16 ? static_cast<uint16_t>(v) : kSaturated16; }

// The text bits a node gives a leaf holding it.
TextBits entry_bits(const Node& n) noexcept {
  if (n.is_text())
    return TextBits::text({.width = n.text_width(), .keyed = n.text_keyed(), .empty = n.text_value().empty()});
  const FragNode* c = FragOps::root(n.content());
  return c ? c->text_bits.deep() : TextBits();
}

// Whether the last child below `a` and the first below `b` are joinable.
bool seam_joins(const FragNode* a, const FragNode* b) noexcept {
  return a->text_bits.text_child() && b->text_bits.text_child() && joinable(last_node(a), first_node(b));
}

#if defined(FW_CHECK_INVARIANTS)
// A block that says none of its adjacent children join must be right: the
// joins that share it whole rely on it. (Its entries were checked when made.)
const FragNode* check_may_join(const FragNode* f) noexcept {
  if (f->text_bits.may_join()) return f;
  bool joins = f->height > 1 && f->kids()[0]->text_bits.may_join();
  for (std::size_t k = 1; k < f->n && !joins; ++k) {
    joins = f->height == 1 ? joinable(f->nodes()[k - 1], f->nodes()[k])
                           : f->kids()[k]->text_bits.may_join() || seam_joins(f->kids()[k - 1], f->kids()[k]);
  }
  if (joins) {
    std::fprintf(stderr, "fragment block says no children join, but two do\n");
    std::abort();
  }
  return f;
}
#define FW_CHECK_MAY_JOIN(f) check_may_join(f)
// A block made from another by replacing one entry, its text bits (by the
// carry rule, TextBits::carried) and maxima carried over rather than read
// from every entry, must hold what a reading of every entry gives.
const FragNode* check_carried(const FragNode* f) noexcept {
  TextBits bits;
  uint16_t height = 0, nesting = 0;
  for (std::size_t k = 0; k < f->n; ++k) {
    if (f->height == 1) {
      const Node& n = f->nodes()[k];
      bits.add(entry_bits(n));
      height = std::max<uint16_t>(height, sat16(n.height()));
      nesting = std::max<uint16_t>(nesting, sat16(n.json_nesting()));
    } else {
      bits.add(f->kids()[k]->text_bits);
      height = std::max(height, f->kids()[k]->max_height);
      nesting = std::max(nesting, f->kids()[k]->max_nesting);
    }
  }
  if (!bits.same_but_join(f->text_bits) || height != f->max_height ||
      nesting != f->max_nesting) {
    std::fprintf(stderr, "fragment block's carried text bits or maxima differ from its entries'\n");
    std::abort();
  }
  return check_may_join(f);
}
#define FW_CHECK_CARRIED(f) check_carried(f)
#else
#define FW_CHECK_MAY_JOIN(f) (f)
#define FW_CHECK_CARRIED(f) (f)
#endif

FragNode* alloc_block(uint8_t height, std::size_t n, bool wide) {
  void* mem = rep_alloc(frag_block_size(height, n, wide));
  return new (mem) FragNode{{1}, height, static_cast<uint8_t>(wide), static_cast<uint16_t>(n), 0, 0};
}

void set_u(char* base, bool wide, std::size_t k, uint64_t v) noexcept {
  if (wide)
    reinterpret_cast<uint64_t*>(base)[k] = v;
  else
    reinterpret_cast<uint32_t*>(base)[k] = static_cast<uint32_t>(v);
}

bool needs_wide(uint64_t size, uint64_t count) noexcept { return size > UINT32_MAX || count > UINT32_MAX; }

// Fills a new leaf of n entries whose sizes add up to `total`.
class LeafWriter {
 public:
  LeafWriter(std::size_t n, uint64_t total) : f_(alloc_block(1, n, needs_wide(total, n))) {}
  // `track`: fold the node's height and nesting into the block's maxima
  // (off when the caller sets them itself).
  // `seam_clean`: the node is known not to join the one before.
  void add(Node node, uint64_t size, bool track = true, bool seam_clean = false) {
    if (track) {
      f_->max_height = std::max<uint16_t>(f_->max_height, sat16(node.height()));
      f_->max_nesting = std::max<uint16_t>(f_->max_nesting, sat16(node.json_nesting()));
    }
    f_->text_bits.add(entry_bits(node));
    if (k_ > 0 && !seam_clean && joinable(f_->nodes()[k_ - 1], node)) f_->text_bits.set_may_join();
    new (const_cast<Node*>(f_->nodes()) + k_) Node(std::move(node));
    sum_ += size;
    set_u(const_cast<char*>(f_->ends_at()), f_->wide, k_, sum_);
    ++k_;
  }
  void set_max(uint16_t height, uint16_t nesting) {
    f_->max_height = height;
    f_->max_nesting = nesting;
  }
  Fragment finish() { return FragOps::adopt(FW_CHECK_MAY_JOIN(f_)); }

 private:
  FragNode* f_;
  std::size_t k_ = 0;
  uint64_t sum_ = 0;
};

// Fills a new block above the leaves.
class InnerWriter {
 public:
  InnerWriter(uint8_t height, std::size_t n, uint64_t total_size, uint64_t total_count)
      : f_(alloc_block(height, n, needs_wide(total_size, total_count))) {}
  // `seam_clean`: the kid is known not to join the one before.
  void add(Fragment kid, bool seam_clean = false) {
    const FragNode* k = FragOps::take(kid);
    f_->max_height = std::max(f_->max_height, k->max_height);
    f_->max_nesting = std::max(f_->max_nesting, k->max_nesting);
    f_->text_bits.add(k->text_bits);
    if (k_ > 0 && !seam_clean && !f_->text_bits.may_join() && seam_joins(f_->kids()[k_ - 1], k))
      f_->text_bits.set_may_join();
    const_cast<const FragNode**>(f_->kids())[k_] = k;
    size_ += k->size();
    count_ += k->count();
    set_u(const_cast<char*>(f_->ends_at()), f_->wide, k_, size_);
    set_u(const_cast<char*>(f_->counts_at()), f_->wide, k_, count_);
    ++k_;
  }
  Fragment finish() { return FragOps::adopt(FW_CHECK_MAY_JOIN(f_)); }

 private:
  FragNode* f_;
  std::size_t k_ = 0;
  uint64_t size_ = 0;
  uint64_t count_ = 0;
};

}  // namespace

// A block above the leaves holding `kids` (all of height - 1).
Fragment make_inner(uint8_t height, Fragment* kids, std::size_t n, CleanSeams clean) {
  uint64_t size = 0, count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    size += kids[k].size();
    count += kids[k].child_count();
  }
  InnerWriter w(height, n, size, count);
  for (std::size_t k = 0; k < n; ++k) w.add(std::move(kids[k]), clean.has(k));
  return w.finish();
}

namespace {

// Two blocks of one height as one (a->n + b->n <= kFanout).
Fragment merge(const FragNode* a, const FragNode* b) {
  const std::size_t n = a->n + b->n;
  if (a->height == 1) {
    LeafWriter w(n, a->size() + b->size());
    for (const FragNode* t : {a, b}) {
      const bool clean = !t->text_bits.may_join();
      for (std::size_t k = 0; k < t->n; ++k) w.add(t->nodes()[k], entry_size(t, k), false, k > 0 && clean);
    }
    w.set_max(std::max(a->max_height, b->max_height), std::max(a->max_nesting, b->max_nesting));
    return w.finish();
  }
  InnerWriter w(a->height, n, a->size() + b->size(), a->count() + b->count());
  for (const FragNode* t : {a, b}) {
    const bool clean = !t->text_bits.may_join();
    for (std::size_t k = 0; k < t->n; ++k) w.add(FragOps::share(t->kids()[k]), k > 0 && clean);
  }
  return w.finish();
}

// The result of joining at one level: one block, or two of the same height.
struct Joined {
  Fragment a, b;
};

// kids[0 .. n) as one block, or as two when they do not fit in one.
Joined pack(uint8_t height, Fragment* kids, std::size_t n, CleanSeams clean) {
  if (n <= kFanout) return Joined{make_inner(height, kids, n, clean), Fragment()};
  const std::size_t half = n / 2;
  Fragment first = make_inner(height, kids, half, clean);
  return Joined{std::move(first), make_inner(height, kids + half, n - half, clean.from_kid(half))};
}

Joined same_height(const FragNode* a, const FragNode* b, Fragment a_ref, Fragment b_ref) {
  if (a->n + b->n <= kFanout) return Joined{merge(a, b), Fragment()};
  return Joined{std::move(a_ref), std::move(b_ref)};
}

// `a` followed by `b`, where b is no taller than a: b joins a's right edge
// at its own height.
Joined join_right(const FragNode* a, Fragment b) {
  const FragNode* bt = FragOps::root(b);
  if (a->height == bt->height) return same_height(a, bt, FragOps::share(a), std::move(b));
  Joined sub = join_right(a->kids()[a->n - 1], std::move(b));
  std::array<Fragment, kFanout + 1> kids;
  std::size_t m = 0;
  for (std::size_t k = 0; k + 1 < a->n; ++k) kids[m++] = FragOps::share(a->kids()[k]);
  kids[m++] = std::move(sub.a);
  if (!sub.b.empty()) kids[m++] = std::move(sub.b);
  return pack(a->height, kids.data(), m, clean_run(a, 0, a->n - 1u));
}

// `a` followed by `b`, where a is shorter than b: a joins b's left edge.
Joined join_left(Fragment a, const FragNode* b) {
  const FragNode* at = FragOps::root(a);
  if (at->height == b->height) return same_height(at, b, std::move(a), FragOps::share(b));
  Joined sub = join_left(std::move(a), b->kids()[0]);
  std::array<Fragment, kFanout + 1> kids;
  std::size_t m = 0;
  kids[m++] = std::move(sub.a);
  if (!sub.b.empty()) kids[m++] = std::move(sub.b);
  const std::size_t b_from = m;
  for (std::size_t k = 1; k < b->n; ++k) kids[m++] = FragOps::share(b->kids()[k]);
  return pack(b->height, kids.data(), m, clean_run(b, b_from, b->n - 1u));
}

}  // namespace

// a followed by b, balanced.
Fragment concat(Fragment a, Fragment b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const FragNode* at = FragOps::root(a);
  const FragNode* bt = FragOps::root(b);
  Joined j = at->height >= bt->height ? join_right(at, std::move(b)) : join_left(std::move(a), bt);
  if (j.b.empty()) return std::move(j.a);
  const uint8_t height = static_cast<uint8_t>(FragOps::root(j.a)->height + 1);
  Fragment kids[2] = {std::move(j.a), std::move(j.b)};
  return make_inner(height, kids, 2);
}

namespace {

// A balanced tree of the given children: leaves as full as they can be, with
// the children spread evenly over them, then blocks above in the same way.
// Moves the children out of `items`. Writing a leaf is part of every
// reader's load: kept inline (the compiler's size limits, smaller in a
// smaller file, would call it).
Fragment build_balanced(SizedNode* items, std::size_t n) {
  auto leaf = [&](std::size_t i, std::size_t j) __attribute__((always_inline)) {
    uint64_t total = 0;
    for (std::size_t k = i; k < j; ++k) total += items[k].size;
    LeafWriter w(j - i, total);
    for (std::size_t k = i; k < j; ++k) w.add(std::move(items[k].node), items[k].size);
    return w.finish();
  };
  Fragment out;
  if (n <= kFanout) {
    if (n) out = leaf(0, n);
  } else {
    std::vector<Fragment> level;
    const std::size_t leaves = (n + kFanout - 1) / kFanout;
    level.reserve(leaves);
    for (std::size_t l = 0, i = 0; l < leaves; ++l) {
      const std::size_t j = n * (l + 1) / leaves;
      level.push_back(leaf(i, j));
      i = j;
    }
    uint8_t height = 1;
    while (level.size() > 1) {
      ++height;
      const std::size_t m = level.size(), groups = (m + kFanout - 1) / kFanout;
      std::vector<Fragment> up;
      up.reserve(groups);
      for (std::size_t g = 0, i = 0; g < groups; ++g) {
        const std::size_t j = m * (g + 1) / groups;
        up.push_back(make_inner(height, level.data() + i, j - i));
        i = j;
      }
      level = std::move(up);
    }
    out = std::move(level.front());
  }
  return out;
}

}  // namespace

Fragment bulk(SizedNode* items, std::size_t n) { return build_balanced(items, n); }

Fragment bulk(std::vector<SizedNode>& items) {
  Fragment out = build_balanced(items.data(), items.size());
  items.clear();
  return out;
}

// `t` without its last leaf, which goes to `leaf`. Blocks keep their
// heights (a block left with no entries goes too), so all leaves stay at one
// depth; the caller collapses a root left with a single entry.
Fragment without_last_leaf(const FragNode* t, Fragment& leaf) {
  if (t->height == 1) {
    leaf = FragOps::share(t);
    return Fragment();
  }
  Fragment rest = without_last_leaf(t->kids()[t->n - 1], leaf);
  std::array<Fragment, kFanout> kids;
  std::size_t m = 0;
  for (std::size_t k = 0; k + 1 < t->n; ++k) kids[m++] = FragOps::share(t->kids()[k]);
  if (!rest.empty()) kids[m++] = std::move(rest);
  if (m == 0) return Fragment();
  return make_inner(t->height, kids.data(), m);
}

Fragment collapse_root(Fragment f) {
  while (!f.empty() && FragOps::root(f)->height > 1 && FragOps::root(f)->n == 1)
    f = FragOps::share(FragOps::root(f)->kids()[0]);
  return f;
}

namespace {

// Whether a block's maximum must be counted again after one entry's value
// went from `old_v` to `new_v`: only when that entry held the maximum and shrank.
bool recount(uint16_t block_max, uint16_t old_v, uint16_t new_v) { return old_v == block_max && new_v < old_v; }

// Fills f's sums (and counts, above the leaves) from t's, the same but for
// entry e, whose size went from old_size to new_size.
void copy_sums(const FragNode* t, FragNode* f, std::size_t e, uint64_t old_size, uint64_t new_size) noexcept {
  const std::size_t n = t->n;
  char* ends = const_cast<char*>(f->ends_at());
  if (t->wide != f->wide) {
    for (std::size_t k = 0; k < n; ++k) {
      set_u(ends, f->wide, k, k < e ? t->end(k) : t->end(k) - old_size + new_size);
      if (t->height > 1) set_u(const_cast<char*>(f->counts_at()), f->wide, k, t->count_end(k));
    }
    return;
  }
  // Same width: copy the arrays, then shift the sums from entry e on (in
  // unsigned arithmetic, which wraps back to each true sum).
  const std::size_t width = t->wide ? 8 : 4;
  std::memcpy(ends, t->ends_at(), width * n);
  if (t->height > 1) std::memcpy(const_cast<char*>(f->counts_at()), t->counts_at(), width * n);
  const uint64_t delta = new_size - old_size;
  if (t->wide) {
    uint64_t* s = reinterpret_cast<uint64_t*>(ends);
    for (std::size_t k = e; k < n; ++k) s[k] += delta;
  } else {
    uint32_t* s = reinterpret_cast<uint32_t*>(ends);
    for (std::size_t k = e; k < n; ++k) s[k] += static_cast<uint32_t>(delta);
  }
}

// Leaf t with entry i, of text bits `was`, replaced by `node` of size
// `size` and bits `now`, when the new leaf's maxima are the old ones with
// `height` and `nesting` folded in: its bits carried over, the other
// entries copied without being read.
Fragment replace_leaf_entry(const FragNode* t, std::size_t i, Node node, uint64_t size, TextBits was, TextBits now,
                            uint16_t height, uint16_t nesting) {
  // Taking a reference writes to each entry's block, which on a wide tree is
  // rarely in the cache: ask for all of them first, so that the writes do
  // not wait on each in turn.
  for (std::size_t k = 0; k < t->n; ++k) t->nodes()[k].prefetch();
  const uint64_t old_size = entry_size(t, i);
  FragNode* f = alloc_block(1, t->n, needs_wide(t->size() - old_size + size, t->n));
  Node* nodes = const_cast<Node*>(f->nodes());
  for (std::size_t k = 0; k < t->n; ++k) {
    if (k == i)
      new (nodes + k) Node(std::move(node));
    else
      new (nodes + k) Node(t->nodes()[k]);
  }
  copy_sums(t, f, i, old_size, size);
  const bool seam = (i > 0 && joinable(nodes[i - 1], nodes[i])) || (i + 1 < t->n && joinable(nodes[i], nodes[i + 1]));
  f->text_bits = t->text_bits.carried(was, now, seam, [&] {
    TextBits read;
    for (std::size_t k = 0; k < t->n; ++k) read.add(entry_bits(nodes[k]));
    return read;
  });
  f->max_height = std::max(t->max_height, height);
  f->max_nesting = std::max(t->max_nesting, nesting);
  return FragOps::adopt(FW_CHECK_CARRIED(f));
}

}  // namespace

// t with child i replaced by `node` of size `size`: one new block per level.
Fragment replace_in(const FragNode* t, std::size_t i, Node node, uint64_t size) {
  if (t->height == 1) {
    const Node& old = t->nodes()[i];
    const uint16_t old_h = sat16(old.height()), old_j = sat16(old.json_nesting());
    const uint16_t new_h = sat16(node.height()), new_j = sat16(node.json_nesting());
    const bool full = recount(t->max_height, old_h, new_h) || recount(t->max_nesting, old_j, new_j);
    const TextBits old_bits = entry_bits(old), new_bits = entry_bits(node);
    // Usually the maxima need no recount and the text bits carry over (the
    // new node has every text fact the old one had): then the other entries
    // are only copied, not read. A leaf whose pairs may join is written
    // anew, so that its join fact, which LeafWriter reads from the pairs,
    // stays exact rather than carried.
    if (!full && !t->text_bits.may_join() && TextBits::carries(old_bits, new_bits))
      return replace_leaf_entry(t, i, std::move(node), size, old_bits, new_bits, new_h, new_j);
    LeafWriter w(t->n, t->size() - entry_size(t, i) + size);
    for (std::size_t k = 0; k < t->n; ++k) {
      if (k == i)
        w.add(std::move(node), size, full);
      else
        w.add(t->nodes()[k], entry_size(t, k), full);
    }
    if (!full) w.set_max(std::max(t->max_height, new_h), std::max(t->max_nesting, new_j));
    return w.finish();
  }
  const std::size_t e = entry_for_index(t, i);
  const FragNode* old = t->kids()[e];
  Fragment sub = replace_in(old, i - static_cast<std::size_t>(t->count_start(e)), std::move(node), size);
  const FragNode* s = FragOps::root(sub);
  // The other entries keep their sizes and counts: copy the sums, shifting
  // those from entry e on.
  const uint64_t old_size = old->size(), new_size = s->size();
  const uint64_t total = t->size() - old_size + new_size;
  FragNode* f = alloc_block(t->height, t->n, needs_wide(total, t->count()));
  const FragNode** kids = const_cast<const FragNode**>(f->kids());
  // Ask for every entry's block before taking references (see replace_leaf_entry).
  for (std::size_t k = 0; k < t->n; ++k) __builtin_prefetch(t->kids()[k]);
  std::memcpy(kids, t->kids(), sizeof(const FragNode*) * t->n);
  for (std::size_t k = 0; k < t->n; ++k)
    if (k != e) FragRefs::retain(kids[k]);
  kids[e] = FragOps::take(sub);
  copy_sums(t, f, e, old_size, new_size);
  const bool seam = (e > 0 && seam_joins(kids[e - 1], kids[e])) || (e + 1 < t->n && seam_joins(kids[e], kids[e + 1]));
  f->text_bits = t->text_bits.carried(old->text_bits, s->text_bits, seam, [&] {
    TextBits read;
    for (std::size_t k = 0; k < t->n; ++k) read.add(kids[k]->text_bits);
    return read;
  });
  if (recount(t->max_height, old->max_height, s->max_height) ||
      recount(t->max_nesting, old->max_nesting, s->max_nesting)) {
    for (std::size_t k = 0; k < t->n; ++k) {
      f->max_height = std::max(f->max_height, kids[k]->max_height);
      f->max_nesting = std::max(f->max_nesting, kids[k]->max_nesting);
    }
  } else {
    f->max_height = std::max(t->max_height, s->max_height);
    f->max_nesting = std::max(t->max_nesting, s->max_nesting);
  }
  return FragOps::adopt(FW_CHECK_CARRIED(f));
}

}  // namespace fw::model::detail
