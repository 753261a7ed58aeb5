#include "model/child_run.h"

#include <array>
#include <atomic>
#include <new>
#include <utility>

#include "model/detail/blocks.h"
#include "util/refcount.h"

namespace fw::model {

namespace detail {

namespace {

constexpr uint16_t kNone16 = 0xFFFF;
constexpr uint32_t kNoState = ChildMachine::kNoState;

// What one machine does across one block, immutable once published in one
// of the block's slots:
// - to()[s]: the state reached from start state s (kNone16: some child has
//   no step); `flags`: the OR of every child's flags.
// - Above the leaves, for machines of few states (kids != 0, the block's
//   entry count): the same across the first e entries, prefix(e), and
//   across entries e .. kids-1, suffix(e), for 0 < e < kids. A run from the
//   start or to the end of the block crosses its whole entries in one look.
// `next` chains it in the block's list of evicted summaries.
struct MachineSummary {
  uint64_t key;
  MachineSummary* next;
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
static_assert(sizeof(MachineSummary) == 24);
static_assert(ChildMachine::kMaxCachedStates < 0xFFFF);

// Summaries one block keeps at a time. Every machine gets one when it runs
// across the block (the oldest goes), so this bounds memory, not which
// machines are served; it is a few more than the machines one document
// usually meets (its types' content, the fill searches, the mark scan), so
// that those do not push each other out.
constexpr std::size_t kSlots = 6;
// Evicted summaries a block holds while runs on other threads may still be
// reading them; with this many waiting, a machine whose summary is missing
// runs across the block uncached instead of evicting another.
constexpr std::size_t kMaxRetired = kSlots;
// Children a cached run steps through before it reads or makes summaries
// (each a node to read: few, the cost of every run).
constexpr std::size_t kProbe = 8;
// Prefix and suffix tables cost 2 x 64 x states entries per block above the
// leaves; kept for machines of up to this many states.
constexpr std::size_t kMaxTableStates = 32;

// The bytes of a summary of `states` states with tables for `kids` entries
// (0: none): to(), then prefix and suffix maps.
std::size_t summary_bytes(std::size_t states, std::size_t kids) noexcept {
  const std::size_t maps = kids ? 2 * kids - 1 : 1;
  return sizeof(MachineSummary) + sizeof(uint16_t) * states * maps;
}
void free_summary(MachineSummary* s) noexcept { rep_free(s, summary_bytes(s->states, s->kids)); }
void free_chain(MachineSummary* s) noexcept {
  while (s) {
    MachineSummary* next = s->next;
    free_summary(s);
    s = next;
  }
}

// A new summary with unset maps (tables for `kids` entries, or none), or
// std::bad_alloc.
MachineSummary* new_summary(uint64_t key, std::size_t states, std::size_t kids) {
  void* mem = rep_alloc(summary_bytes(states, kids));
  return new (mem) MachineSummary{key, nullptr, static_cast<uint16_t>(states), static_cast<uint16_t>(kids), 0};
}

}  // namespace

// A block's summaries (FragNode::runs), made with its first summary and
// freed with the block.
//
// Slots: a machine whose summary is missing takes an empty slot or, when
// all are taken, the next one in turn (`hand`, so the oldest summary goes),
// whatever machine holds it. Every machine that runs across a block therefore leaves its
// summary there, and a summary leaves only when kSlots other machines have
// been summarised on that block since it came.
//
// Reclamation: readers (`readers`, a count of the runs reading this block's
// slots) pin the table before loading a slot and unpin when done with what
// they found. An evicted summary goes onto `retired` and is freed only by a
// thread that, after taking the retired list, sees no reader: every reader
// that could have loaded it did so before the eviction and has unpinned,
// and no later reader can find it. Counts and slots are sequentially
// consistent so that this order is one order for all threads.
struct RunSummary {
  std::atomic<uint32_t> readers{0};
  std::atomic<uint32_t> hand{0};
  std::atomic<uint32_t> n_retired{0};
  std::atomic<MachineSummary*> slots[kSlots] = {};
  std::atomic<MachineSummary*> retired{nullptr};
};
static_assert(sizeof(RunSummary) == 72);

void free_run_summaries(const RunSummary* t) noexcept {
  // The block's last reference is gone: no reader is left.
  RunSummary* table = const_cast<RunSummary*>(t);
  for (auto& slot : table->slots) free_chain(slot.load(std::memory_order_acquire));
  free_chain(table->retired.load(std::memory_order_acquire));
  table->~RunSummary();
  rep_free(table, sizeof(RunSummary));
}

struct RunAccess {
  static const FragNode* root(const Fragment& f) noexcept { return f.root_.get(); }
};

namespace {

// The block's table, made now if need be (std::bad_alloc).
RunSummary* table_of(const FragNode* t) {
  const RunSummary* cur = t->runs.load(std::memory_order_acquire);
  if (cur) return const_cast<RunSummary*>(cur);
  RunSummary* made = new (rep_alloc(sizeof(RunSummary))) RunSummary();
  if (t->runs.compare_exchange_strong(cur, made, std::memory_order_acq_rel, std::memory_order_acquire))
    return made;
  made->~RunSummary();
  rep_free(made, sizeof(RunSummary));
  return const_cast<RunSummary*>(cur);
}

void push_retired(RunSummary* table, MachineSummary* first, MachineSummary* last) noexcept {
  MachineSummary* head = table->retired.load();
  do {
    last->next = head;
  } while (!table->retired.compare_exchange_weak(head, first));
}

// Frees the evicted summaries when no run is reading the table.
void reclaim(RunSummary* table) noexcept {
  if (table->readers.load() != 0 || table->retired.load() == nullptr) return;
  MachineSummary* list = table->retired.exchange(nullptr);
  if (!list) return;
  std::size_t n = 0;
  MachineSummary* last = list;
  for (MachineSummary* s = list; s; s = s->next, ++n) last = s;
  if (table->readers.load() == 0) {
    table->n_retired.fetch_sub(static_cast<uint32_t>(n));
    free_chain(list);
  } else {
    // A reader came meanwhile; it may hold one of these, so they wait.
    push_retired(table, list, last);
  }
}

// A pin on a block's table: the summary found or published while it is
// held stays allocated until it is dropped.
class Held {
 public:
  Held() noexcept = default;
  explicit Held(RunSummary* table) noexcept : table_(table) {
    // With one thread nothing evicts meanwhile, and no thread can start in
    // the middle of a run: a plain count, as util/refcount.h does.
    if (util::single_threaded())
      table_->readers.store(table_->readers.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    else
      table_->readers.fetch_add(1);
  }
  Held(Held&& o) noexcept : table_(std::exchange(o.table_, nullptr)), summary_(std::exchange(o.summary_, nullptr)) {}
  Held& operator=(Held&& o) noexcept {
    if (this != &o) {
      release();
      table_ = std::exchange(o.table_, nullptr);
      summary_ = std::exchange(o.summary_, nullptr);
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { release(); }

  RunSummary* table() const noexcept { return table_; }
  const MachineSummary* get() const noexcept { return summary_; }
  void set(const MachineSummary* s) noexcept { summary_ = s; }

 private:
  void release() noexcept {
    if (table_) {
      uint32_t was;
      if (util::single_threaded()) {
        was = table_->readers.load(std::memory_order_relaxed);
        table_->readers.store(was - 1, std::memory_order_relaxed);
      } else {
        was = table_->readers.fetch_sub(1);
      }
      if (was == 1) reclaim(table_);
    }
    table_ = nullptr;
    summary_ = nullptr;
  }
  RunSummary* table_ = nullptr;
  const MachineSummary* summary_ = nullptr;
};

// The machine's summary in the pinned table, or null.
const MachineSummary* find(const RunSummary* table, uint64_t key) noexcept {
  for (const auto& slot : table->slots)
    if (const MachineSummary* s = slot.load(); s && s->key == key) return s;
  return nullptr;
}

// Puts `s` in a slot of the pinned table, evicting the summary there when
// all are taken, unless another thread has published the machine's own
// meanwhile (which is then used) or too many evicted ones wait to be freed
// (null, and `crowded` is set). Takes `s` over either way.
const MachineSummary* publish(RunSummary* table, MachineSummary* s, bool& crowded) noexcept {
  for (;;) {
    if (const MachineSummary* there = find(table, s->key)) {
      free_summary(s);
      return there;
    }
    bool raced = false;
    for (std::size_t i = 0; i < kSlots; ++i) {
      MachineSummary* empty = nullptr;
      if (table->slots[i].load() == nullptr) {
        if (table->slots[i].compare_exchange_strong(empty, s)) return s;
        raced = true;
        break;
      }
    }
    if (raced) continue;
    // A place on the retired list first, so that it never holds more.
    if (table->n_retired.fetch_add(1) >= kMaxRetired) {
      table->n_retired.fetch_sub(1);
      free_summary(s);
      crowded = true;
      return nullptr;
    }
    const std::size_t i = table->hand.fetch_add(1) % kSlots;
    // Pinned: `old` stays allocated (and its address unused) until we unpin.
    MachineSummary* old = table->slots[i].load();
    if (old && old->key != s->key && table->slots[i].compare_exchange_strong(old, s)) {
      push_retired(table, old, old);
      return s;
    }
    table->n_retired.fetch_sub(1);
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
    const Held held = cache_ && (from_start || to_end) ? tables(t) : Held();
    if (const MachineSummary* s = held.get()) {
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
      const Held held = summary(t);
      if (const MachineSummary* s = held.get()) {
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
  Held tables(const FragNode* t) {
    Held held = summary(t);
    if (const MachineSummary* s = held.get(); s && !(s->kids && s->flags == 0)) held.set(nullptr);
    return held;
  }

  // The machine's summary of block t, made now if need be, pinned; none
  // when the machine steps outside its states or evicted summaries still
  // wait for readers on other threads (see RunSummary).
  Held summary(const FragNode* t) {
    Held held(table_of(t));
    if (const MachineSummary* found = find(held.table(), m_.key())) {
      held.set(found);
      return held;
    }
    MachineSummary* s = t->height == 1 ? summarise_leaf(t) : summarise_inner(t);
    if (s) held.set(publish(held.table(), s, crowded_));
#if defined(FW_CHECK_INVARIANTS)
    // Whatever ran across this block before, this machine finds or leaves
    // its summary here.
    if (!held.get() && !strayed_ && !crowded_) std::abort();
#endif
    return held;
  }

  MachineSummary* summarise_leaf(const FragNode* t) {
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
        if (next >= n_states) {
          strayed_ = true;
          return nullptr;
        }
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
    MachineSummary* s = new_summary(m_.key(), n_states, 0);
    s->flags = flags;
    for (std::size_t st = 0; st < n_states; ++st)
      s->to()[st] = group[st] == kNone16 ? kNone16 : static_cast<uint16_t>(live[group[st]]);
    return s;
  }

  MachineSummary* summarise_inner(const FragNode* t) {
    // Each entry's summary, pinned until this one is made from them.
    std::array<Held, kFanout> held;
    std::array<const MachineSummary*, kFanout> kids;
    uint32_t flags = 0;
    const std::size_t n_states = m_.states(), n = t->n;
    for (std::size_t e = 0; e < n; ++e) {
      held[e] = summary(t->kids()[e]);
      kids[e] = held[e].get();
      if (!kids[e]) return nullptr;
      if (kids[e]->states != n_states) {
        strayed_ = true;
        return nullptr;
      }
      flags |= kids[e]->flags;
    }
    const bool with_tables = n > 1 && n_states <= kMaxTableStates;
    MachineSummary* s = new_summary(m_.key(), n_states, with_tables ? n : 0);
    s->flags = flags;
    auto cross = [](uint16_t from, const MachineSummary* kid) -> uint16_t {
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
  // Why a summary may be missing: the machine stepped outside its states,
  // or a block had too many evicted summaries waiting.
  bool strayed_ = false;
  bool crowded_ = false;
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
  if (cache && end - start > detail::kProbe) {
    // The first children stepped through, uncached: a run that dies among
    // them (a wrap the content refuses, a content that cannot start so)
    // costs no more than that and leaves no summaries behind. A run that
    // lives on starts again at `start`, so that a run from the fragment's
    // start still crosses each level in one look.
    detail::Runner probe(m, false, state);
    probe.range(root, start, start + detail::kProbe);
    if (probe.state() == ChildMachine::kNoState) return ChildRun{ChildMachine::kNoState, probe.flags()};
  }
  detail::Runner r(m, cache, state);
  r.range(root, start, end);
  return ChildRun{r.state(), r.flags()};
}

bool children_carry_marks(const Fragment& frag, std::size_t start, std::size_t end) {
  return run_children(frag, detail::MarksMachine(), 0, start, end).flags != 0;
}

}  // namespace fw::model
