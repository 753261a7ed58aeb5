// Running a deterministic machine over a fragment's children (the schema's
// content automata are such machines) at a cost that does not grow with the
// fragment's width.
//
// A wide fragment is a tree of blocks of up to 64 entries. What a machine
// does across one whole block (for each state it may start in: the state it
// ends in, or none; and the flags the block's children raise) is worked out
// the first time the machine runs across that block, and kept with the
// block, which is immutable and shared by every fragment that holds it.
// Above the leaves the summary also says what the machine does across the
// block's first k entries and across its last k, so a run from a fragment's
// start or to its end (prefix and suffix matches, the common case) crosses
// each level in one look and steps child by child only in the leaf at its
// edge: O(levels + 64). Other ranges read one summary per whole entry at
// the level where their two edges part. Summarising a block costs
// O(states x 64) once; an edit makes new blocks only along its path, so the
// next run pays that for O(levels) blocks.
//
// Memory: a summary is 24 bytes plus 2 per state, above the leaves (for
// machines of up to 32 states) 2 x 64 x 2 per state more; the field in
// every block is 8 bytes, and a block's summary set is one allocation with
// a 16-byte head.
//
// Cache rules:
// - A run of more than 8 children steps through the first 8 uncached: a
//   run that dies there (most refused wraps, a content that cannot start
//   so) reads and leaves no summaries.
// - A block holds one summary set, of the summaries of a few machines
//   (kSlots, in child_run.cpp). A machine whose summary is missing makes
//   it and publishes a new set with it added, dropping the oldest when the
//   set holds kSlots, whatever machine that was. So no machine is ever
//   locked out of a block: after any sequence of runs of other machines
//   (refused steps, checks of other types, other schemas), a machine's
//   next run over a fragment makes its summaries of the blocks it reads
//   once, as its first run over a freshly read fragment would, and its
//   runs after that cost what they do on a fresh one, until kSlots other
//   machines have made summaries of the same blocks, each paying for those
//   it makes. Memory stays at kSlots summaries per block.
// - A machine of more than kMaxCachedStates states runs child by child,
//   uncached, as every machine does across a fragment of one block.
// - Summaries are found by the machine's key.
//
// Reclaiming replaced sets (the protocol, described here only). A block's
// summary set is published whole, by compare-and-swap of
// FragNode::summaries, and never changed once visible, so threads may share
// blocks and run any machines over them at the same time without locks. A
// run reads sets without taking a reference to each: the runs going on
// hold one count together (RunGuard, child_run.cpp), kept as
// util/refcount.h keeps reference counts (plain while the process has one
// thread). A set that a publication replaces goes onto a list of retired
// sets, which the run that brings the count to zero takes and frees, unless
// the count has risen again by then: a run that read a retired set began
// before it was replaced and has ended, and a run that began later cannot
// reach it. The count, the sets and the list are sequentially consistent,
// so that this order is one order for all threads. With one thread a set
// waits only for the end of the run that replaced it; while runs on other
// threads keep the count up, at most 64 MiB of retired sets wait
// (kMaxRetiredBytes), and a run whose summary is missing past that runs
// uncached instead of replacing another set. A block's current set goes
// with the block, whose last reference no run can still hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/fragment.h"

namespace fw::model {

class ChildMachine {
 public:
  static constexpr uint32_t kNoState = UINT32_MAX;
  // Blocks keep summaries only of machines with at most this many states.
  static constexpr std::size_t kMaxCachedStates = 256;
  static constexpr uint64_t kModelKeys = UINT64_MAX - 15;

  // `key` names what the machine computes, for the life of the process: two
  // machines that may step some child differently, or raise other flags,
  // never share a key, even when one is gone before the other is made (so
  // an address will not do). Key 0 caches nothing; keys from kModelKeys on
  // are the model's own machines' (ModelMachineKey). The states are
  // 0 .. states - 1.
  ChildMachine(uint64_t key, std::size_t states) noexcept : key_(key), states_(states) {}
  uint64_t key() const noexcept { return key_; }
  std::size_t states() const noexcept { return states_; }

  // The state after `child` from `state`: below states(), or kNoState. A
  // state outside the machine has no step.
  virtual uint32_t step(uint32_t state, const Node& child) const = 0;
  // What the child raises, whatever the state.
  virtual uint32_t flags(const Node& child) const = 0;
  // Steps over children[0 .. n) from `state`, stopping at a child without a
  // step (kNoState), and ORs the flags of the children stepped over into
  // `flags`. As step and flags child by child; a machine may do it faster.
  virtual uint32_t steps(uint32_t state, const Node* children, std::size_t n, uint32_t& flags) const;

 protected:
  ChildMachine(const ChildMachine&) = default;
  ChildMachine& operator=(const ChildMachine&) = default;
  ~ChildMachine() = default;

 private:
  uint64_t key_;
  std::size_t states_;
};

// The keys of the model's own machines, all of them, one each: a machine
// the model adds takes the next here, so no two share a key. (Content
// automata take theirs below kModelKeys; past UINT64_MAX does not compile.)
enum class ModelMachineKey : uint64_t {
  kMarks = ChildMachine::kModelKeys,  // children_carry_marks
  kNewlines,                          // Fragment::holds_newlines
};

struct ChildRun {
  uint32_t state;  // ChildMachine::kNoState when some child had no step
  uint32_t flags;  // OR-ed over the children (only meaningful when state is not kNoState)
};

// The machine run from `state` over children start .. end-1 of `frag`
// (start <= end <= child_count()); an empty range gives `state` and no flags.
ChildRun run_children(const Fragment& frag, const ChildMachine& m, uint32_t state, std::size_t start,
                      std::size_t end);

// Whether any of children start .. end-1 of `frag` (start <= end <=
// child_count()) carries marks.
bool children_carry_marks(const Fragment& frag, std::size_t start, std::size_t end);

}  // namespace fw::model
