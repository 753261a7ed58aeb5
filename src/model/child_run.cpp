#include "model/child_run.h"

#include <array>
#include <atomic>
#include <new>
#include <utility>

#include "model/detail/blocks.h"

namespace fw::model {

namespace detail {

// What one machine does across one block, immutable once published in the
// block's list (`next`):
// - to()[s]: the state reached from start state s (kNone16: some child has
//   no step); `flags`: the OR of every child's flags.
// - Above the leaves, for machines of few states (kids != 0, the block's
//   entry count): the same across the first e entries, prefix(e), and
//   across entries e .. kids-1, suffix(e), for 0 < e < kids. A run from the
//   start or to the end of the block crosses its whole entries in one look.
struct RunSummary {
  uint64_t key;
  const RunSummary* next;
  uint16_t states;
  uint16_t kids;
  uint32_t flags;

  uint16_t* to() noexcept { return reinterpret_cast<uint16_t*>(this + 1); }
  const uint16_t* to() const noexcept { return reinterpret_cast<const uint16_t*>(this + 1); }
  const uint16_t* prefix(std::size_t e) const noexcept { return to() + states * e; }
  const uint16_t* suffix(std::size_t e) const noexcept { return to() + states * (kids - 1 + e); }
  uint16_t* prefix(std::size_t e) noexcept { return to() + states * e; }
  uint16_t* suffix(std::size_t e) noexcept { return to() + states * (kids - 1 + e); }
};
static_assert(sizeof(RunSummary) == 24);
static_assert(ChildMachine::kMaxCachedStates < 0xFFFF);

namespace {
// The bytes of a summary of `states` states with tables for `kids` entries
// (0: none): to(), then prefix and suffix maps.
std::size_t summary_bytes(std::size_t states, std::size_t kids) noexcept {
  const std::size_t maps = kids ? 2 * kids - 1 : 1;
  return sizeof(RunSummary) + sizeof(uint16_t) * states * maps;
}
void free_summary(const RunSummary* s) noexcept {
  rep_free(const_cast<RunSummary*>(s), summary_bytes(s->states, s->kids));
}
}  // namespace

void free_run_summaries(const RunSummary* s) noexcept {
  while (s) {
    const RunSummary* next = s->next;
    free_summary(s);
    s = next;
  }
}

struct RunAccess {
  static const FragNode* root(const Fragment& f) noexcept { return f.root_.get(); }
};

namespace {

constexpr uint16_t kNone16 = 0xFFFF;
constexpr uint32_t kNoState = ChildMachine::kNoState;
// Machines whose summaries one block keeps: a document is mostly checked
// under one schema, and each node type has a machine of its own, so a block
// meets only a few. More would let schemas made and dropped one after
// another pile up summaries in a long-lived document.
constexpr std::size_t kMaxRunsPerBlock = 4;
// Prefix and suffix tables cost 2 x 64 x states entries per block above the
// leaves; kept for machines of up to this many states.
constexpr std::size_t kMaxTableStates = 32;

// A new summary with unset maps (tables for `kids` entries, or none), or
// std::bad_alloc.
RunSummary* new_summary(uint64_t key, std::size_t states, std::size_t kids) {
  void* mem = rep_alloc(summary_bytes(states, kids));
  return new (mem) RunSummary{key, nullptr, static_cast<uint16_t>(states), static_cast<uint16_t>(kids), 0};
}

struct Found {
  const RunSummary* summary;  // the machine's, or null
  bool full;                  // no room for another machine's
};

Found find(const RunSummary* s, uint64_t key) noexcept {
  std::size_t count = 0;
  for (; s; s = s->next, ++count)
    if (s->key == key) return Found{s, false};
  return Found{nullptr, count >= kMaxRunsPerBlock};
}

// Puts `s` at the head of the block's list, unless another thread has put
// the machine's own there meanwhile (which is then used) or the list has
// filled up (null). Takes `s` over either way.
const RunSummary* publish(const FragNode* t, RunSummary* s) noexcept {
  const RunSummary* head = t->runs.load(std::memory_order_acquire);
  for (;;) {
    const Found f = find(head, s->key);
    if (f.summary || f.full) {
      free_summary(s);
      return f.summary;
    }
    s->next = head;
    if (t->runs.compare_exchange_weak(head, s, std::memory_order_acq_rel, std::memory_order_acquire)) return s;
  }
}

class Runner {
 public:
  Runner(const ChildMachine& m, bool cache, uint32_t state) noexcept : m_(m), cache_(cache), state_(state) {}
  uint32_t state() const noexcept { return state_; }
  uint32_t flags() const noexcept { return flags_; }

  // Children i .. j-1 below block t (i < j <= t->count()).
  void range(const FragNode* t, std::size_t i, std::size_t j) {
    if (i == 0 && j == t->count()) {
      whole(t);
      return;
    }
    if (t->height == 1) {
      steps(t, i, j);
      return;
    }
    const std::size_t ei = entry_for_index(t, i), ej = entry_for_index(t, j - 1);
    const std::size_t fi = static_cast<std::size_t>(t->count_start(ei));
    const std::size_t fj = static_cast<std::size_t>(t->count_start(ej));
    if (ei == ej) {
      range(t->kids()[ei], i - fi, j - fi);
      return;
    }
    const bool left_whole = i == fi, right_whole = j == t->count_end(ej);
    const bool from_start = ei == 0 && left_whole, to_end = ej + 1 == t->n && right_whole;
    if (const RunSummary* s = cache_ && (from_start || to_end) ? tables(t) : nullptr) {
      if (from_start) {
        // Entries 0 .. ej-1 (or .. ej) whole, then the start of entry ej.
        apply(s->prefix(right_whole ? ej + 1 : ej));
        if (!right_whole && state_ != kNoState) range(t->kids()[ej], 0, j - fj);
      } else {
        // The end of entry ei, then entries ei+1 (or ei) .. n-1 whole.
        if (!left_whole) range(t->kids()[ei], i - fi, t->kids()[ei]->count());
        if (state_ != kNoState) apply(s->suffix(left_whole ? ei : ei + 1));
      }
      return;
    }
    for (std::size_t e = ei; e <= ej && state_ != kNoState; ++e) {
      const FragNode* kid = t->kids()[e];
      const std::size_t first = static_cast<std::size_t>(t->count_start(e));
      const std::size_t a = e == ei ? i - first : 0, b = e == ej ? j - first : kid->count();
      range(kid, a, b);
    }
  }

 private:
  void whole(const FragNode* t) {
    if (cache_) {
      if (const RunSummary* s = summary(t)) {
        apply(s->to());
        flags_ |= s->flags;
        return;
      }
    }
    if (t->height == 1) {
      steps(t, 0, t->n);
      return;
    }
    for (std::size_t e = 0; e < t->n && state_ != kNoState; ++e) whole(t->kids()[e]);
  }

  void apply(const uint16_t* map) noexcept {
    // Across part of a block only where its children raise no flags (see
    // tables), so there are none to add.
    const uint16_t next = state_ < m_.states() ? map[state_] : kNone16;
    state_ = next == kNone16 ? kNoState : next;
  }

  void steps(const FragNode* t, std::size_t i, std::size_t j) {
    if (state_ != kNoState) state_ = m_.steps(state_, t->nodes() + i, j - i, flags_);
  }

  // The summary of block t with prefix and suffix tables, when its children
  // raise no flags (so any part of them raises none either).
  const RunSummary* tables(const FragNode* t) {
    const RunSummary* s = summary(t);
    return s && s->kids && s->flags == 0 ? s : nullptr;
  }

  // The machine's summary of block t, made now if need be; null when the
  // block has no room for it or the machine steps outside its states.
  const RunSummary* summary(const FragNode* t) {
    const Found f = find(t->runs.load(std::memory_order_acquire), m_.key());
    if (f.summary || f.full) return f.summary;
    RunSummary* s = t->height == 1 ? summarise_leaf(t) : summarise_inner(t);
    return s ? publish(t, s) : nullptr;
  }

  RunSummary* summarise_leaf(const FragNode* t) {
    // All start states run side by side; those that reach the same state go
    // on as one, so most children are stepped from a state or two.
    const std::size_t n_states = m_.states();
    std::array<uint32_t, ChildMachine::kMaxCachedStates> live_a, live_b;
    std::array<uint16_t, ChildMachine::kMaxCachedStates> group, remap, slot, seen;
    uint32_t* live = live_a.data();
    uint32_t* next_live = live_b.data();
    std::size_t n_live = n_states;
    for (std::size_t s = 0; s < n_states; ++s) {
      live[s] = static_cast<uint32_t>(s);
      group[s] = static_cast<uint16_t>(s);
      seen[s] = kNone16;
    }
    uint32_t flags = 0;
    const Node* nodes = t->nodes();
    for (std::size_t k = 0; k < t->n; ++k) {
      flags |= m_.flags(nodes[k]);
      if (n_live == 0) continue;
      std::size_t m_live = 0;
      for (std::size_t i = 0; i < n_live; ++i) {
        const uint32_t next = m_.step(live[i], nodes[k]);
        if (next == kNoState) {
          remap[i] = kNone16;
          continue;
        }
        if (next >= n_states) return nullptr;
        if (seen[next] != k) {
          seen[next] = static_cast<uint16_t>(k);
          slot[next] = static_cast<uint16_t>(m_live);
          next_live[m_live++] = next;
        }
        remap[i] = slot[next];
      }
      for (std::size_t s = 0; s < n_states; ++s)
        if (group[s] != kNone16) group[s] = remap[group[s]];
      std::swap(live, next_live);
      n_live = m_live;
    }
    RunSummary* s = new_summary(m_.key(), n_states, 0);
    s->flags = flags;
    for (std::size_t st = 0; st < n_states; ++st)
      s->to()[st] = group[st] == kNone16 ? kNone16 : static_cast<uint16_t>(live[group[st]]);
    return s;
  }

  RunSummary* summarise_inner(const FragNode* t) {
    std::array<const RunSummary*, kFanout> kids;
    uint32_t flags = 0;
    const std::size_t n_states = m_.states(), n = t->n;
    for (std::size_t e = 0; e < n; ++e) {
      kids[e] = summary(t->kids()[e]);
      if (!kids[e] || kids[e]->states != n_states) return nullptr;
      flags |= kids[e]->flags;
    }
    const bool with_tables = n > 1 && n_states <= kMaxTableStates;
    RunSummary* s = new_summary(m_.key(), n_states, with_tables ? n : 0);
    s->flags = flags;
    auto cross = [](uint16_t from, const RunSummary* kid) -> uint16_t {
      return from == kNone16 ? kNone16 : kid->to()[from];
    };
    if (!with_tables) {
      for (std::size_t st = 0; st < n_states; ++st) {
        uint16_t cur = static_cast<uint16_t>(st);
        for (std::size_t e = 0; e < n && cur != kNone16; ++e) cur = cross(cur, kids[e]);
        s->to()[st] = cur;
      }
      return s;
    }
    // prefix(e) after prefix(e - 1); prefix(n) is to(). suffix(e) before
    // suffix(e + 1), from suffix(n - 1), the last entry's own map.
    for (std::size_t st = 0; st < n_states; ++st) {
      uint16_t cur = static_cast<uint16_t>(st);
      for (std::size_t e = 0; e < n; ++e) {
        cur = cross(cur, kids[e]);
        if (e + 1 < n) s->prefix(e + 1)[st] = cur;
      }
      s->to()[st] = cur;
    }
    for (std::size_t st = 0; st < n_states; ++st) s->suffix(n - 1)[st] = kids[n - 1]->to()[st];
    for (std::size_t e = n - 1; e-- > 1;)
      for (std::size_t st = 0; st < n_states; ++st) {
        const uint16_t mid = kids[e]->to()[st];
        s->suffix(e)[st] = mid == kNone16 ? kNone16 : s->suffix(e + 1)[mid];
      }
    return s;
  }

  const ChildMachine& m_;
  const bool cache_;
  uint32_t state_;
  uint32_t flags_ = 0;
};

}  // namespace

// One state, raising a flag for a child with marks.
class MarksMachine final : public ChildMachine {
 public:
  MarksMachine() noexcept : ChildMachine(kModelKeys, 1) {}
  uint32_t step(uint32_t, const Node&) const override { return 0; }
  uint32_t flags(const Node& child) const override { return child.marks().empty() ? 0 : 1; }
};

}  // namespace detail

uint32_t ChildMachine::steps(uint32_t state, const Node* children, std::size_t n, uint32_t& flags) const {
  for (std::size_t k = 0; k < n && state != kNoState; ++k) {
    state = step(state, children[k]);
    flags |= this->flags(children[k]);
  }
  return state;
}

ChildRun run_children(const Fragment& frag, const ChildMachine& m, uint32_t state, std::size_t start,
                      std::size_t end) {
  if (start >= end) return ChildRun{state, 0};
  const detail::FragNode* root = detail::RunAccess::root(frag);
  // A fragment of one block is stepped through: it is no wider than a block
  // summary, and small fragments keep no summaries.
  const bool cache = m.key() != 0 && m.states() <= ChildMachine::kMaxCachedStates && root->height > 1;
  detail::Runner r(m, cache, state);
  r.range(root, start, end);
  return ChildRun{r.state(), r.flags()};
}

bool children_carry_marks(const Fragment& frag, std::size_t start, std::size_t end) {
  return run_children(frag, detail::MarksMachine(), 0, start, end).flags != 0;
}

}  // namespace fw::model
