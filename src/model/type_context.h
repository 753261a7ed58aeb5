// The model's one window onto node and mark types.
//
// Document values carry bare type indices (NodeType, MarkType) and type
// names; what an index means is asked of the TypeContext installed on the
// calling thread. The model defines that interface and the per-thread slot
// here; the run-time schema (src/dynamic) implements it with its type store
// and installs the store around each call (DynamicSchema::with_types). The
// model never includes anything from the layers above it.
//
// Outside a type context, and for an index beyond the installed tables,
// every answer is a fixed neutral value (element size 1, leaf, not inline,
// flags false, every mark allowed, nothing excluded, marks inclusive,
// attribute checks pass, no content matches); none of these operations
// fails.
//
// Cost: the questions asked for every node of a tree walk (element size,
// leaf, inline, the structure flags) are plain data read inline from the
// installed context; the others are one virtual call, made inline from the
// caller, where the schema's code does the real work (automata, name
// lookups, attribute checks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "util/result.h"

namespace fw::model {

class Node;
class Fragment;
class Mark;
class MarkSet;
class Name;
struct ContentMatch;
class TypeContext;

// The type context installed on the calling thread, or nullptr.
inline const TypeContext* current_types() noexcept;

// Flags of a node type (TypeContext::node_flags).
enum NodeTypeFlag : uint16_t {
  kTypeLeaf = 1 << 0,  // no content allowed: an element of it has size 1
  kTypeInline = 1 << 1,
  kTypeTextblock = 1 << 2,
  kTypeInlineContent = 1 << 3,
  kTypeDefining = 1 << 4,
  kTypeIsolating = 1 << 5,
  kTypeDefiningAsContext = 1 << 6,
  kTypeDefiningForContent = 1 << 7,
};
// The flags of a type no context holds: a leaf, nothing else.
inline constexpr uint16_t kUnknownTypeFlags = kTypeLeaf;

// A mark type: an index into the context's mark types, which is also its
// rank in mark sets (lower ranks first).
struct MarkType {
  std::size_t idx = 0;

  std::size_t rank() const { return idx; }

  // Whether a mark of this type and one of `other` may not share a set.
  bool excludes(MarkType other) const;
  bool inclusive() const;
  // Ok, or the attribute check's message.
  Result<Unit, std::string> check_attrs(const json::Value& attrs) const;

  friend bool operator==(MarkType a, MarkType b) { return a.idx == b.idx; }
};

// A node type: an index into the context's node types.
struct NodeType {
  std::size_t idx = 0;

  // The debug form shown in replace errors, "DynamicNodeType { idx: 3 }".
  std::string debug() const { return "DynamicNodeType { idx: " + std::to_string(idx) + " }"; }

  // The type's flags (kUnknownTypeFlags for a type no context holds).
  uint16_t flags() const noexcept;
  // Whether the installed context holds this type (false without one).
  bool known() const;
  // The start state of the type's content automaton; for a type the context
  // does not hold, a state from which nothing matches.
  ContentMatch content_match() const;
  bool valid_content(const Fragment& content) const;
  bool allow_marks(const MarkSet& marks) const;
  bool allows_mark_type(MarkType mark_type) const;
  // Whether the type allows every mark (its children's marks need no check).
  bool allows_all_marks() const;
  // Asked of the type to be joined, with the type it joins onto.
  bool compatible_content(NodeType other) const;
  bool is_textblock() const { return flags() & kTypeTextblock; }
  bool inline_content() const { return flags() & kTypeInlineContent; }
  bool is_defining() const { return flags() & kTypeDefining; }
  bool is_isolating() const { return flags() & kTypeIsolating; }
  bool is_defining_as_context() const { return flags() & kTypeDefiningAsContext; }
  bool is_defining_for_content() const { return flags() & kTypeDefiningForContent; }
  std::optional<std::string> whitespace() const;
  // A node with the type's default attributes.
  Node create_node(std::optional<Fragment> content, std::optional<MarkSet> marks) const;
  // The defaults overridden by `attrs` (an object; anything else is ignored).
  Node create(json::Value attrs, std::optional<Fragment> content, std::optional<MarkSet> marks) const;
  // Valid as long as the installed context (every use is within the call).
  std::string_view name() const;
  Result<Unit, std::string> check_attrs(const json::Value& attrs) const;
  // A node of this type with its required content filled in, or none.
  std::optional<Node> create_and_fill(json::Value attrs, std::optional<Fragment> content,
                                      std::optional<MarkSet> marks) const;

  friend bool operator==(NodeType a, NodeType b) { return a.idx == b.idx; }
};

// A state of a type's content automaton.
struct ContentMatch {
  // The expression index of the states of types the context does not hold.
  static constexpr std::size_t kNoExpr = static_cast<std::size_t>(-1);

  std::size_t expr = 0;
  std::size_t state = 0;

  std::optional<ContentMatch> match_type(NodeType type) const;
  // After children start .. end-1 of `frag`; an empty range gives *this.
  std::optional<ContentMatch> match_fragment(const Fragment& frag, std::size_t start, std::size_t end) const;
  // After all children of `frag`.
  std::optional<ContentMatch> match_fragment(const Fragment& frag) const;
  // Nodes to put before `after` (from child start_index on) so that it fits,
  // reaching a valid end too when to_end is set.
  std::optional<Fragment> fill_before(const Fragment& after, bool to_end, std::size_t start_index) const;
  // Wrapper types, outermost first (empty: fits directly), or none.
  std::optional<std::vector<NodeType>> find_wrapping(NodeType target) const;
  bool valid_end() const;

  friend bool operator==(const ContentMatch& a, const ContentMatch& b) {
    return a.expr == b.expr && a.state == b.state;
  }
};

// What a schema tells the model about its types. Implemented by the
// run-time schema's type store (src/dynamic/store.h), which fills the plain
// tables below when it is built and answers the virtual questions. Every
// question names a type by index and must accept any index: one beyond the
// tables gets the neutral answer. The model asks through the members of
// NodeType, MarkType, ContentMatch, Mark and Node, never directly.
class TypeContext {
 public:
  TypeContext(const TypeContext&) = delete;
  TypeContext& operator=(const TypeContext&) = delete;

  // ---- plain data, read inline ----
  bool holds_node_type(std::size_t type) const noexcept { return type < node_flags_.size(); }
  uint16_t node_flags(std::size_t type) const noexcept {
    return type < node_flags_.size() ? node_flags_[type] : kUnknownTypeFlags;
  }
  // The type of text nodes made by the model (Node::text): the first type
  // named "text", else 0.
  std::size_t text_type() const noexcept { return text_type_; }
  // The first type flagged as line-break replacement, if any.
  const std::optional<std::size_t>& linebreak_type() const noexcept { return linebreak_type_; }

  // ---- mark types ----
  // The first mark type named `name`; type 0 when there is none.
  virtual MarkType mark_type_of(std::string_view name) const = 0;
  virtual bool mark_excludes(MarkType mark, MarkType other) const = 0;
  virtual bool mark_inclusive(MarkType mark) const = 0;
  virtual Result<Unit, std::string> check_mark_attrs(MarkType mark, const json::Value& attrs) const = 0;

  // ---- node types ----
  // The name the type's nodes share, and its default attributes (an object
  // in declaration order); nullptr for a type the tables do not hold.
  virtual const Name* node_type_name(NodeType type) const = 0;
  virtual const json::Value* node_attr_defaults(NodeType type) const = 0;
  virtual std::optional<std::string> node_whitespace(NodeType type) const = 0;
  virtual Result<Unit, std::string> check_node_attrs(NodeType type, const json::Value& attrs) const = 0;
  virtual bool allows_mark_type(NodeType type, MarkType mark) const = 0;
  virtual bool allows_all_marks(NodeType type) const = 0;
  // Every mark judged by the first mark type of its name.
  virtual bool allow_marks(NodeType type, const MarkSet& marks) const = 0;
  // The children match the type's automaton to a valid end, and the type
  // allows each child's marks.
  virtual bool valid_content(NodeType type, const Fragment& content) const = 0;
  virtual bool compatible_content(NodeType type, NodeType other) const = 0;
  virtual ContentMatch content_match(NodeType type) const = 0;

  // ---- content automata (see ContentMatch) ----
  virtual std::optional<ContentMatch> match_type(ContentMatch m, NodeType type) const = 0;
  virtual std::optional<ContentMatch> match_fragment(ContentMatch m, const Fragment& frag, std::size_t start,
                                                     std::size_t end) const = 0;
  virtual bool valid_end(ContentMatch m) const = 0;
  virtual std::optional<Fragment> fill_before(ContentMatch m, const Fragment& after, bool to_end,
                                              std::size_t start_index) const = 0;
  virtual std::optional<std::vector<NodeType>> find_wrapping(ContentMatch m, NodeType target) const = 0;

 protected:
  TypeContext() = default;
  // Not deleted through this interface.
  ~TypeContext() = default;

  // Set by the implementation once its type tables are complete.
  std::vector<uint16_t> node_flags_;  // by node type index
  std::size_t text_type_ = 0;
  std::optional<std::size_t> linebreak_type_;
};

namespace detail {
// The slot: a plain pointer, trivially destructible, so a thread needs no
// set-up or clean-up for it. It never owns the context it points to.
inline constinit thread_local const TypeContext* tl_types = nullptr;
}  // namespace detail

inline const TypeContext* current_types() noexcept { return detail::tl_types; }

// Puts `types` (or nullptr) in the calling thread's slot and returns what it
// held. For the installing scopes of the run-time schema (dynamic/store.h).
inline const TypeContext* exchange_types(const TypeContext* types) noexcept {
  return std::exchange(detail::tl_types, types);
}

// ---- inline definitions: one virtual call each, or plain data ----

inline bool MarkType::excludes(MarkType other) const {
  const TypeContext* t = current_types();
  return t && t->mark_excludes(*this, other);
}
inline bool MarkType::inclusive() const {
  const TypeContext* t = current_types();
  return !t || t->mark_inclusive(*this);
}
inline Result<Unit, std::string> MarkType::check_attrs(const json::Value& attrs) const {
  const TypeContext* t = current_types();
  if (!t) return Unit{};
  return t->check_mark_attrs(*this, attrs);
}

inline uint16_t NodeType::flags() const noexcept {
  const TypeContext* t = current_types();
  return t ? t->node_flags(idx) : kUnknownTypeFlags;
}
inline bool NodeType::known() const {
  const TypeContext* t = current_types();
  return t && t->holds_node_type(idx);
}
inline ContentMatch NodeType::content_match() const {
  const TypeContext* t = current_types();
  return t ? t->content_match(*this) : ContentMatch{ContentMatch::kNoExpr, 0};
}
inline bool NodeType::valid_content(const Fragment& content) const {
  const TypeContext* t = current_types();
  return t && t->valid_content(*this, content);
}
inline bool NodeType::allow_marks(const MarkSet& marks) const {
  const TypeContext* t = current_types();
  return !t || t->allow_marks(*this, marks);
}
inline bool NodeType::allows_mark_type(MarkType mark_type) const {
  const TypeContext* t = current_types();
  return !t || t->allows_mark_type(*this, mark_type);
}
inline bool NodeType::allows_all_marks() const {
  const TypeContext* t = current_types();
  return !t || t->allows_all_marks(*this);
}
inline bool NodeType::compatible_content(NodeType other) const {
  if (idx == other.idx) return true;
  const TypeContext* t = current_types();
  return t && t->compatible_content(*this, other);
}
inline std::optional<std::string> NodeType::whitespace() const {
  const TypeContext* t = current_types();
  if (!t) return std::nullopt;
  return t->node_whitespace(*this);
}
inline Result<Unit, std::string> NodeType::check_attrs(const json::Value& attrs) const {
  const TypeContext* t = current_types();
  if (!t) return Unit{};
  return t->check_node_attrs(*this, attrs);
}

inline std::optional<ContentMatch> ContentMatch::match_type(NodeType type) const {
  const TypeContext* t = current_types();
  if (!t) return std::nullopt;
  return t->match_type(*this, type);
}
inline std::optional<ContentMatch> ContentMatch::match_fragment(const Fragment& frag, std::size_t start,
                                                                std::size_t end) const {
  const TypeContext* t = current_types();
  if (!t) return std::nullopt;
  return t->match_fragment(*this, frag, start, end);
}
inline bool ContentMatch::valid_end() const {
  const TypeContext* t = current_types();
  return t && t->valid_end(*this);
}

}  // namespace fw::model
