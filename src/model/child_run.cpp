#include "model/child_run.h"

#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "model/detail/blocks.h"
#include "util/refcount.h"

namespace fw::model {

namespace detail {

namespace {

constexpr uint16_t kNone16 = 0xFFFF;
constexpr uint32_t kNoState = ChildMachine::kNoState;

// One machine's summary of one block, immutable once published in the
// block's summary set:
// - to()[s]: the state reached from start state s (kNone16: some child has
//   no step); `flags`: the OR of every child's flags.
// - Above the leaves, for machines of few states (kids != 0, the block's
//   entry count): the same across the first e entries, prefix(e), and
//   across entries e .. kids-1, suffix(e), for 0 < e < kids. A run from the
//   start or to the end of the block crosses its whole entries in one look.
struct BlockSummary {
  uint64_t key;
  uint32_t bytes;  // this summary's, a multiple of 8
  uint16_t states;
  uint16_t kids;
  uint32_t flags;
  uint32_t unused = 0;

  uint16_t* to() noexcept { return reinterpret_cast<uint16_t*>(this + 1); }
  const uint16_t* to() const noexcept { return reinterpret_cast<const uint16_t*>(this + 1); }
  const uint16_t* prefix(std::size_t e) const noexcept { return to() + states * e; }
  const uint16_t* suffix(std::size_t e) const noexcept { return to() + states * (kids - 1 + e); }
  uint16_t* prefix(std::size_t e) noexcept { return to() + states * e; }
  uint16_t* suffix(std::size_t e) noexcept { return to() + states * (kids - 1 + e); }
};
static_assert(sizeof(BlockSummary) == 24);
static_assert(ChildMachine::kMaxCachedStates < 0xFFFF);

// Summaries one block keeps at a time. Every machine that runs across a
// block gets one there (the oldest goes), so this bounds memory, not which
// machines are served; it is a few more than the machines one document
// usually meets (its types' content, the fill searches, the mark scan), so
// that those do not push each other out.
constexpr std::size_t kSlots = 6;
// Children a cached run steps through before it reads or makes summaries
// (each a node to read: few, the cost of every run).
constexpr std::size_t kProbe = 8;
// Prefix and suffix tables cost 2 x 64 x states entries per block above the
// leaves; kept for machines of up to this many states.
constexpr std::size_t kMaxTableStates = 32;
// Bytes of retired sets that may wait (see Reclaiming, child_run.h).
constexpr std::size_t kMaxRetiredBytes = std::size_t{64} << 20;

// The bytes of a summary of `states` states with tables for `kids` entries
// (0: none): to(), then prefix and suffix maps, rounded up to 8.
std::size_t summary_bytes(std::size_t states, std::size_t kids) noexcept {
  const std::size_t maps = kids ? 2 * kids - 1 : 1;
  return (sizeof(BlockSummary) + sizeof(uint16_t) * states * maps + 7) & ~std::size_t{7};
}

// A new summary with unset maps (tables for `kids` entries, or none), or
// std::bad_alloc.
BlockSummary* new_summary(uint64_t key, std::size_t states, std::size_t kids) {
  const std::size_t bytes = summary_bytes(states, kids);
  void* mem = rep_alloc(bytes);
  return new (mem) BlockSummary{key, static_cast<uint32_t>(bytes), static_cast<uint16_t>(states),
                                static_cast<uint16_t>(kids), 0};
}
void free_summary(BlockSummary* s) noexcept { rep_free(s, s->bytes); }

}  // namespace

// A block's summary set (FragNode::summaries): one allocation, immutable
// once published, the summaries one after another from the oldest. A machine
// whose summary is missing publishes a new set, with its summary last and
// without the oldest when the set is full, whatever machine that was; so
// every machine that runs across a block leaves its summary there, and a
// summary leaves only when kSlots other machines have made theirs on that
// block since it came. A replaced set is retired and freed as child_run.h
// (Reclaiming) says.
struct SummarySet {
  SummarySet* next_retired;
  uint32_t bytes;  // the whole set's
  uint32_t count;  // summaries

  const BlockSummary* first() const noexcept { return reinterpret_cast<const BlockSummary*>(this + 1); }
  static const BlockSummary* after(const BlockSummary* s) noexcept {
    return reinterpret_cast<const BlockSummary*>(reinterpret_cast<const char*>(s) + s->bytes);
  }
};
static_assert(sizeof(SummarySet) == 16);

void free_summary_set(const SummarySet* set) noexcept {
  rep_free(const_cast<SummarySet*>(set), set->bytes);
}

struct RunAccess {
  static const FragNode* root(const Fragment& f) noexcept { return f.root_.get(); }
};

namespace {

// The reclamation protocol's state (see Reclaiming, child_run.h): the runs
// going on, the retired sets and their bytes.
std::atomic<uint32_t> g_runs{0};
std::atomic<SummarySet*> g_retired{nullptr};
std::atomic<std::size_t> g_retired_bytes{0};

void push_retired(SummarySet* first, SummarySet* last) noexcept {
  SummarySet* head = g_retired.load();
  do {
    last->next_retired = head;
  } while (!g_retired.compare_exchange_weak(head, first));
}

// Frees the retired sets, the count of runs having fallen to zero.
void reclaim() noexcept {
  if (g_retired.load() == nullptr) return;
  SummarySet* list = g_retired.exchange(nullptr);
  if (!list) return;
  if (g_runs.load() != 0) {
    // A run began meanwhile; it may read one of these, so they wait.
    SummarySet* last = list;
    while (last->next_retired) last = last->next_retired;
    push_retired(list, last);
    return;
  }
  std::size_t bytes = 0;
  while (list) {
    SummarySet* next = list->next_retired;
    bytes += list->bytes;
    rep_free(list, list->bytes);
    list = next;
  }
  g_retired_bytes.fetch_sub(bytes);
}

// A run's share of the count: while held, no set the run can reach is
// freed; the last run to end frees the retired sets.
class RunGuard {
 public:
  RunGuard() noexcept { util::rc_inc(g_runs, std::memory_order_seq_cst); }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  ~RunGuard() {
    if (util::rc_dec(g_runs, std::memory_order_seq_cst)) reclaim();
  }
};

// The machine's summary in the set, or null.
const BlockSummary* find(const SummarySet* set, uint64_t key) noexcept {
  if (!set) return nullptr;
  const BlockSummary* s = set->first();
  for (uint32_t k = 0; k < set->count; ++k, s = SummarySet::after(s))
    if (s->key == key) return s;
  return nullptr;
}

// Publishes a summary set of block t with `s` added (and the oldest
// dropped when full), unless another thread has published the machine's
// own meanwhile (which is then used) or too many retired sets wait to be
// freed (null, and `crowded` is set). Returns the machine's summary as
// published; frees `s` (or std::bad_alloc, `s` freed too).
const BlockSummary* publish(const FragNode* t, BlockSummary* s, bool& crowded) {
  const SummarySet* cur = t->summaries.load();
  for (;;) {
    if (const BlockSummary* there = find(cur, s->key)) {
      free_summary(s);
      return there;
    }
    // The summaries kept: all, or all but the oldest (the first).
    const char* keep = nullptr;
    std::size_t kept_bytes = 0;
    uint32_t n_keep = 0;
    if (cur) {
      keep = reinterpret_cast<const char*>(cur->first());
      kept_bytes = cur->bytes - sizeof(SummarySet);
      n_keep = cur->count;
      if (n_keep == kSlots) {
        keep += cur->first()->bytes;
        kept_bytes -= cur->first()->bytes;
        --n_keep;
      }
    }
    if (cur && !util::single_threaded() && g_retired_bytes.load() + cur->bytes > kMaxRetiredBytes) {
      free_summary(s);
      crowded = true;
      return nullptr;
    }
    const std::size_t bytes = sizeof(SummarySet) + kept_bytes + s->bytes;
    void* mem;
    try {
      mem = rep_alloc(bytes);
    } catch (...) {
      free_summary(s);
      throw;
    }
    SummarySet* set = new (mem) SummarySet{nullptr, static_cast<uint32_t>(bytes), n_keep + 1};
    char* at = reinterpret_cast<char*>(set + 1);
    if (kept_bytes) std::memcpy(at, keep, kept_bytes);
    std::memcpy(at + kept_bytes, s, s->bytes);
    if (t->summaries.compare_exchange_strong(cur, set)) {
      if (cur) {
        g_retired_bytes.fetch_add(cur->bytes);
        SummarySet* old = const_cast<SummarySet*>(cur);
        push_retired(old, old);
      }
      free_summary(s);
      return reinterpret_cast<const BlockSummary*>(at + kept_bytes);
    }
    // Another thread published a set meanwhile (now in `cur`): again.
    rep_free(set, bytes);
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
    if (const BlockSummary* s = cache_ && (from_start || to_end) ? tables(t) : nullptr) {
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
      if (const BlockSummary* s = summary(t)) {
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
  const BlockSummary* tables(const FragNode* t) {
    const BlockSummary* s = summary(t);
    return s && s->kids && s->flags == 0 ? s : nullptr;
  }

  // The machine's summary of block t, made now if need be, valid until the
  // run ends; null when the machine steps outside its states or too many
  // retired sets wait for runs on other threads (kMaxRetiredBytes).
  const BlockSummary* summary(const FragNode* t) {
    if (const BlockSummary* found = find(t->summaries.load(), m_.key())) return found;
    BlockSummary* s = t->height == 1 ? summarise_leaf(t) : summarise_inner(t);
    const BlockSummary* published = s ? publish(t, s, crowded_) : nullptr;
#if defined(FW_CHECK_INVARIANTS)
    // Whatever ran across this block before, this machine finds or leaves
    // its summary here.
    if (!published && !strayed_ && !crowded_) std::abort();
#endif
    return published;
  }

  BlockSummary* summarise_leaf(const FragNode* t) {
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
    BlockSummary* s = new_summary(m_.key(), n_states, 0);
    s->flags = flags;
    for (std::size_t st = 0; st < n_states; ++st)
      s->to()[st] = group[st] == kNone16 ? kNone16 : static_cast<uint16_t>(live[group[st]]);
    return s;
  }

  BlockSummary* summarise_inner(const FragNode* t) {
    std::array<const BlockSummary*, kFanout> kids;
    uint32_t flags = 0;
    const std::size_t n_states = m_.states(), n = t->n;
    for (std::size_t e = 0; e < n; ++e) {
      kids[e] = summary(t->kids()[e]);
      if (!kids[e]) return nullptr;
      if (kids[e]->states != n_states) {
        strayed_ = true;
        return nullptr;
      }
      flags |= kids[e]->flags;
    }
    const bool with_tables = n > 1 && n_states <= kMaxTableStates;
    BlockSummary* s = new_summary(m_.key(), n_states, with_tables ? n : 0);
    s->flags = flags;
    auto cross = [](uint16_t from, const BlockSummary* kid) -> uint16_t {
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
  // or too many retired sets wait.
  bool strayed_ = false;
  bool crowded_ = false;
};

}  // namespace

// One state, raising a flag for a child with marks.
class MarksMachine final : public ChildMachine {
 public:
  MarksMachine() noexcept : ChildMachine(static_cast<uint64_t>(ModelMachineKey::kMarks), 1) {}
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
  // Summaries read during the run stay allocated until it ends (RunGuard).
  const std::optional<detail::RunGuard> guard = cache ? std::optional<detail::RunGuard>(std::in_place) : std::nullopt;
  detail::Runner r(m, cache, state);
  r.range(root, start, end);
  return ChildRun{r.state(), r.flags()};
}

bool children_carry_marks(const Fragment& frag, std::size_t start, std::size_t end) {
  return run_children(frag, detail::MarksMachine(), 0, start, end).flags != 0;
}

}  // namespace fw::model
