// Content expressions: a small regular language over node-type names and
// group names, compiled into a deterministic automaton whose edges are
// labelled with node-type names. The edge order of every state is part of
// the observable behaviour (first edge wins in content matching, searches
// walk edges in order), so the construction below is followed exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/result.h"

namespace fw::dyn {

// Hash/equality that let unordered containers keyed by std::string be
// searched with a std::string_view without building a string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};
struct StringEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Group name -> member node-type names in member order (duplicates kept).
using GroupTable =
    std::unordered_map<std::string, std::vector<std::string>, StringHash, StringEq>;
// All node-type names of a schema.
using NameSet = std::unordered_set<std::string, StringHash, StringEq>;

struct ContentExprError {
  enum class Kind {
    UnexpectedChar, UnknownRef, MismatchedParens, EmptyExpr, InvalidOperator, RepeatPastCap,
    NestingPastCap, PastCap
  };
  // The construction limit a well-formed expression ran into (content_limits);
  // the Schema ones are the allowance shared by a schema's expressions.
  enum class Cap { NfaStates, NfaEdges, DfaStates, StoredRuns, DfaWork, SchemaDfaStates, SchemaDfaWork };
  Kind kind;
  char32_t ch = 0;   // UnexpectedChar
  std::string name;  // UnknownRef
  Cap cap = Cap::NfaStates;  // PastCap

  static ContentExprError unexpected_char(char32_t c) { return {Kind::UnexpectedChar, c, {}}; }
  static ContentExprError unknown_ref(std::string n) {
    return {Kind::UnknownRef, 0, std::move(n)};
  }
  static ContentExprError simple(Kind k) { return {k, 0, {}}; }
  static ContentExprError past_cap(Cap c) { return {Kind::PastCap, 0, {}, c}; }

  std::string message() const;  // display text
  friend bool operator==(const ContentExprError&, const ContentExprError&) = default;
};

struct ContentState {
  // Insertion-ordered edges: node-type name -> target state.
  std::vector<std::pair<std::string, std::uint32_t>> next;
  bool valid_end = false;

  // Target of the edge labelled `name`, if any.
  std::optional<std::uint32_t> edge(std::string_view name) const {
    for (const auto& [label, target] : next)
      if (label == name) return target;
    return std::nullopt;
  }
  friend bool operator==(const ContentState&, const ContentState&) = default;
};

struct ContentExpr {
  std::vector<ContentState> states;

  // One accepting state without edges: "no content".
  static ContentExpr empty();

  // Target of the edge `name` out of `state`; none for a state outside the
  // automaton or a missing edge.
  std::optional<std::uint32_t> match_type(std::size_t state, std::string_view name) const {
    if (state >= states.size()) return std::nullopt;
    return states[state].edge(name);
  }
  const ContentState* state(std::size_t i) const {
    return i < states.size() ? &states[i] : nullptr;
  }
  friend bool operator==(const ContentExpr&, const ContentExpr&) = default;
};

// Limits that keep hostile expressions from exhausting memory, stack or time.
// Far beyond any real schema.
namespace content_limits {
inline constexpr std::uint64_t kMaxRepeat = 10000;       // counts in {n,m}
inline constexpr std::size_t kMaxParenDepth = 128;        // nested "(" levels
inline constexpr std::size_t kMaxNfaStates = 100000;      // states created while building
inline constexpr std::size_t kMaxNfaEdges = 4000000;      // edges created while building
inline constexpr std::size_t kMaxDfaStates = 50000;       // states of the result
// Work units of the conversion to the deterministic automaton: NFA states,
// edges and epsilon moves visited, set elements ordered and stored, edges
// of the result. One unit costs one to two nanoseconds in a release build,
// so a failing compilation gives up within about 0.2 s.
inline constexpr std::uint64_t kMaxDfaWork = 120000000;
// Run-length entries of the stored NFA state sets: bounds their memory
// where the sets are scattered rather than intervals.
inline constexpr std::uint64_t kMaxStoredRuns = kMaxDfaWork / 8;
// Shared by all expressions of one schema, so that many large expressions
// cannot add up to an unbounded build.
inline constexpr std::size_t kMaxSchemaDfaStates = 200000;
inline constexpr std::uint64_t kMaxSchemaDfaWork = 150000000;
}  // namespace content_limits

// What is left of a schema's compilation allowance; each compiled
// expression uses up its states and work.
struct ContentBudget {
  std::size_t states = content_limits::kMaxSchemaDfaStates;
  std::uint64_t work = content_limits::kMaxSchemaDfaWork;
};

namespace content_expr {

// Compiles one expression against the schema's node-type names and groups.
// A node-type name wins over a group of the same name. A repeat count past
// kMaxRepeat fails with RepeatPastCap; past another limit of content_limits
// compilation fails with PastCap naming that limit, or the schema's when
// what `budget` has left is the smaller; parentheses nested deeper than
// kMaxParenDepth fail with NestingPastCap. InvalidOperator is for malformed
// input only.
Result<ContentExpr, ContentExprError> parse_content_expr(std::string_view text,
                                                          const GroupTable& groups,
                                                          const NameSet& node_types,
                                                          ContentBudget* budget = nullptr);

}  // namespace content_expr

}  // namespace fw::dyn
