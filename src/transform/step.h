// Steps: one self-contained change to a document each, of eight kinds.
//
// A step can be applied to a document (a new document or a StepError),
// inverted against the document it was applied to, mapped through a Mapping,
// merged with the step that follows it, and asked for its StepMap. Steps are
// plain values; nothing is checked when one is built, so from may lie after
// to and positions may lie beyond any document: apply reports such problems.
//
// apply and invert read the calling thread's type context (element sizes,
// content checks, mark rules); the caller opens it. map, merge and get_map
// read no type information.
//
// invert, merge and get_map fail only with a message: "invalid slice open
// depth" for a slice whose open depths exceed its content, the message of a
// gap that cannot be taken out of the inverted range, or "Position {} out of
// range" when a derived position would not fit 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "json/value.h"
#include "model/marks.h"
#include "model/node.h"
#include "model/replace.h"
#include "transform/map.h"
#include "transform/step_error.h"
#include "transform/util.h"
#include "util/result.h"

namespace fw::transform {

class Step;

struct ReplaceStep {
  Span span;
  model::Slice slice;
  // Only structure may be replaced: applying fails when real content lies
  // between from and to.
  bool structure = false;

  Result<model::Node, StepError> apply(const model::Node& doc) const;
  Result<Step, std::string> invert(const model::Node& doc) const;
  std::optional<Step> map(const Mapping& mapping) const;
  Result<std::optional<Step>, std::string> merge(const Step& other) const;
  Result<StepMap, std::string> get_map() const;

  friend bool operator==(const ReplaceStep&, const ReplaceStep&) = default;
};

struct ReplaceAroundStep {
  Span span;
  uint64_t gap_from = 0;
  uint64_t gap_to = 0;
  model::Slice slice;
  // Where the gap's content goes: a distance into the slice's content,
  // counted from the point after its open-start levels.
  uint64_t insert = 0;
  bool structure = false;

  Result<model::Node, StepError> apply(const model::Node& doc) const;
  Result<Step, std::string> invert(const model::Node& doc) const;
  std::optional<Step> map(const Mapping& mapping) const;
  Result<StepMap, std::string> get_map() const;

  friend bool operator==(const ReplaceAroundStep&, const ReplaceAroundStep&) = default;
};

struct AddMarkStep {
  Span span;
  model::Mark mark;

  Result<model::Node, StepError> apply(const model::Node& doc) const;
  Step invert() const;
  std::optional<Step> map(const Mapping& mapping) const;
  std::optional<Step> merge(const Step& other) const;

  friend bool operator==(const AddMarkStep&, const AddMarkStep&) = default;
};

struct RemoveMarkStep {
  Span span;
  model::Mark mark;

  Result<model::Node, StepError> apply(const model::Node& doc) const;
  Step invert() const;
  std::optional<Step> map(const Mapping& mapping) const;
  std::optional<Step> merge(const Step& other) const;

  friend bool operator==(const RemoveMarkStep&, const RemoveMarkStep&) = default;
};

struct AddNodeMarkStep {
  uint64_t pos = 0;
  model::Mark mark;

  Result<model::Node, StepError> apply(const model::Node& doc) const;
  Step invert(const model::Node& doc) const;
  std::optional<Step> map(const Mapping& mapping) const;

  friend bool operator==(const AddNodeMarkStep&, const AddNodeMarkStep&) = default;
};

struct RemoveNodeMarkStep {
  uint64_t pos = 0;
  model::Mark mark;

  Result<model::Node, StepError> apply(const model::Node& doc) const;
  Step invert(const model::Node& doc) const;
  std::optional<Step> map(const Mapping& mapping) const;

  friend bool operator==(const RemoveNodeMarkStep&, const RemoveNodeMarkStep&) = default;
};

struct AttrStep {
  uint64_t pos = 0;
  std::string attr;
  json::Value value;

  Result<model::Node, StepError> apply(const model::Node& doc) const;
  Step invert(const model::Node& doc) const;
  std::optional<Step> map(const Mapping& mapping) const;

  friend bool operator==(const AttrStep&, const AttrStep&) = default;
};

struct DocAttrStep {
  std::string attr;
  json::Value value;

  Result<model::Node, StepError> apply(const model::Node& doc) const;
  Step invert(const model::Node& doc) const;
  std::optional<Step> map(const Mapping& mapping) const;

  friend bool operator==(const DocAttrStep&, const DocAttrStep&) = default;
};

class Step {
 public:
  // The kind's number is its index here.
  enum class Kind { Replace, ReplaceAround, AddMark, RemoveMark, AddNodeMark, RemoveNodeMark, Attr, DocAttr };
  using Variant = std::variant<ReplaceStep, ReplaceAroundStep, AddMarkStep, RemoveMarkStep, AddNodeMarkStep,
                               RemoveNodeMarkStep, AttrStep, DocAttrStep>;

  // From any one of the kinds above, implicitly.
  template <class S>
    requires std::is_constructible_v<Variant, S>
  Step(S s) : v_(std::move(s)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // Never changes `doc`.
  Result<model::Node, StepError> apply(const model::Node& doc) const;
  // `doc` is the document the step was applied to.
  Result<Step, std::string> invert(const model::Node& doc) const;
  // None when the step does not survive the mapping.
  std::optional<Step> map(const Mapping& mapping) const;
  // This step followed by `other` as one step, or none. Only replace,
  // add-mark and remove-mark steps merge.
  Result<std::optional<Step>, std::string> merge(const Step& other) const;
  // How the step moves positions; the empty map for kinds that move none.
  Result<StepMap, std::string> get_map() const;

  friend bool operator==(const Step&, const Step&) = default;

 private:
  Variant v_;
};

// Where a step aimed at the node starting at `pos` goes: none when the
// mapping deleted that node.
std::optional<uint64_t> map_node_pos(uint64_t pos, const Mapping& mapping);

// Whether real content, rather than only the ends and starts of nodes, lies
// between from and to. A to before from counts as a very long range.
Result<bool, model::ResolveErr> content_between(const model::Node& doc, uint64_t from, uint64_t to);

// The fragment with `mark` removed from every inline node at any depth; an
// element whose children then join into content its type no longer takes
// is refused (InvalidContent).
Result<model::Fragment, model::ReplaceError> map_fragment(const model::Fragment& fragment, const model::Mark& mark);
// The fragment with `mark` added to every inline node whose parent allows
// the mark's type, at any depth; refused as map_fragment refuses.
Result<model::Fragment, model::ReplaceError> map_fragment_parent(const model::Fragment& fragment,
                                                                 const model::Mark& mark, const model::Node& parent);

}  // namespace fw::transform
