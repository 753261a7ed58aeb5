// The type store (a schema's read-only type tables) and the per-thread type
// context that lends one store to the model code.
//
// Document values carry bare type indices and names; every question about
// types is answered from the store installed in the calling thread's slot.
// Outside a type context, and for an index beyond the installed tables,
// lookups answer fixed neutral values (see types.cpp); nothing indexes a
// table without checking. The slot itself is the model's (model/type_context.h):
// the guards below fill it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dynamic/content_expr.h"
#include "json/value.h"
#include "model/name.h"
#include "model/type_context.h"
#include "util/result.h"

namespace fw::dyn {

// Attribute validate texts, in declaration order: (attribute name, text).
using AttrValidate = std::vector<std::pair<std::string, std::string>>;

struct DynamicNodeTypeData {
  std::string name;
  // The same name as shared by the nodes made or read with this type.
  model::Name shared_name;
  std::vector<std::string> groups;
  // Every declared attribute with its default (null when it has none), as a
  // JSON object in declaration order.
  json::Value attr_defaults;
  AttrValidate attr_validate;
  // Absent: every mark allowed. Present: mark and mark-group names as written.
  std::optional<std::vector<std::string>> allowed_marks;
  std::optional<std::string> whitespace;
  std::size_t content_expr = 0;
  bool inline_ = false;
  bool atom = false;
  bool isolating = false;
  bool defining = false;
  bool defining_as_context = false;
  bool defining_for_content = false;
  bool has_required_attrs = false;
  bool textblock = false;
  bool inline_content = false;
  bool linebreak_replacement = false;

  // Derived at build time so that lookups are an index, not a search:
  // the content automaton's start state has no edges (a leaf type),
  bool leaf = true;
  // and, when marks are restricted, which mark-type indices are allowed.
  std::vector<bool> allowed_mark_types;
};

struct DynamicMarkTypeData {
  std::string name;
  model::Name shared_name;  // shared by the marks made or read with this type
  json::Value attr_defaults;  // object in declaration order
  AttrValidate attr_validate;
  std::vector<std::string> exclude_names;
  std::vector<std::size_t> excluded;  // each index once, in order of first mention
  std::vector<std::string> groups;
  bool inclusive = true;

  std::vector<bool> excludes_type;  // excluded as a lookup table
};

// The model's type context (model/type_context.h) for one schema: the tables, and
// the answers to the model's type questions (types.cpp). The only
// implementation of model::TypeContext, so the thread's slot always holds
// one of these or nothing.
struct DynTypeStore final : model::TypeContext {
  std::vector<DynamicNodeTypeData> node_types;
  std::vector<DynamicMarkTypeData> mark_types;
  // One automaton per node type. Immutable and shared, so that content-match
  // objects handed to Python can keep one without copying it.
  std::vector<std::shared_ptr<const ContentExpr>> content_exprs;

  // Name -> index (names are unique, so this is the first match).
  std::unordered_map<std::string, std::size_t, StringHash, StringEq> node_index;
  std::unordered_map<std::string, std::size_t, StringHash, StringEq> mark_index;
  // Keys of this store's automata as machines over fragment children
  // (model/child_run.h), unique in the process; set by finish().
  uint64_t run_key_base = 0;
  // The small automata's steps by child type, so that matching a child is
  // one look-up rather than a search of the state's edges by name: by
  // automaton, next[state * types + type] (kNoStep: no edge), or nothing
  // (states 0) for an automaton left to the search. Set by finish().
  static constexpr uint32_t kNoStep = UINT32_MAX;
  struct StepTable {
    std::size_t states = 0;
    std::size_t types = 0;
    std::vector<uint32_t> next;
  };
  std::vector<StepTable> type_steps;

  DynTypeStore() = default;
  // Derives the model's plain tables (node flags, the text and line-break
  // types) once the type records are complete.
  void finish();

  const DynamicNodeTypeData* node_type(std::size_t i) const {
    return i < node_types.size() ? &node_types[i] : nullptr;
  }
  const DynamicMarkTypeData* mark_type(std::size_t i) const {
    return i < mark_types.size() ? &mark_types[i] : nullptr;
  }
  const ContentExpr* content_expr(std::size_t i) const {
    return i < content_exprs.size() ? content_exprs[i].get() : nullptr;
  }
  // Nodes of type `i` are atoms: declared so, or of a leaf type whose empty
  // content is complete. False for a type outside the tables.
  bool is_atom(std::size_t i) const {
    const DynamicNodeTypeData* rec = node_type(i);
    if (!rec) return false;
    if (rec->atom) return true;
    const ContentExpr* e = content_expr(rec->content_expr);
    const ContentState* start = e ? e->state(0) : nullptr;
    return start && start->valid_end && start->next.empty();
  }
  // The state automaton `expr` reaches from `state` with a child of node
  // type `type` (as the edge of the type's name); none for a missing edge,
  // or an automaton, state or type outside the tables.
  std::optional<uint32_t> step_type(std::size_t expr, std::size_t state, std::size_t type) const {
    if (expr < type_steps.size() && type_steps[expr].states) {
      const StepTable& t = type_steps[expr];
      if (type >= t.types || state >= t.states) return std::nullopt;
      const uint32_t next = t.next[state * t.types + type];
      if (next == kNoStep) return std::nullopt;
      return next;
    }
    const ContentExpr* e = content_expr(expr);
    const DynamicNodeTypeData* rec = node_type(type);
    if (!e || !rec) return std::nullopt;
    return e->match_type(state, rec->name);
  }
  std::optional<std::size_t> node_type_by_name(std::string_view name) const {
    auto it = node_index.find(name);
    if (it == node_index.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::size_t> mark_type_by_name(std::string_view name) const {
    auto it = mark_index.find(name);
    if (it == mark_index.end()) return std::nullopt;
    return it->second;
  }

  // ---- model::TypeContext ----
  model::MarkType mark_type_of(std::string_view name) const override;
  bool mark_excludes(model::MarkType mark, model::MarkType other) const override;
  bool mark_inclusive(model::MarkType mark) const override;
  Result<Unit, std::string> check_mark_attrs(model::MarkType mark, const json::Value& attrs) const override;
  const model::Name* node_type_name(model::NodeType type) const override;
  const json::Value* node_attr_defaults(model::NodeType type) const override;
  std::optional<std::string> node_whitespace(model::NodeType type) const override;
  Result<Unit, std::string> check_node_attrs(model::NodeType type, const json::Value& attrs) const override;
  bool allows_mark_type(model::NodeType type, model::MarkType mark) const override;
  bool allows_all_marks(model::NodeType type) const override;
  bool allow_marks(model::NodeType type, const model::MarkSet& marks) const override;
  bool valid_content(model::NodeType type, const model::Fragment& content) const override;
  bool compatible_content(model::NodeType type, model::NodeType other) const override;
  model::ContentMatch content_match(model::NodeType type) const override;
  std::optional<model::ContentMatch> match_type(model::ContentMatch m, model::NodeType type) const override;
  std::optional<model::ContentMatch> match_fragment(model::ContentMatch m, const model::Fragment& frag,
                                                    std::size_t start, std::size_t end) const override;
  bool valid_end(model::ContentMatch m) const override;
  std::optional<model::Fragment> fill_before(model::ContentMatch m, const model::Fragment& after, bool to_end,
                                             std::size_t start_index) const override;
  std::optional<std::vector<model::NodeType>> find_wrapping(model::ContentMatch m,
                                                            model::NodeType target) const override;
};

// ---------------------------------------------------------------- type context

// The store installed on the calling thread, or nullptr.
inline const DynTypeStore* current_store() noexcept {
  return static_cast<const DynTypeStore*>(model::current_types());
}

// Installs `store` when the slot is empty and empties it again on every way
// out (normal return, error value, exception). When the slot is already
// filled, by any store, it changes nothing: the outermost guard owns the slot.
class TypeContextGuard {
 public:
  explicit TypeContextGuard(const DynTypeStore* store) noexcept
      : installed_(model::current_types() == nullptr) {
    if (installed_) model::exchange_types(store);
  }
  ~TypeContextGuard() {
    if (installed_) model::exchange_types(nullptr);
  }
  TypeContextGuard(const TypeContextGuard&) = delete;
  TypeContextGuard& operator=(const TypeContextGuard&) = delete;
  bool installed() const noexcept { return installed_; }

 private:
  bool installed_;
};

// Installs `store` unconditionally for a scope and puts back whatever the
// slot held before (a store or nothing) on every way out. For callers that
// must run under their own schema even when called from inside another
// schema's context (the Editor).
class StoreSwap {
 public:
  explicit StoreSwap(const DynTypeStore* store) noexcept : previous_(model::exchange_types(store)) {}
  ~StoreSwap() { model::exchange_types(previous_); }
  StoreSwap(const StoreSwap&) = delete;
  StoreSwap& operator=(const StoreSwap&) = delete;

 private:
  const model::TypeContext* previous_;
};

}  // namespace fw::dyn
