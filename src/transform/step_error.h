// The error of applying a step. Each variant has a fixed display text
// (message(), shown by the transform object) and a debug form (debug(),
// shown by the Python Step class), e.g. Resolve(RangeError { pos: 40 }).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "model/errors.h"
#include "model/limits.h"

namespace fw::transform {

// The payload of StepError::Slice.
struct SliceError {
  enum class Kind { Resolve, Unknown };
  Kind kind = Kind::Unknown;
  model::ResolveErr resolve;  // Resolve

  static SliceError from_resolve(model::ResolveErr e) { return SliceError{Kind::Resolve, e}; }
  std::string debug() const;
  friend bool operator==(const SliceError&, const SliceError&) = default;
};

class StepError {
 public:
  enum class Kind {
    WouldOverwrite,
    GapWouldOverwrite,
    GapNotFlat,
    GapNotFit,
    Resolve,
    Replace,
    Slice,
    Insert,
    NoNodeAtPosition,
    InvalidAttr,
  };

  static StepError would_overwrite() { return StepError(Kind::WouldOverwrite); }
  static StepError gap_would_overwrite() { return StepError(Kind::GapWouldOverwrite); }
  static StepError gap_not_flat() { return StepError(Kind::GapNotFlat); }
  static StepError gap_not_fit() { return StepError(Kind::GapNotFit); }
  static StepError no_node_at_position() { return StepError(Kind::NoNodeAtPosition); }
  static StepError resolve(model::ResolveErr e) { return with(Kind::Resolve, &StepError::resolve_, e); }
  static StepError replace(model::ReplaceError e) { return with(Kind::Replace, &StepError::replace_, std::move(e)); }
  static StepError slice(SliceError e) { return with(Kind::Slice, &StepError::slice_, e); }
  static StepError insert(model::InsertError e) { return with(Kind::Insert, &StepError::insert_, e); }
  static StepError invalid_attr(std::string message) {
    return with(Kind::InvalidAttr, &StepError::attr_message_, std::move(message));
  }
  // A step whose result could not be written out as JSON and read back.
  static StepError too_deep() { return invalid_attr(model::kTooDeep); }

  // The fixed display text of the variant; payloads are never shown.
  std::string_view message() const;
  // The variant name, with the payload's debug form in parentheses.
  std::string debug() const;

  friend bool operator==(const StepError&, const StepError&) = default;

 private:
  explicit StepError(Kind k) : kind_(k) {}
  template <class T>
  static StepError with(Kind k, T StepError::*payload, T value) {
    StepError s(k);
    s.*payload = std::move(value);
    return s;
  }
  Kind kind_;
  model::ResolveErr resolve_;
  model::ReplaceError replace_;
  SliceError slice_;
  model::InsertError insert_;
  std::string attr_message_;
};

// A string in double quotes with the escapes of a debug string: \" \\ \n
// \r \t \0, control, format and other invisible characters as \u{1b}.
std::string debug_quoted(std::string_view s);

}  // namespace fw::transform
