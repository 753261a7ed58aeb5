// The fragment builder (detail/frag_builder.h): children pushed one by one
// or as ranges of another fragment, whole blocks shared, text joined where
// asked.
#include <algorithm>
#include <array>

#include "model/detail/frag_builder.h"
#include "model/detail/frag_surgery.h"

namespace fw::model::detail {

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

}  // namespace fw::model::detail
