#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "model/child_run.h"
#include "model/detail/blocks.h"
#include "model/detail/frag_builder.h"
#include "model/fragment.h"
#include "util/utf8.h"

namespace fw::model {

namespace detail {

// Block surgery for fragments. A fragment's blocks form a tree whose
// leaves all lie at the same depth; the operations here copy at most one
// block per level (plus their neighbours when merging), and share the rest.
struct FragOps {
  static const FragNode* root(const Fragment& f) noexcept { return f.root_.get(); }
  static Fragment adopt(const FragNode* f) noexcept { return Fragment(f); }
  static Fragment share(const FragNode* f) noexcept {
    FragRefs::retain(f);
    return Fragment(f);
  }
  static const FragNode* take(Fragment& f) noexcept { return f.root_.take(); }
};

namespace {

constexpr uint16_t sat16(uint64_t v) noexcept { return v < kSaturated16 ? static_cast<uint16_t>(v) : kSaturated16; }

// The text bits a node gives a leaf holding it.
TextBits entry_bits(const Node& n) noexcept {
  if (n.is_text()) return TextBits::text(n.text_width());
  const FragNode* c = FragOps::root(n.content());
  return c ? c->text_bits.widths() : TextBits();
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

uint64_t entry_size(const FragNode* t, std::size_t k) noexcept { return t->end(k) - t->start(k); }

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
CleanSeams clean_run(const FragNode* a, std::size_t at, std::size_t count) noexcept {
  if (a->text_bits.may_join()) return CleanSeams{};
  return CleanSeams{at + 1, at + count};
}

// A block above the leaves holding `kids` (all of height - 1).
Fragment make_inner(uint8_t height, Fragment* kids, std::size_t n, CleanSeams clean = {}) {
  uint64_t size = 0, count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    size += kids[k].size();
    count += kids[k].child_count();
  }
  InnerWriter w(height, n, size, count);
  for (std::size_t k = 0; k < n; ++k) w.add(std::move(kids[k]), clean.has(k));
  return w.finish();
}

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

// A balanced tree of the given children: leaves as full as they can be, with
// the children spread evenly over them, then blocks above in the same way.
// Moves the children out of `items`.
Fragment bulk(SizedNode* items, std::size_t n) {
  auto leaf = [&](std::size_t i, std::size_t j) {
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

Fragment bulk(std::vector<SizedNode>& items) {
  Fragment out = bulk(items.data(), items.size());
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

}  // namespace

void FragBuilder::flush() {
  if (pending_.empty()) return;
  Fragment built = bulk(pending_);
  acc_ = concat(std::move(acc_), std::move(built));
}

void FragBuilder::push_joining(const Node& node, uint64_t size) {
  // Looked at in place: a shared block is reopened only for a join.
  const Node* prev = node.is_text() ? peek_last() : nullptr;
  if (prev && joinable(*prev, node)) {
    Node joined = join_two(*prev, node);
    replace_last(std::move(joined), last_size() + size);
    return;
  }
  push(node, size);
}

const Node* FragBuilder::peek_last() const {
  if (!pending_.empty()) return &pending_.back().node;
  return acc_.empty() ? nullptr : &last_node(FragOps::root(acc_));
}

void FragBuilder::push_block(const FragNode* t, std::size_t i, std::size_t j, bool joining) {
  if (t->height == 1) {
    for (std::size_t k = i; k < j; ++k) {
      if (joining)
        push_joining(t->nodes()[k], entry_size(t, k));
      else
        push(t->nodes()[k], entry_size(t, k));
    }
    return;
  }
  // Whole entries in a row are shared and added as one block: one join per
  // level rather than one per entry.
  std::array<Fragment, kFanout> run;
  std::size_t m = 0;
  const bool clean = !t->text_bits.may_join();  // no pair in t joins
  auto add_run = [&] {
    if (m == 0) return;
    flush();
    acc_ = concat(std::move(acc_), m == 1 ? std::move(run[0]) : make_inner(t->height, run.data(), m, clean_run(t, 0, m)));
    m = 0;
  };
  // Whether a whole entry goes in as it is: nothing in it joins, and its
  // first child does not join the child before it (which it cannot, after
  // its neighbour in a block with no joinable pair).
  auto keeps_whole = [&](const FragNode* kid) {
    if (!joining || !kid->text_bits.text_child()) return true;
    if (kid->text_bits.may_join()) return false;
    if (clean && m > 0) return true;
    const Node* prev = m > 0 ? &last_node(FragOps::root(run[m - 1])) : peek_last();
    return !prev || !joinable(*prev, first_node(kid));
  };
  for (std::size_t e = entry_for_index(t, i); e < t->n; ++e) {
    const std::size_t first = static_cast<std::size_t>(t->count_start(e));
    const std::size_t last = static_cast<std::size_t>(t->count_end(e));
    if (first >= j) break;
    const std::size_t a = std::max(i, first) - first, b = std::min(j, last) - first;
    const FragNode* kid = t->kids()[e];
    if (a == 0 && b == last - first && keeps_whole(kid)) {
      run[m++] = FragOps::share(kid);
    } else {
      add_run();
      push_block(kid, a, b, joining);
    }
  }
  add_run();
}

void FragBuilder::push_range(const Fragment& f, std::size_t i, std::size_t j) {
  if (i >= j) return;
  const FragNode* t = FragOps::root(f);
  // Short ranges are copied entry by entry; longer ones share whole blocks.
  if (t->height == 1 || j - i <= 16) {
    for (FragCursor c(f, i); c.index() < j; c.next()) push(c.node(), c.end() - c.start());
    return;
  }
  push_block(t, i, j, false);
}

void FragBuilder::push_range_joining(const Fragment& f, std::size_t i, std::size_t j) {
  if (i >= j) return;
  push_block(FragOps::root(f), i, j, true);
}

void FragBuilder::reopen_last_leaf() {
  if (!pending_.empty() || acc_.empty()) return;
  Fragment leaf;
  Fragment rest = without_last_leaf(FragOps::root(acc_), leaf);
  acc_ = collapse_root(std::move(rest));
  const FragNode* l = FragOps::root(leaf);
  for (std::size_t k = 0; k < l->n; ++k) push(l->nodes()[k], entry_size(l, k));
}

const Node& FragBuilder::last() {
  reopen_last_leaf();
  return pending_.back().node;
}

uint64_t FragBuilder::last_size() {
  reopen_last_leaf();
  return pending_.back().size;
}

void FragBuilder::replace_last(Node node, uint64_t size) {
  reopen_last_leaf();
  pending_.back() = SizedNode{std::move(node), size};
}

Fragment FragBuilder::build() {
  if (acc_.empty()) return bulk(pending_);
  flush();
  return std::move(acc_);
}

}  // namespace detail

using detail::FragBuilder;
using detail::FragCursor;
using detail::FragNode;
using detail::FragOps;
using detail::join_two;

namespace {

// Merges a run of joinable text nodes [first, last) into one text node.
Node join_run(const std::vector<Node>& nodes, std::size_t first, std::size_t last) {
  if (last - first == 1) return nodes[first];
  std::vector<TextPiece> pieces;
  pieces.reserve(last - first);
  const Node* source = &nodes[first];
  for (std::size_t i = first; i < last; ++i) {
    pieces.push_back(TextPiece{&nodes[i].text_value(), 0, kToEnd});
    source = &Node::text_type_source(*source, nodes[i]);
  }
  // Whole texts: no edge to fall inside a character.
  return detail::joined_text(nodes[first], *source, std::move(Text::concat(pieces)).value());
}

}  // namespace

Fragment Fragment::from_array(std::vector<Node> nodes) {
  FragBuilder b(nodes.size());
  std::size_t i = 0;
  while (i < nodes.size()) {
    std::size_t j = i + 1;
    while (j < nodes.size() && joinable(nodes[j - 1], nodes[j])) ++j;
    b.push(join_run(nodes, i, j));
    i = j;
  }
  return b.build();
}

Fragment Fragment::from(std::vector<Node> nodes) {
  FragBuilder b(nodes.size());
  for (auto& n : nodes) b.push(std::move(n));
  return b.build();
}

Fragment Fragment::from_sized(SizedNode* children, std::size_t n) { return detail::bulk(children, n); }

Fragment Fragment::from(Node node) {
  FragBuilder b(1);
  b.push(std::move(node));
  return b.build();
}

Fragment::PosLoc Fragment::locate_pos(uint64_t pos) const {
  const FragNode* t = root_.get();
  uint64_t base = 0;
  std::size_t first = 0;
  for (;;) {
    // The first entry that ends at or after pos.
    std::size_t lo = 0, hi = t->n - 1u;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (base + t->end(mid) >= pos) hi = mid; else lo = mid + 1;
    }
    if (t->height == 1) return PosLoc{first + lo, base + t->start(lo), base + t->end(lo)};
    base += t->start(lo);
    first += static_cast<std::size_t>(t->count_start(lo));
    t = t->kids()[lo];
  }
}

std::size_t Fragment::first_ending_after(uint64_t pos) const noexcept {
  // Positions are whole numbers: ending after pos is ending at or after pos + 1.
  if (pos >= size()) return child_count();
  return locate_pos(pos + 1).index;
}

Result<std::pair<std::size_t, uint64_t>, IndexError> Fragment::find_index(uint64_t pos, bool prefer_end) const {
  if (pos == 0) return std::pair<std::size_t, uint64_t>{0, 0};
  const uint64_t total = size();
  if (pos == total) return std::pair<std::size_t, uint64_t>{child_count(), total};
  if (pos > total) return err(IndexError{pos});
  const auto [i, start, end] = locate_pos(pos);
  if (end == pos || prefer_end) return std::pair<std::size_t, uint64_t>{i + 1, end};
  return std::pair<std::size_t, uint64_t>{i, start};
}

// Children pairwise equal. A block both sides hold at the same child index
// is equal without looking inside, so a fragment and its copy with one
// child changed are compared along the changed path only, however wide.
bool operator==(const Fragment& a, const Fragment& b) {
  if (a.root_ == b.root_) return true;
  if (a.child_count() != b.child_count() || a.size() != b.size()) return false;
  FragCursor x(a, 0), y(b, 0);
  while (!x.done()) {
    if (FragCursor::skip_shared(x, y)) continue;
    if (!(x.node() == y.node())) return false;
    x.next();
    y.next();
  }
  return true;
}

Result<Fragment, SplitError> Fragment::cut(uint64_t from, uint64_t to) const {
  const uint64_t total = size();
  if (from == 0 && to >= total) return *this;
  const uint64_t end_pos = to < total ? to : total;
  if (from >= end_pos) return Fragment();
  // The first child that ends after `from`, and the first that reaches end_pos.
  const auto first = locate_pos(from + 1);
  const auto last = locate_pos(end_pos);
  FragBuilder b;
  auto add_edge = [&](std::size_t i, uint64_t start, uint64_t end) -> Result<Unit, SplitError> {
    const Node& child = this->child(i);
    if (end > end_pos || start < from) {
      Node piece;
      if (child.is_text()) {
        FW_TRY(piece, child.cut(from > start ? from - start : 0, end_pos - start));
      } else {
        const uint64_t csize = child.content().size();
        const uint64_t cf = from > start + 1 ? from - start - 1 : 0;
        const uint64_t ct = end_pos - start - 1 < csize ? end_pos - start - 1 : csize;
        FW_TRY(piece, child.cut(cf, ct));
      }
      if (piece.same_object(child))
        b.push(piece, end - start);
      else
        b.push(std::move(piece));
    } else {
      b.push(child, end - start);
    }
    return Unit{};
  };
  FW_PROPAGATE(add_edge(first.index, first.start, first.end));
  if (last.index > first.index) {
    b.push_range(*this, first.index + 1, last.index);
    FW_PROPAGATE(add_edge(last.index, last.start, last.end));
  }
  return b.build();
}

Result<Fragment, IndexError> Fragment::cut_by_index(std::size_t from, std::size_t to) const {
  const std::size_t n = child_count();
  if (to > n) return err(IndexError{to});
  if (from > to) return err(IndexError{from});
  if (from == to) return Fragment();
  if (from == 0 && to == n) return *this;
  FragBuilder b(to - from);
  b.push_range(*this, from, to);
  return b.build();
}

Fragment Fragment::append(const Fragment& other) const {
  if (other.empty()) return *this;
  if (empty()) return other;
  const std::size_t n = child_count(), m = other.child_count();
  const Node& last = child(n - 1);
  const Node& first = other.child(0);
  FragBuilder b(n + m);
  if (joinable(last, first)) {
    b.push_range(*this, 0, n - 1);
    b.push(join_two(last, first), (child_end(n - 1) - child_start(n - 1)) + other.child_end(0));
    b.push_range(other, 1, m);
  } else {
    b.push_range(*this, 0, n);
    b.push_range(other, 0, m);
  }
  return b.build();
}

bool Fragment::seam_text_typed(const Fragment& other) const {
  if (empty() || other.empty()) return true;
  const Node& last = child(child_count() - 1);
  const Node& first = other.child(0);
  return !joinable(last, first) || Node::joined_text_typed(last, first);
}

namespace {

// Children pushed in order, where text at a seam may join its neighbour: a
// run of text pieces with equal marks is made into one node when it ends.
class SpliceBuilder {
 public:
  explicit SpliceBuilder(std::size_t reserve) : b_(reserve) {}
  // Children pushed straight to the builder end the run first.
  FragBuilder& builder() {
    end_run();
    return b_;
  }
  // A whole child of recorded size; `seam`: a text may join the run before.
  void node(const Node& n, uint64_t size, bool seam) {
    if (n.is_text()) {
      piece(n, 0, n.text_value().utf16_len(), size, seam);
      return;
    }
    end_run();
    b_.push(n, size);
  }
  // The units [u0, u1) of a text child (size: the whole child's).
  void piece(const Node& n, uint64_t u0, uint64_t u1, uint64_t size, bool seam) {
    if (!(seam && run_n_ > 0 && joinable(*run_[run_n_ - 1].node, n))) end_run();
    if (run_n_ == std::size(run_)) end_run();
    run_[run_n_++] = Run{&n, u0, u1, size};
  }
  Result<Fragment, SplitError> build() {
    end_run();
    if (failed_) return err(*failed_);
    return b_.build();
  }

 private:
  struct Run {
    const Node* node;
    uint64_t u0, u1, size;
  };
  void end_run() {
    if (run_n_ == 0) return;
    const std::size_t n = std::exchange(run_n_, 0);
    if (n == 1 && run_[0].u0 == 0 && run_[0].u1 >= run_[0].node->text_value().utf16_len()) {
      b_.push(*run_[0].node, run_[0].size);
      return;
    }
    TextPiece pieces[std::size(run_)];
    const Node* source = run_[0].node;
    for (std::size_t k = 0; k < n; ++k) {
      pieces[k] = TextPiece{&run_[k].node->text_value(), run_[k].u0, run_[k].u1};
      source = &Node::text_type_source(*source, *run_[k].node);
    }
    auto text = Text::concat(std::span<const TextPiece>(pieces, n));
    if (!text.ok()) {
      if (!failed_) failed_ = text.error();
      return;
    }
    b_.push(detail::joined_text(*run_[0].node, *source, std::move(text).value()));
  }

  FragBuilder b_;
  Run run_[3];  // a cut edge, one inserted text and the other cut edge
  std::size_t run_n_ = 0;
  std::optional<SplitError> failed_;  // the first split that failed
};

}  // namespace

Result<Fragment, SplitError> Fragment::splice(uint64_t from, uint64_t to, const Fragment& insert) const {
  const std::size_t n = child_count(), m = insert.child_count();
  SpliceBuilder out(n + m);
  // Cut edges of elements, kept alive until the end.
  std::optional<Node> left_cut, right_cut;
  // The head: children wholly before `from`, then the one it cuts.
  if (from > 0) {
    const PosLoc l = locate_pos(from);
    out.builder().push_range(*this, 0, l.index);
    const Node& c = child(l.index);
    if (l.end == from) {
      out.node(c, l.end - l.start, false);
    } else if (c.is_text()) {
      out.piece(c, 0, from - l.start, 0, false);
    } else {
      const uint64_t ct = std::min(from - l.start - 1, c.content().size());
      FW_TRY(Node edge, c.cut(0, ct));
      left_cut = std::move(edge);
      if (left_cut->same_object(c))
        out.node(*left_cut, l.end - l.start, false);
      else
        out.node(*left_cut, left_cut->node_size(), false);
    }
  }
  // The insert: its first and last children may join across the seams.
  if (m > 0) {
    out.node(insert.child(0), insert.child_end(0), true);
    if (m > 2) out.builder().push_range(insert, 1, m - 1);
    if (m > 1) out.node(insert.child(m - 1), insert.size() - insert.child_start(m - 1), false);
  }
  // The tail: the child `to` cuts, then those wholly after it.
  if (to < size()) {
    const PosLoc l = locate_pos(to + 1);
    const Node& c = child(l.index);
    if (l.start == to) {
      out.node(c, l.end - l.start, true);
    } else if (c.is_text()) {
      out.piece(c, to - l.start, kToEnd, 0, true);
    } else {
      const uint64_t csize = c.content().size();
      const uint64_t cf = to > l.start + 1 ? to - l.start - 1 : 0;
      FW_TRY(Node edge, c.cut(cf, csize));
      right_cut = std::move(edge);
      if (right_cut->same_object(c))
        out.node(*right_cut, l.end - l.start, true);
      else
        out.node(*right_cut, right_cut->node_size(), true);
    }
    out.builder().push_range(*this, l.index + 1, n);
  }
  return out.build();
}

Result<Fragment, IndexError> Fragment::replace_child(std::size_t index, Node node) const {
  const std::size_t n = child_count();
  if (index >= n) return err(IndexError{index});
  if (child(index) == node) return *this;
  const uint64_t size = node.node_size();
  return detail::replace_in(root_.get(), index, std::move(node), size);
}

Result<Fragment, IndexError> Fragment::replace_rebuilt_child(std::size_t index, Node node) const {
  if (index >= child_count()) return err(IndexError{index});
  if (child(index).same_object(node)) return *this;
#if defined(FW_CHECK_INVARIANTS)
  if (child(index) == node) {
    std::fprintf(stderr, "a child rebuilt above an edit equals the one it replaces\n");
    std::abort();
  }
#endif
  const uint64_t size = node.node_size();
  return detail::replace_in(root_.get(), index, std::move(node), size);
}

Result<Node, IndexError> Node::with_rebuilt_child(std::size_t index, Node child) const {
  FW_TRY(Fragment content, this->content().replace_rebuilt_child(index, std::move(child)));
  if (content.same_object(this->content())) return *this;
  return copy(std::move(content));
}

Fragment Fragment::add_to_start(Node node) const {
  FragBuilder b(child_count() + 1);
  b.push(std::move(node));
  b.push_range(*this, 0, child_count());
  return b.build();
}

Fragment Fragment::add_to_end(Node node) const {
  FragBuilder b(child_count() + 1);
  b.push_range(*this, 0, child_count());
  b.push(std::move(node));
  return b.build();
}

namespace {

// One state, raising a flag for a child that holds a newline: a text with
// one, or an element with one anywhere below (asked of its own content, which
// keeps its own summaries).
class NewlinesMachine final : public ChildMachine {
 public:
  NewlinesMachine() noexcept : ChildMachine(static_cast<uint64_t>(ModelMachineKey::kNewlines), 1) {}
  uint32_t step(uint32_t, const Node&) const override { return 0; }
  uint32_t flags(const Node& child) const override {
    if (child.is_element()) return child.content().holds_newlines() ? 1 : 0;
    const std::string_view v = child.text_value().view();
    return v.find_first_of("\n\r") != std::string_view::npos ? 1 : 0;
  }
};

}  // namespace

bool Fragment::holds_newlines() const {
  if (empty()) return false;
  return run_children(*this, NewlinesMachine(), 0, 0, child_count()).flags != 0;
}

namespace {

bool is_cont(char c) { return utf8::is_continuation(static_cast<unsigned char>(c)); }

// UTF-16 units of the longest run of whole leading characters a and b share.
uint64_t common_prefix_units(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < n && a[k] == b[k]) ++k;
  while (k > 0 && ((k < a.size() && is_cont(a[k])) || (k < b.size() && is_cont(b[k])))) --k;
  return utf8::utf16_length(a.substr(0, k));
}

// The same for trailing characters.
uint64_t common_suffix_units(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < n && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
  while (k > 0 && is_cont(a[a.size() - k])) --k;
  return utf8::utf16_length(a.substr(a.size() - k));
}

}  // namespace

std::optional<uint64_t> Fragment::find_diff_start(const Fragment& other, uint64_t pos) const {
  // Explicit stack, one frame per level of elements being compared; `base`
  // is the absolute position where the frame's content starts.
  struct Frame {
    const Fragment* a;
    const Fragment* b;
    std::size_t i;
    uint64_t base;
  };
  std::vector<Frame> stack{{this, &other, 0, pos}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i >= f.a->child_count() || f.i >= f.b->child_count()) {
      if (f.a->child_count() != f.b->child_count()) return f.base + f.a->child_start(f.i);
      stack.pop_back();
      if (!stack.empty()) ++stack.back().i;  // nothing differs inside: step over the pair
      continue;
    }
    const Node& ca = f.a->child(f.i);
    const Node& cb = f.b->child(f.i);
    const uint64_t p = f.base + f.a->child_start(f.i);
    if (ca == cb) {
      ++f.i;
      continue;
    }
    if (!ca.same_markup(cb)) return p;
    if (ca.is_text() && cb.is_text()) {
      if (ca.text_value() == cb.text_value()) {
        ++f.i;
        continue;
      }
      return p + common_prefix_units(ca.text_value().view(), cb.text_value().view());
    }
    if (ca.is_element() && cb.is_element() && (ca.child_count() > 0 || cb.child_count() > 0)) {
      stack.push_back(Frame{&ca.content(), &cb.content(), 0, p + 1});
      continue;
    }
    ++f.i;
  }
  return std::nullopt;
}

std::optional<std::pair<uint64_t, uint64_t>> Fragment::find_diff_end(const Fragment& other, uint64_t pos_a,
                                                                     uint64_t pos_b) const {
  // Positions move back by the size of a's child on both sides; unsigned
  // arithmetic wraps as the positions of unequal trees may.
  struct Frame {
    const Fragment* a;
    const Fragment* b;
    std::size_t k;  // pairs consumed from the end
    uint64_t pa, pb;
  };
  std::vector<Frame> stack{{this, &other, 0, pos_a, pos_b}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::size_t na = f.a->child_count(), nb = f.b->child_count();
    if (f.k >= na || f.k >= nb) {
      if (na != nb) return std::pair<uint64_t, uint64_t>{f.pa, f.pb};
      stack.pop_back();
      if (!stack.empty()) {
        Frame& up = stack.back();
        const std::size_t ia = up.a->child_count() - 1 - up.k;
        const uint64_t size = up.a->child_end(ia) - up.a->child_start(ia);
        up.pa -= size, up.pb -= size;
        ++up.k;
      }
      continue;
    }
    const std::size_t ia = na - 1 - f.k, ib = nb - 1 - f.k;
    const Node& ca = f.a->child(ia);
    const Node& cb = f.b->child(ib);
    const uint64_t size = f.a->child_end(ia) - f.a->child_start(ia);
    if (ca == cb) {
      f.pa -= size, f.pb -= size;
      ++f.k;
      continue;
    }
    if (!ca.same_markup(cb)) return std::pair<uint64_t, uint64_t>{f.pa, f.pb};
    if (ca.is_text() && cb.is_text()) {
      if (ca.text_value() == cb.text_value()) {
        f.pa -= size, f.pb -= size;
        ++f.k;
        continue;
      }
      const uint64_t n = common_suffix_units(ca.text_value().view(), cb.text_value().view());
      return std::pair<uint64_t, uint64_t>{f.pa - n, f.pb - n};
    }
    if (ca.is_element() && cb.is_element() && (ca.child_count() > 0 || cb.child_count() > 0)) {
      stack.push_back(Frame{&ca.content(), &cb.content(), 0, f.pa - 1, f.pb - 1});
      continue;
    }
    f.pa -= size, f.pb -= size;
    ++f.k;
  }
  return std::nullopt;
}

}  // namespace fw::model
