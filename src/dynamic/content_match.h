// Content-automaton positions for the Python layer: an automaton compiled
// on demand (or taken from a schema), a handle on its schema and a state.
// The model's own position type, DynamicContentMatch (= model::ContentMatch),
// is two indices into the installed store; its operations live in types.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dynamic/content_expr.h"
#include "dynamic/schema.h"
#include "model/node.h"
#include "model/type_context.h"
#include "util/result.h"

namespace fw::dyn {

// The run-time schema's name for the model's content match.
using DynamicContentMatch = model::ContentMatch;

// Limits of the fill-before search.
namespace fill_limits {
// Nodes one search may put in front (levels of the search).
inline constexpr std::size_t kMaxDepth = 50;
// Filling a node in creates it with its own required content, which runs a
// search of its own: nested searches and searches per outermost call are
// bounded, so types that require each other end in "no fill".
inline constexpr std::size_t kMaxNestedSearches = 32;
inline constexpr std::size_t kMaxSearches = 1000;
}  // namespace fill_limits

// The answer of a fill-before search from a parsed match.
struct FillOutcome {
  enum class Kind {
    Found,     // `fragment` holds the nodes to insert (possibly none)
    NotFound,  // no fitting fill
    TooDeep,   // the search needed more than fill_limits::kMaxDepth levels
    NoStore,   // no type context installed
  };
  Kind kind = Kind::NotFound;
  model::Fragment fragment;
  // TooDeep: "fill_before_search recursion too deep: depth={}, state={}, types={}".
  std::string message;
};

struct ParsedContentMatch {
  std::shared_ptr<const ContentExpr> expr;  // immutable, shared between positions
  SchemaRef schema;
  std::size_t state = 0;

  // Compiles `text` against all node-type names and groups of `schema`.
  static Result<ParsedContentMatch, ContentExprError> parse(std::string_view text, SchemaRef schema);

  // The same automaton at another state.
  ParsedContentMatch at(std::size_t new_state) const { return {expr, schema, new_state}; }

  const ContentState* current() const { return expr ? expr->state(state) : nullptr; }
  bool valid_end() const {
    const ContentState* s = current();
    return s && s->valid_end;
  }
  std::size_t edge_count() const {
    const ContentState* s = current();
    return s ? s->next.size() : 0;
  }
  // Edge n of the current state: (name, target), or none.
  const std::pair<std::string, std::uint32_t>* edge(std::size_t n) const {
    const ContentState* s = current();
    return s && n < s->next.size() ? &s->next[n] : nullptr;
  }
  // Follows the edge named `name`.
  std::optional<ParsedContentMatch> match_name(std::string_view name) const {
    if (!expr) return std::nullopt;
    auto t = expr->match_type(state, name);
    if (!t) return std::nullopt;
    return at(*t);
  }

  // First edge whose type exists in the schema and has no required attrs.
  std::optional<std::size_t> default_type() const;
  // Wrapper node-type indices, outermost first; needs no type context.
  std::optional<std::vector<std::size_t>> find_wrapping(std::size_t target) const;
  // Reads node types from the installed store (run it inside with_types).
  FillOutcome fill_before(const model::Fragment& after, bool to_end, std::size_t start_index) const;
};

// A model content-match position turned into a parsed one that no longer
// needs a type context: the installed store's automaton at m.expr, shared.
struct NoStore {};
Result<std::optional<ParsedContentMatch>, NoStore> to_parsed(DynamicContentMatch m, SchemaRef schema);

}  // namespace fw::dyn
