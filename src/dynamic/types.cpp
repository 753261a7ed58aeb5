// The run-time schema's answers to the model's type questions
// (model::TypeContext, implemented by the type store), and the content-match
// searches behind them. For an index beyond the store's tables the fixed
// neutral answers apply (size 1, leaf, not inline, flags false, every mark
// allowed, nothing excluded, attribute checks pass, no content matches); the
// model itself answers the same without a store.
#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_set>

#include "dynamic/content_match.h"
#include "dynamic/store.h"
#include "util/utf8.h"
#include "json/value.h"
#include "model/child_run.h"
#include "model/marks.h"
#include "model/node.h"
#include "model/type_context.h"

namespace fw::dyn {

using model::ContentMatch;
using model::Fragment;
using model::Mark;
using model::MarkSet;
using model::MarkType;
using model::Node;
using model::NodeType;

namespace {

// Whether node type `rec` (with restricted marks) allows mark type `mark`.
// A mark type beyond the table is not allowed.
bool restricted_allows(const DynamicNodeTypeData& rec, std::size_t mark) {
  return mark < rec.allowed_mark_types.size() && rec.allowed_mark_types[mark];
}

// The mark's type index in `store`, as Mark::type finds it.
std::size_t mark_index_in(const DynTypeStore& store, const Mark& m) {
  return store.mark_type_by_name(m.type_name()).value_or(0);
}

// A mark is judged by the first mark type of its name (unknown: type 0);
// without any mark type it is not allowed.
bool marks_allowed(const DynTypeStore& store, const DynamicNodeTypeData& rec, const MarkSet& marks) {
  if (!rec.allowed_marks) return true;
  for (const Mark& m : marks)
    if (!restricted_allows(rec, mark_index_in(store, m))) return false;
  return true;
}

const char* kind_name(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return "boolean";
    case json::Kind::UInt:
    case json::Kind::Int:
    case json::Kind::Double: return "number";
    case json::Kind::String: return "string";
    case json::Kind::Array:
    case json::Kind::Object: return "object";
  }
  return "null";
}

bool validate_lists(std::string_view text, std::string_view kind) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    const std::string_view part = text.substr(start, bar == std::string_view::npos ? text.npos : bar - start);
    if (part == kind) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

Result<Unit, std::string> check_attrs_helper(const json::Value& declared, const AttrValidate& validate,
                                             const json::Value& attrs, std::string_view kind_word,
                                             std::string_view type_name) {
  if (!attrs.is_object()) return Unit{};
  for (const json::Member& m : attrs.members()) {
    if (declared.find(m.key()) == nullptr)
      return err("Unsupported attribute " + std::string(m.key()) + " for " + std::string(kind_word) +
                 " of type " + std::string(type_name));
  }
  for (const auto& [name, text] : validate) {
    const json::Value* v = attrs.find(name);
    const char* kind = v ? kind_name(*v) : "null";
    if (!validate_lists(text, kind))
      return err("Expected value of type " + text + " for attribute " + name + " on type " +
                 std::string(type_name) + ", got " + kind);
  }
  return Unit{};
}

// Automata keys handed out so far: each store takes a fresh range, so a key
// never names two automata, even after a store is freed and another takes
// its place in memory.
std::atomic<uint64_t> g_run_keys{1};

// A content automaton of the store read as a machine over children: by the
// store's name for each child's type index (how content is checked), or by
// each child's own type name (how fill searches read what follows). The
// index reading also flags children whose marks the automaton's own node
// type does not allow.
class ExprMachine final : public model::ChildMachine {
 public:
  ExprMachine(const DynTypeStore& store, std::size_t expr_index, const ContentExpr& expr, bool by_own_name)
      : ChildMachine(key_of(store, expr_index, by_own_name), expr.states.size()),
        store_(store),
        expr_(expr),
        expr_index_(expr_index),
        by_own_name_(by_own_name),
        owner_(owner_of(store, expr_index, by_own_name)) {}
  // An automaton the store does not hold (parsed on demand): never cached.
  explicit ExprMachine(const ContentExpr& expr, const DynTypeStore& store)
      : ChildMachine(0, expr.states.size()),
        store_(store),
        expr_(expr),
        expr_index_(ContentMatch::kNoExpr),
        by_own_name_(true),
        owner_(nullptr) {}

  uint32_t step(uint32_t state, const Node& child) const override {
    const std::optional<std::uint32_t> next = by_own_name_
                                                  ? expr_.match_type(state, child.type_name())
                                                  : store_.step_type(expr_index_, state, child.node_type().idx);
    return next ? *next : kNoState;
  }
  uint32_t flags(const Node& child) const override { return owner_ ? flags_of(child) : 0; }
  uint32_t steps(uint32_t state, const Node* children, std::size_t n, uint32_t& flags) const override {
    const DynTypeStore::StepTable* t = by_own_name_ ? nullptr : table();
    if (!t) return ChildMachine::steps(state, children, n, flags);
    // The table's loop, inline: this is where runs spend their time.
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t type = children[k].node_type().idx;
      if (type >= t->types || state >= t->states) return kNoState;
      state = t->next[state * t->types + type];
      if (state == DynTypeStore::kNoStep) return kNoState;
      if (owner_) flags |= flags_of(children[k]);
    }
    return state;
  }

 private:
  static uint64_t key_of(const DynTypeStore& store, std::size_t expr_index, bool by_own_name) {
    if (store.run_key_base == 0 || expr_index >= store.content_exprs.size()) return 0;
    return store.run_key_base + 2 * expr_index + (by_own_name ? 1 : 0);
  }
  const DynTypeStore::StepTable* table() const {
    return expr_index_ < store_.type_steps.size() && store_.type_steps[expr_index_].states
               ? &store_.type_steps[expr_index_]
               : nullptr;
  }
  uint32_t flags_of(const Node& child) const {
    return !child.marks().empty() && !marks_allowed(store_, *owner_, child.marks()) ? 1 : 0;
  }
  // The node type whose content the automaton checks (each type has one of
  // its own), when its marks are restricted.
  static const DynamicNodeTypeData* owner_of(const DynTypeStore& store, std::size_t expr_index, bool by_own_name) {
    if (by_own_name) return nullptr;
    const DynamicNodeTypeData* rec = store.node_type(expr_index);
    return rec && rec->content_expr == expr_index && rec->allowed_marks ? rec : nullptr;
  }

  const DynTypeStore& store_;
  const ContentExpr& expr_;
  std::size_t expr_index_;
  bool by_own_name_;
  const DynamicNodeTypeData* owner_;
};

// Fragments up to this wide are read child by child, as one block would be.
constexpr std::size_t kNarrow = 64;

}  // namespace

// ---------------------------------------------------------------- tables

void DynTypeStore::finish() {
  node_flags_.clear();
  node_flags_.reserve(node_types.size());
  text_type_ = 0;
  linebreak_type_.reset();
  bool text_found = false;
  for (std::size_t i = 0; i < node_types.size(); ++i) {
    const DynamicNodeTypeData& rec = node_types[i];
    uint16_t f = 0;
    if (rec.leaf) f |= model::kTypeLeaf;
    if (rec.inline_) f |= model::kTypeInline;
    if (rec.textblock) f |= model::kTypeTextblock;
    if (rec.inline_content) f |= model::kTypeInlineContent;
    if (rec.defining) f |= model::kTypeDefining;
    if (rec.isolating) f |= model::kTypeIsolating;
    if (rec.defining_as_context) f |= model::kTypeDefiningAsContext;
    if (rec.defining_for_content) f |= model::kTypeDefiningForContent;
    node_flags_.push_back(f);
    if (!text_found && rec.name == "text") {
      text_type_ = i;
      text_found = true;
    }
    if (!linebreak_type_ && rec.linebreak_replacement) linebreak_type_ = i;
  }
  run_key_base = g_run_keys.fetch_add(2 * content_exprs.size() + 2, std::memory_order_relaxed);
  // Step tables while they stay small: each at most kMaxTable entries, all
  // of them at most kMaxTables.
  constexpr std::size_t kMaxTable = 4096, kMaxTables = 1 << 18;
  type_steps.assign(content_exprs.size(), {});
  const std::size_t types = node_types.size();
  std::size_t used = 0;
  for (std::size_t e = 0; e < content_exprs.size() && types > 0; ++e) {
    const ContentExpr* expr = content_exprs[e].get();
    if (!expr || expr->states.empty()) continue;
    const std::size_t size = expr->states.size() * types;
    if (size > kMaxTable || used + size > kMaxTables) continue;
    used += size;
    type_steps[e].states = expr->states.size();
    type_steps[e].types = types;
    std::vector<uint32_t>& table = type_steps[e].next;
    table.assign(size, kNoStep);
    for (std::size_t st = 0; st < expr->states.size(); ++st)
      for (const auto& [name, target] : expr->states[st].next) {
        // The first edge of a name is the one taken.
        auto t = node_type_by_name(name);
        if (t && table[st * types + *t] == kNoStep) table[st * types + *t] = target;
      }
  }
}

// ---------------------------------------------------------------- marks

MarkType DynTypeStore::mark_type_of(std::string_view name) const {
  return MarkType{mark_type_by_name(name).value_or(0)};
}

bool DynTypeStore::mark_excludes(MarkType mark, MarkType other) const {
  const DynamicMarkTypeData* rec = mark_type(mark.idx);
  return rec && other.idx < rec->excludes_type.size() && rec->excludes_type[other.idx];
}

bool DynTypeStore::mark_inclusive(MarkType mark) const {
  const DynamicMarkTypeData* rec = mark_type(mark.idx);
  return rec ? rec->inclusive : true;
}

Result<Unit, std::string> DynTypeStore::check_mark_attrs(MarkType mark, const json::Value& attrs) const {
  const DynamicMarkTypeData* rec = mark_type(mark.idx);
  if (!rec) return Unit{};
  return check_attrs_helper(rec->attr_defaults, rec->attr_validate, attrs, "mark", rec->name);
}

// ---------------------------------------------------------------- node types

const model::Name* DynTypeStore::node_type_name(NodeType type) const {
  // The shared name holds the record's name; views of it live as long as
  // the schema whose context is running, which outlives every use of them
  // (the messages that carry one are built within the call).
  const DynamicNodeTypeData* rec = node_type(type.idx);
  return rec ? &rec->shared_name : nullptr;
}

const json::Value* DynTypeStore::node_attr_defaults(NodeType type) const {
  const DynamicNodeTypeData* rec = node_type(type.idx);
  return rec ? &rec->attr_defaults : nullptr;
}

std::optional<std::string> DynTypeStore::node_whitespace(NodeType type) const {
  const DynamicNodeTypeData* rec = node_type(type.idx);
  if (!rec) return std::nullopt;
  return rec->whitespace;
}

Result<Unit, std::string> DynTypeStore::check_node_attrs(NodeType type, const json::Value& attrs) const {
  const DynamicNodeTypeData* rec = node_type(type.idx);
  if (!rec) return Unit{};
  return check_attrs_helper(rec->attr_defaults, rec->attr_validate, attrs, "node", rec->name);
}

bool DynTypeStore::allows_mark_type(NodeType type, MarkType mark) const {
  const DynamicNodeTypeData* rec = node_type(type.idx);
  if (!rec || !rec->allowed_marks) return true;
  return restricted_allows(*rec, mark.idx);
}

bool DynTypeStore::allows_all_marks(NodeType type) const {
  const DynamicNodeTypeData* rec = node_type(type.idx);
  return !rec || !rec->allowed_marks;
}

bool DynTypeStore::allow_marks(NodeType type, const MarkSet& marks) const {
  const DynamicNodeTypeData* rec = node_type(type.idx);
  if (!rec) return true;
  return marks_allowed(*this, *rec, marks);
}

bool DynTypeStore::valid_content(NodeType type, const Fragment& content) const {
  const DynamicNodeTypeData* rec = node_type(type.idx);
  if (!rec) return false;
  const ContentExpr* expr = content_expr(rec->content_expr);
  if (!expr) return false;
  std::size_t state = 0;
  if (content.child_count() > kNarrow && rec->content_expr == type.idx) {
    const model::ChildRun run =
        model::run_children(content, ExprMachine(*this, type.idx, *expr, false), 0, 0, content.child_count());
    if (run.state == model::ChildMachine::kNoState || run.flags != 0) return false;
    state = run.state;
  } else {
    for (const Node& child : content) {
      auto next = step_type(rec->content_expr, state, child.node_type().idx);
      if (!next) return false;
      state = *next;
      if (!marks_allowed(*this, *rec, child.marks())) return false;
    }
  }
  const ContentState* st = expr->state(state);
  return st && st->valid_end;
}

bool DynTypeStore::compatible_content(NodeType type, NodeType other) const {
  if (type.idx == other.idx) return true;
  const DynamicNodeTypeData* a = node_type(type.idx);
  const DynamicNodeTypeData* b = node_type(other.idx);
  if (!a || !b) return false;
  const ContentExpr* ea = content_expr(a->content_expr);
  const ContentExpr* eb = content_expr(b->content_expr);
  const ContentState* sa = ea ? ea->state(0) : nullptr;
  const ContentState* sb = eb ? eb->state(0) : nullptr;
  if (!sa || !sb) return false;
  for (const auto& [name, target] : sa->next)
    if (sb->edge(name)) return true;
  return false;
}

ContentMatch DynTypeStore::content_match(NodeType type) const {
  // A type the store does not hold has no automaton. Its start state names an
  // expression past every table, so that each match, fill or wrapping search
  // from it fails instead of running some other type's expression.
  const DynamicNodeTypeData* rec = node_type(type.idx);
  return ContentMatch{rec ? rec->content_expr : ContentMatch::kNoExpr, 0};
}

// ---------------------------------------------------------------- content matches

std::optional<ContentMatch> DynTypeStore::match_type(ContentMatch m, NodeType type) const {
  auto next = step_type(m.expr, m.state, type.idx);
  if (!next) return std::nullopt;
  return ContentMatch{m.expr, *next};
}

std::optional<ContentMatch> DynTypeStore::match_fragment(ContentMatch m, const Fragment& frag, std::size_t start,
                                                         std::size_t end) const {
  const ContentExpr* e = content_expr(m.expr);
  if (!e || start > end || end > frag.child_count()) return std::nullopt;
  if (end - start > kNarrow) {
    if (m.state >= e->states.size()) return std::nullopt;
    const model::ChildRun run = model::run_children(frag, ExprMachine(*this, m.expr, *e, false),
                                                    static_cast<uint32_t>(m.state), start, end);
    if (run.state == model::ChildMachine::kNoState) return std::nullopt;
    return ContentMatch{m.expr, run.state};
  }
  std::size_t cur = m.state;
  for (std::size_t i = start; i < end; ++i) {
    auto next = step_type(m.expr, cur, frag.child(i).node_type().idx);
    if (!next) return std::nullopt;
    cur = *next;
  }
  return ContentMatch{m.expr, cur};
}

bool DynTypeStore::valid_end(ContentMatch m) const {
  const ContentExpr* e = content_expr(m.expr);
  const ContentState* st = e ? e->state(m.state) : nullptr;
  return st && st->valid_end;
}


namespace {

// Nesting and count of fill-before searches on this thread, so that filling
// in nodes whose required content requires each other stays bounded.
constinit thread_local std::size_t tl_fill_nesting = 0;
constinit thread_local std::size_t tl_fill_searches = 0;

class FillScope {
 public:
  FillScope() noexcept {
    if (tl_fill_nesting == 0) tl_fill_searches = 0;
    ++tl_fill_nesting;
    ++tl_fill_searches;
  }
  ~FillScope() { --tl_fill_nesting; }
  FillScope(const FillScope&) = delete;
  FillScope& operator=(const FillScope&) = delete;
  bool allowed() const noexcept {
    return tl_fill_nesting <= fill_limits::kMaxNestedSearches &&
           tl_fill_searches <= fill_limits::kMaxSearches;
  }
};

struct FillSearch {
  const ContentExpr& expr;
  const DynTypeStore& store;
  // Reads what follows: `expr` by each child's own type name.
  const ExprMachine& rest;
  const model::Fragment& after;
  std::size_t start;
  bool to_end;
  std::vector<std::uint64_t> visited;  // bit per automaton state
  std::vector<std::size_t> types;
  bool too_deep = false;
  std::size_t deep_depth = 0;
  std::size_t deep_state = 0;

  FillSearch(const ContentExpr& e, const DynTypeStore& s, const ExprMachine& r, const model::Fragment& a,
             std::size_t st, bool te)
      : expr(e), store(s), rest(r), after(a), start(st), to_end(te), visited((e.states.size() + 63) / 64, 0) {}

  bool seen(std::size_t st) const {
    return st < expr.states.size() && (visited[st / 64] >> (st % 64)) & 1;
  }
  void mark(std::size_t st) {
    if (st < expr.states.size()) visited[st / 64] |= std::uint64_t{1} << (st % 64);
  }

  std::optional<std::vector<model::Node>> run(std::size_t state, std::size_t depth) {
    if (depth > fill_limits::kMaxDepth) {
      too_deep = true;
      deep_depth = depth;
      deep_state = state;
      return std::nullopt;
    }
    // Does the rest of `after` fit from here?
    std::optional<std::size_t> cur = state;
    const std::size_t count = after.child_count();
    if (start < count && count - start > kNarrow) {
      const model::ChildRun run =
          state < expr.states.size()
              ? model::run_children(after, rest, static_cast<uint32_t>(state), start, count)
              : model::ChildRun{model::ChildMachine::kNoState, 0};
      cur.reset();
      if (run.state != model::ChildMachine::kNoState) cur = run.state;
    } else {
      for (std::size_t i = start; cur && i < count; ++i) cur = expr.match_type(*cur, after.child(i).type_name());
    }
    if (cur) {
      const ContentState* end = expr.state(*cur);
      if (!to_end || (end && end->valid_end)) {
        std::vector<model::Node> nodes;
        nodes.reserve(types.size());
        for (std::size_t t : types) {
          auto node = model::NodeType{t}.create_and_fill(store.node_types[t].attr_defaults,
                                                         std::nullopt, std::nullopt);
          if (!node) return std::nullopt;
          nodes.push_back(std::move(*node));
        }
        return nodes;
      }
    }
    const ContentState* st = expr.state(state);
    if (!st) return std::nullopt;
    for (const auto& [name, target] : st->next) {
      auto t = store.node_type_by_name(name);
      if (!t) return std::nullopt;
      if (name == "text" || store.node_types[*t].has_required_attrs || seen(target)) continue;
      mark(target);
      types.push_back(*t);
      auto found = run(target, depth + 1);
      if (found) return found;
      if (too_deep) return std::nullopt;
      types.pop_back();
    }
    return std::nullopt;
  }

  std::string deep_message() const {
    std::string out = "fill_before_search recursion too deep: depth=" + std::to_string(deep_depth) +
                      ", state=" + std::to_string(deep_state) + ", types=[";
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (i) out += ", ";
      utf8::append_debug_quoted(out, store.node_types[types[i]].name);
    }
    out.push_back(']');
    return out;
  }
};

// The breadth-first search for wrapper types. `skip_unknown`: an edge whose
// name is no node type is skipped (parsed matches) instead of ending the
// search (store matches).
std::optional<std::vector<std::size_t>> wrapping_search(const DynTypeStore& store,
                                                        const ContentExpr* start_expr,
                                                        std::size_t start_state, std::size_t target,
                                                        bool skip_unknown) {
  const DynamicNodeTypeData* trec = store.node_type(target);
  if (!start_expr || !trec) return std::nullopt;
  const std::string_view tname = trec->name;
  if (start_expr->match_type(start_state, tname)) return std::vector<std::size_t>{};

  struct Entry {
    std::size_t type;  // npos for the first entry
    std::size_t link;  // npos for the first entry
    const ContentExpr* expr;
    std::size_t state;
  };
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::vector<Entry> queue{{npos, npos, start_expr, start_state}};
  std::unordered_set<std::string_view> seen;
  for (std::size_t cursor = 0; cursor < queue.size(); ++cursor) {
    const Entry e = queue[cursor];
    const ContentState* st = e.expr->state(e.state);
    if (!st) continue;
    if (st->edge(tname)) {
      std::vector<std::size_t> out;
      for (std::size_t i = cursor; queue[i].type != npos; i = queue[i].link) out.push_back(queue[i].type);
      std::reverse(out.begin(), out.end());
      return out;
    }
    for (const auto& [name, next] : st->next) {
      auto t = store.node_type_by_name(name);
      if (!t) {
        if (skip_unknown) continue;
        return std::nullopt;
      }
      const DynamicNodeTypeData& rec = store.node_types[*t];
      if (rec.atom || rec.has_required_attrs) continue;
      if (!seen.insert(std::string_view(rec.name)).second) continue;
      const ContentState* ns = e.expr->state(next);
      if (cursor == 0 || (ns && ns->valid_end)) {
        const ContentExpr* wexpr = store.content_expr(rec.content_expr);
        if (!wexpr) return std::nullopt;
        queue.push_back(Entry{*t, cursor, wexpr, 0});
      }
    }
  }
  return std::nullopt;
}

// A fill-before search from (expr, state) with node types from `store`.
FillOutcome fill_from(const ContentExpr& expr, const ExprMachine& rest, std::size_t state,
                      const DynTypeStore& store, const model::Fragment& after, bool to_end,
                      std::size_t start_index) {
  FillScope scope;
  if (!scope.allowed()) return FillOutcome{};
  FillSearch search(expr, store, rest, after, start_index, to_end);
  search.mark(state);
  auto found = search.run(state, 0);
  if (found) return FillOutcome{FillOutcome::Kind::Found, model::Fragment::from(std::move(*found)), {}};
  if (search.too_deep) return FillOutcome{FillOutcome::Kind::TooDeep, {}, search.deep_message()};
  return FillOutcome{};
}

}  // namespace

Result<ParsedContentMatch, ContentExprError> ParsedContentMatch::parse(std::string_view text,
                                                                      SchemaRef schema) {
  FW_TRY(ContentExpr e, content_expr::parse_content_expr(text, schema->expr_groups(), schema->node_names()));
  return ParsedContentMatch{std::make_shared<const ContentExpr>(std::move(e)), std::move(schema), 0};
}

std::optional<std::size_t> ParsedContentMatch::default_type() const {
  const ContentState* st = current();
  if (!st) return std::nullopt;
  for (const auto& [name, target] : st->next) {
    auto t = schema->node_type_index(name);
    if (!t) continue;
    if (schema->node_types()[*t].has_required_attrs) continue;
    return *t;
  }
  return std::nullopt;
}

std::optional<std::vector<std::size_t>> ParsedContentMatch::find_wrapping(std::size_t target) const {
  return wrapping_search(schema->store(), expr.get(), state, target, true);
}

FillOutcome ParsedContentMatch::fill_before(const model::Fragment& after, bool to_end,
                                            std::size_t start_index) const {
  const DynTypeStore* s = current_store();
  if (!s) return FillOutcome{FillOutcome::Kind::NoStore, {}, {}};
  if (!expr) return FillOutcome{};
  return fill_from(*expr, ExprMachine(*expr, *s), state, *s, after, to_end, start_index);
}

Result<std::optional<ParsedContentMatch>, NoStore> to_parsed(DynamicContentMatch m, SchemaRef schema) {
  const DynTypeStore* s = current_store();
  if (!s) return err(NoStore{});
  if (m.expr >= s->content_exprs.size()) return std::optional<ParsedContentMatch>();
  return std::optional<ParsedContentMatch>(ParsedContentMatch{s->content_exprs[m.expr], std::move(schema), m.state});
}


std::optional<model::Fragment> DynTypeStore::fill_before(model::ContentMatch m, const model::Fragment& after,
                                                         bool to_end, std::size_t start_index) const {
  const ContentExpr* e = content_expr(m.expr);
  if (!e) return std::nullopt;
  FillOutcome out = fill_from(*e, ExprMachine(*this, m.expr, *e, true), m.state, *this, after, to_end, start_index);
  if (out.kind != FillOutcome::Kind::Found) return std::nullopt;
  return std::move(out.fragment);
}

std::optional<std::vector<model::NodeType>> DynTypeStore::find_wrapping(model::ContentMatch m,
                                                                        model::NodeType target) const {
  auto found = wrapping_search(*this, content_expr(m.expr), m.state, target.idx, false);
  if (!found) return std::nullopt;
  std::vector<model::NodeType> out;
  out.reserve(found->size());
  for (auto i : *found) out.push_back(model::NodeType{i});
  return out;
}

}  // namespace fw::dyn
