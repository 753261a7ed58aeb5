// The run-time schema's answers to the model's type questions. Every answer
// comes from the store installed in the thread's type context; without one,
// or for an index beyond its tables, the fixed neutral answers apply (size 1,
// leaf, not inline, flags false, every mark allowed, nothing excluded,
// attribute checks pass, no content matches).
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "dynamic/content_match.h"
#include "dynamic/store.h"
#include "dynamic/utf8.h"
#include "json/value.h"
#include "model/marks.h"
#include "model/node.h"
#include "model/schema.h"

namespace fw::model {

using dyn::current_store;
using dyn::DynamicMarkTypeData;
using dyn::DynamicNodeTypeData;
using dyn::DynTypeStore;

namespace {

const DynamicNodeTypeData* node_rec(std::size_t idx) {
  const DynTypeStore* s = current_store();
  return s ? s->node_type(idx) : nullptr;
}

const DynamicMarkTypeData* mark_rec(std::size_t idx) {
  const DynTypeStore* s = current_store();
  return s ? s->mark_type(idx) : nullptr;
}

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

Result<Unit, std::string> check_attrs_helper(const json::Value& declared,
                                             const dyn::AttrValidate& validate,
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

std::size_t text_type_index() {
  const DynTypeStore* s = current_store();
  return s && s->text_type ? *s->text_type : 0;
}

}  // namespace

// ---------------------------------------------------------------- marks

MarkType Mark::type() const {
  const DynTypeStore* s = current_store();
  return MarkType{s ? mark_index_in(*s, *this) : 0};
}

bool MarkType::excludes(MarkType other) const {
  const DynamicMarkTypeData* rec = mark_rec(index);
  return rec && other.index < rec->excludes_type.size() && rec->excludes_type[other.index];
}

bool MarkType::inclusive() const {
  const DynamicMarkTypeData* rec = mark_rec(index);
  return rec ? rec->inclusive : true;
}

Result<Unit, std::string> MarkType::check_attrs(const json::Value& attrs) const {
  const DynamicMarkTypeData* rec = mark_rec(index);
  if (!rec) return Unit{};
  return check_attrs_helper(rec->attr_defaults, rec->attr_validate, attrs, "mark", rec->name);
}

// ---------------------------------------------------------------- nodes

uint64_t Node::element_node_size() const {
  const DynamicNodeTypeData* rec = node_rec(node_type().idx);
  if (!rec || rec->leaf) return 1;
  return content().size() + 2;
}

bool Node::element_is_leaf() const {
  const DynamicNodeTypeData* rec = node_rec(node_type().idx);
  return !rec || rec->leaf;
}

bool Node::element_is_inline() const {
  const DynamicNodeTypeData* rec = node_rec(node_type().idx);
  return rec && rec->inline_;
}

Node Node::text(std::string s) {
  return Node::text_node(Name::text(), NodeType{text_type_index()}, json::Value(), MarkSet(), Text::from(s));
}

Node Node::from(TextNode payload) {
  return Node::text_node(Name::text(), NodeType{text_type_index()}, json::Value(), std::move(payload.marks),
                         std::move(payload.text));
}

std::optional<NodeType> Node::find_linebreak_replacement_type() {
  const DynTypeStore* s = current_store();
  if (!s || !s->linebreak_type) return std::nullopt;
  return NodeType{*s->linebreak_type};
}

// ---------------------------------------------------------------- node types

bool NodeType::known() const { return node_rec(idx) != nullptr; }

ContentMatch NodeType::content_match() const {
  // A type the store does not hold has no automaton. Its start state names an
  // expression past every table, so that each match, fill or wrapping search
  // from it fails instead of running some other type's expression.
  const DynamicNodeTypeData* rec = node_rec(idx);
  return ContentMatch{rec ? rec->content_expr : ContentMatch::kNoExpr, 0};
}

bool NodeType::valid_content(const Fragment& content) const {
  const DynTypeStore* s = current_store();
  if (!s) return false;
  const DynamicNodeTypeData* rec = s->node_type(idx);
  if (!rec) return false;
  const dyn::ContentExpr* expr = s->content_expr(rec->content_expr);
  if (!expr) return false;
  std::size_t state = 0;
  for (const Node& child : content) {
    const DynamicNodeTypeData* crec = s->node_type(child.node_type().idx);
    if (!crec) return false;
    auto next = expr->match_type(state, crec->name);
    if (!next) return false;
    state = *next;
    if (!marks_allowed(*s, *rec, child.marks())) return false;
  }
  const dyn::ContentState* st = expr->state(state);
  return st && st->valid_end;
}

bool NodeType::allow_marks(const MarkSet& marks) const {
  const DynTypeStore* s = current_store();
  if (!s) return true;
  const DynamicNodeTypeData* rec = s->node_type(idx);
  if (!rec) return true;
  return marks_allowed(*s, *rec, marks);
}

bool NodeType::allows_mark_type(MarkType mark_type) const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  if (!rec || !rec->allowed_marks) return true;
  return restricted_allows(*rec, mark_type.index);
}

bool NodeType::compatible_content(NodeType other) const {
  if (idx == other.idx) return true;
  const DynTypeStore* s = current_store();
  if (!s) return false;
  const DynamicNodeTypeData* a = s->node_type(idx);
  const DynamicNodeTypeData* b = s->node_type(other.idx);
  if (!a || !b) return false;
  const dyn::ContentExpr* ea = s->content_expr(a->content_expr);
  const dyn::ContentExpr* eb = s->content_expr(b->content_expr);
  const dyn::ContentState* sa = ea ? ea->state(0) : nullptr;
  const dyn::ContentState* sb = eb ? eb->state(0) : nullptr;
  if (!sa || !sb) return false;
  for (const auto& [name, target] : sa->next)
    if (sb->edge(name)) return true;
  return false;
}

bool NodeType::is_textblock() const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  return rec && rec->textblock;
}
bool NodeType::inline_content() const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  return rec && rec->inline_content;
}
bool NodeType::is_defining() const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  return rec && rec->defining;
}
bool NodeType::is_isolating() const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  return rec && rec->isolating;
}
bool NodeType::is_defining_as_context() const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  return rec && rec->defining_as_context;
}
bool NodeType::is_defining_for_content() const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  return rec && rec->defining_for_content;
}

std::optional<std::string> NodeType::whitespace() const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  if (!rec) return std::nullopt;
  return rec->whitespace;
}

Node NodeType::create_node(std::optional<Fragment> content, std::optional<MarkSet> marks) const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  return Node::element(rec ? rec->shared_name : Name(), *this, rec ? rec->attr_defaults : json::Value(),
                       marks ? std::move(*marks) : MarkSet(),
                       content ? std::move(*content) : Fragment());
}

Node NodeType::create(json::Value attrs, std::optional<Fragment> content,
                      std::optional<MarkSet> marks) const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  json::Value merged = rec ? rec->attr_defaults : json::Value();
  if (attrs.is_object() && attrs.size() > 0) {
    // Declared attributes keep their place and take the given value;
    // undeclared keys follow in the given order (as with_attr one by one).
    json::ObjectBuilder ob;
    ob.reserve(merged.size() + attrs.size());
    for (const json::Member& m : merged.members()) ob.set_key(m.key_value(), m.value());
    for (const json::Member& m : attrs.members()) ob.set_key(m.key_value(), m.value());
    merged = ob.build();
  }
  return Node::element(rec ? rec->shared_name : Name(), *this, std::move(merged),
                       marks ? std::move(*marks) : MarkSet(),
                       content ? std::move(*content) : Fragment());
}

std::string_view NodeType::name() const {
  // A view into the installed store's record: it lives as long as the
  // schema whose context is running, which outlives every use of it (the
  // messages that carry it are built within the call). Nothing is interned,
  // so nothing accumulates per thread.
  const DynamicNodeTypeData* rec = node_rec(idx);
  return rec ? std::string_view(rec->name) : std::string_view();
}

Result<Unit, std::string> NodeType::check_attrs(const json::Value& attrs) const {
  const DynamicNodeTypeData* rec = node_rec(idx);
  if (!rec) return Unit{};
  return check_attrs_helper(rec->attr_defaults, rec->attr_validate, attrs, "node", rec->name);
}

// ---------------------------------------------------------------- content matches

std::optional<ContentMatch> ContentMatch::match_type(NodeType type) const {
  const DynTypeStore* s = current_store();
  if (!s) return std::nullopt;
  const dyn::ContentExpr* e = s->content_expr(expr);
  const DynamicNodeTypeData* rec = s->node_type(type.idx);
  if (!e || !rec) return std::nullopt;
  auto next = e->match_type(state, rec->name);
  if (!next) return std::nullopt;
  return ContentMatch{expr, *next};
}

std::optional<ContentMatch> ContentMatch::match_fragment(const Fragment& frag, std::size_t start,
                                                         std::size_t end) const {
  const DynTypeStore* s = current_store();
  if (!s) return std::nullopt;
  const dyn::ContentExpr* e = s->content_expr(expr);
  if (!e || start > end || end > frag.child_count()) return std::nullopt;
  std::size_t cur = state;
  for (std::size_t i = start; i < end; ++i) {
    const DynamicNodeTypeData* rec = s->node_type(frag.child(i).node_type().idx);
    if (!rec) return std::nullopt;
    auto next = e->match_type(cur, rec->name);
    if (!next) return std::nullopt;
    cur = *next;
  }
  return ContentMatch{expr, cur};
}

bool ContentMatch::valid_end() const {
  const DynTypeStore* s = current_store();
  if (!s) return false;
  const dyn::ContentExpr* e = s->content_expr(expr);
  const dyn::ContentState* st = e ? e->state(state) : nullptr;
  return st && st->valid_end;
}

}  // namespace fw::model

namespace fw::dyn {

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
    return tl_fill_nesting <= fill_limits::kMaxNesting &&
           tl_fill_searches <= fill_limits::kMaxSearches;
  }
};

struct FillSearch {
  const ContentExpr& expr;
  const DynTypeStore& store;
  const model::Fragment& after;
  std::size_t start;
  bool to_end;
  std::vector<std::uint64_t> visited;  // bit per automaton state
  std::vector<std::size_t> types;
  bool too_deep = false;
  std::size_t deep_depth = 0;
  std::size_t deep_state = 0;

  FillSearch(const ContentExpr& e, const DynTypeStore& s, const model::Fragment& a, std::size_t st,
             bool te)
      : expr(e), store(s), after(a), start(st), to_end(te), visited((e.states.size() + 63) / 64, 0) {}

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
    for (std::size_t i = start; cur && i < after.child_count(); ++i)
      cur = expr.match_type(*cur, after.child(i).type_name());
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
FillOutcome fill_from(const ContentExpr& expr, std::size_t state, const DynTypeStore& store,
                      const model::Fragment& after, bool to_end, std::size_t start_index) {
  FillScope scope;
  if (!scope.allowed()) return FillOutcome{};
  FillSearch search(expr, store, after, start_index, to_end);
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
  return fill_from(*expr, state, *s, after, to_end, start_index);
}

Result<std::optional<ParsedContentMatch>, NoStore> to_parsed(DynamicContentMatch m, SchemaRef schema) {
  const DynTypeStore* s = current_store();
  if (!s) return err(NoStore{});
  if (m.expr >= s->content_exprs.size()) return std::optional<ParsedContentMatch>();
  return std::optional<ParsedContentMatch>(ParsedContentMatch{s->content_exprs[m.expr], std::move(schema), m.state});
}

}  // namespace fw::dyn

namespace fw::model {

std::optional<Fragment> ContentMatch::fill_before(const Fragment& after, bool to_end,
                                                  std::size_t start_index) const {
  const DynTypeStore* s = current_store();
  if (!s) return std::nullopt;
  const dyn::ContentExpr* e = s->content_expr(expr);
  if (!e) return std::nullopt;
  dyn::FillOutcome out = dyn::fill_from(*e, state, *s, after, to_end, start_index);
  if (out.kind != dyn::FillOutcome::Kind::Found) return std::nullopt;
  return std::move(out.fragment);
}

std::optional<std::vector<NodeType>> ContentMatch::find_wrapping(NodeType target) const {
  const DynTypeStore* s = current_store();
  if (!s) return std::nullopt;
  auto found = dyn::wrapping_search(*s, s->content_expr(expr), state, target.idx, false);
  if (!found) return std::nullopt;
  std::vector<NodeType> out;
  out.reserve(found->size());
  for (auto i : *found) out.push_back(NodeType{i});
  return out;
}

}  // namespace fw::model
