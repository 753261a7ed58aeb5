/*
 * Turns the replace, insert and remove-range error values into text: message() gives display text,
 * debug() a form naming the kind and its fields. Each switch names every kind of its enum, so the
 * empty return after it is reached only by a value outside the enum. The Split cases reuse
 * SplitError::kMessage, as ResolveErr does.
 */
#include "model/errors.h"

namespace fw::model {

std::string ReplaceError::message() const {
  switch (kind) {
    case Kind::InsertTooDeep: return "Inserted content deeper than insertion position";
    // Example: from depth 2 open 1, to depth 3 open 0 gives "Inconsistent open depths (from depth
    // 2 open 1, to depth 3 open 0)".
    case Kind::InconsistentOpenDepths:
      return "Inconsistent open depths (from depth " + std::to_string(from_depth) + " open " +
             std::to_string(open_start) + ", to depth " + std::to_string(to_depth) + " open " +
             std::to_string(open_end) + ")";
    case Kind::Resolve: return "Could not resolve an index";
    // type_a is the node being joined and type_b the node it is joined onto, in the order
    // cannot_join stores them.
    case Kind::CannotJoin: return "Cannot join " + type_a.debug() + " onto " + type_b.debug();
    case Kind::InvalidContent: return "Invalid content for node " + type_a.debug();
    case Kind::Split: return SplitError::kMessage;
  }
  return {};
}

std::string ReplaceError::debug() const {
  switch (kind) {
    case Kind::InsertTooDeep: return "InsertTooDeep";
    case Kind::InconsistentOpenDepths:
      return "InconsistentOpenDepths { from_depth: " + std::to_string(from_depth) +
             ", open_start: " + std::to_string(open_start) + ", to_depth: " + std::to_string(to_depth) +
             ", open_end: " + std::to_string(open_end) + " }";
    // Nests the ResolveErr's own debug form, e.g. "Resolve(RangeError { pos: 7 })".
    case Kind::Resolve: return "Resolve(" + resolve.debug() + ")";
    case Kind::CannotJoin: return "CannotJoin(" + type_a.debug() + ", " + type_b.debug() + ")";
    case Kind::InvalidContent: return "InvalidContent(" + type_a.debug() + ")";
    case Kind::Split: return "Split";
  }
  return {};
}

std::string InsertError::debug() const {
  switch (kind) {
    case Kind::Index: return "Index(" + index.debug() + ")";
    // Content holds no fields, so a default ContentMatchError supplies the inner text
    // "InvalidContent".
    case Kind::Content: return "Content(" + ContentMatchError{}.debug() + ")";
    case Kind::Split: return "Split";
    case Kind::InvalidContent: return "InvalidContent(" + type.debug() + ")";
  }
  return {};
}

std::string RemoveRangeError::message() const {
  switch (kind) {
    case Kind::Index: return "Index error";
    case Kind::NonFlat: return "Removing non-flat range";
    case Kind::Split: return SplitError::kMessage;
  }
  return {};
}

}  // namespace fw::model
