// The transform object: a document changed step by step, with every step
// applied, the document before each step and the mapping of all steps.
//
// Every editing operation inspects the current document, builds steps and
// hands each to maybe_step, which applies and records it. A step that fails
// is simply not recorded and the operation carries on; only maybe_step and
// split report failure. Documents are shared, immutable values, so keeping
// the document before each step costs O(1) per step.
//
// An allocation that fails throws std::bad_alloc out of any operation. The
// transform is then as it was before the operation: maybe_step makes room
// for everything it records before it records anything, and an operation of
// several steps drops those it made (AllOrNothing).
//
// All operations run inside the document's type context (the caller opens it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/value.h"
#include "model/marks.h"
#include "model/node.h"
#include "model/replace.h"
#include "model/resolved_pos.h"
#include "model/type_context.h"
#include "transform/map.h"
#include "transform/step.h"
#include "transform/structure.h"
#include "util/result.h"

namespace fw::transform {

// The transform object's own error (fw::transform::transform::StepError,
// not to be confused with fw::transform::StepError, the error of one step).
namespace transform {
struct StepError {
  enum class Kind { ApplyFailed };
  Kind kind = Kind::ApplyFailed;
  // ApplyFailed: the display text of the step's error.
  std::string text;

  static StepError apply_failed(std::string text) { return StepError{Kind::ApplyFailed, std::move(text)}; }
  // The text alone ("Invalid slice").
  const std::string& message() const { return text; }
  // ApplyFailed("Invalid slice").
  std::string debug() const;
  friend bool operator==(const StepError&, const StepError&) = default;
};
}  // namespace transform

// Which marks remove_mark / remove_node_mark take away: those equal to a
// mark, or all of a mark type.
using MarkOrType = std::variant<model::Mark, model::MarkType>;

// The textblocks overlapping from..to in `doc` with their positions, in
// document order (a textblock's own content is not entered): the blocks
// set_block_type changes.
struct Textblock {
  uint64_t pos;
  model::Node node;
};
std::vector<Textblock> textblocks_between(const model::Node& doc, uint64_t from, uint64_t to);

class Transform {
 public:
  explicit Transform(model::Node doc) : doc_(std::move(doc)) {}

  const model::Node& doc() const { return doc_; }
  const std::vector<Step>& steps() const { return steps_; }
  // Entry i: the document before steps()[i].
  const std::vector<model::Node>& docs() const { return docs_; }
  const Mapping& mapping() const { return mapping_; }
  bool doc_changed() const { return !steps_.empty(); }

  // Applies and records the step; on failure nothing changes.
  Result<Unit, transform::StepError> maybe_step(Step step);

  // Held over an operation that may record several steps: when its scope is
  // left by an exception, the steps recorded since it was made are dropped
  // and the document is the one before them again. Costs nothing otherwise.
  class AllOrNothing {
   public:
    explicit AllOrNothing(Transform& t) noexcept
        : t_(t), steps_(t.steps_.size()), uncaught_(std::uncaught_exceptions()) {}
    ~AllOrNothing() {
      if (std::uncaught_exceptions() > uncaught_) t_.truncate(steps_);
    }
    AllOrNothing(const AllOrNothing&) = delete;
    AllOrNothing& operator=(const AllOrNothing&) = delete;

   private:
    Transform& t_;
    std::size_t steps_;
    int uncaught_;
  };

  // --- content ---
  void replace(uint64_t from, std::optional<uint64_t> to = std::nullopt, const model::Slice& slice = model::Slice());
  void replace_with(uint64_t from, uint64_t to, const model::Fragment& content);
  void insert(uint64_t pos, const model::Fragment& content);
  void delete_(uint64_t from, uint64_t to);
  void replace_range(uint64_t from, uint64_t to, const model::Slice& slice);
  void replace_range_with(uint64_t from, uint64_t to, const model::Node& node);
  void delete_range(uint64_t from, uint64_t to);

  // --- marks and attributes ---
  void add_mark(uint64_t from, uint64_t to, const model::Mark& mark);
  // Absent `mark`: every mark.
  void remove_mark(uint64_t from, uint64_t to, const std::optional<MarkOrType>& mark = std::nullopt);
  void add_node_mark(uint64_t pos, const model::Mark& mark);
  void remove_node_mark(uint64_t pos, const MarkOrType& mark);
  void set_node_attribute(uint64_t pos, std::string attr, json::Value value);
  void set_doc_attribute(std::string attr, json::Value value);
  // Absent parts keep the node's own type, attributes and marks; given
  // attributes are laid over the (new) type's defaults.
  void set_node_markup(uint64_t pos, std::optional<model::NodeType> node_type = std::nullopt,
                       std::optional<json::Value> attrs = std::nullopt,
                       std::optional<model::MarkSet> marks = std::nullopt);

  // --- block types, joins, clean-up ---
  // Absent `match`: node_type's start state.
  void clear_incompatible(uint64_t pos, model::NodeType node_type, std::optional<model::ContentMatch> match,
                          bool clear_newlines);
  // Absent attrs: the type's defaults.
  void set_block_type(uint64_t from, uint64_t to, model::NodeType node_type,
                      std::optional<json::Value> attrs = std::nullopt);
  // All or nothing: the clean-up steps are kept only when the join applies.
  void join(uint64_t pos, std::optional<uint64_t> depth = std::nullopt);

  // --- lift, wrap, split ---
  void lift(const model::NodeRange& range, std::size_t target);
  void wrap(const model::NodeRange& range, const std::vector<Wrapper>& wrappers);
  // The only edit that reports failure: ApplyFailed with the resolve error's
  // debug form (RangeError { pos: 99 }) or the step error's display text.
  Result<Unit, transform::StepError> split(uint64_t pos, std::optional<uint64_t> depth = std::nullopt,
                                           const std::optional<std::vector<model::NodeType>>& types_after = std::nullopt);

 private:
  // Maps pos through maps [from, to) of the mapping (no mirrors are ever
  // recorded here, so this equals Mapping::slice(from, to).map).
  uint64_t map_window(uint64_t pos, int32_t assoc, std::size_t from, std::size_t to) const;
  template <class MapFn>
  void newlines_to_breaks(const model::Node& node, uint64_t p, const MapFn& map, model::NodeType r);
  template <class MapFn>
  void breaks_to_newlines(const model::Node& node, uint64_t p, const MapFn& map, model::NodeType r);
  // Applies and records the step where it applies; one that fails is left
  // out, and the edit does that much less.
  void try_step(Step step) { (void)maybe_step(std::move(step)); }
  // join's steps; false when the joining step itself did not apply.
  bool join_steps(uint64_t pos, std::optional<uint64_t> depth);
  // Whether clear_incompatible would find nothing to clear in the node at
  // `at` once joined onto `before` (false when unsure).
  bool joins_cleanly(const model::Node& before, uint64_t at, bool clear_newlines) const;
  // Room for `n` more steps, so that recording them cannot fail.
  void reserve_steps(std::size_t n);
  // Drops the steps from the n-th on, and the document goes back to the one
  // before the n-th step.
  void truncate(std::size_t n) noexcept;

  model::Node doc_;
  std::vector<Step> steps_;
  std::vector<model::Node> docs_;
  Mapping mapping_;
};

}  // namespace fw::transform
