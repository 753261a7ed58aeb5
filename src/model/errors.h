// Error values of the document model. Each has its display text
// (message()) and its debug form (debug()).
#pragma once

#include <cstdint>
#include <string>

#include "model/type_context.h"
#include "model/text.h"

namespace fw::model {

// A position beyond a fragment. No display text of its own: it is shown
// through ResolveErr's "Index error".
struct IndexError {
  uint64_t pos = 0;  // OutOfBounds(pos)
  std::string debug() const { return "OutOfBounds(" + std::to_string(pos) + ")"; }
  friend bool operator==(const IndexError&, const IndexError&) = default;
};

struct ResolveErr {
  // Split: Node::slice had to cut text inside a surrogate pair.
  enum class Kind { RangeError, Index, Split };
  Kind kind = Kind::RangeError;
  uint64_t pos = 0;    // RangeError
  IndexError index;    // Index

  static ResolveErr range(uint64_t pos) { return ResolveErr{Kind::RangeError, pos, {}}; }
  static ResolveErr from_index(IndexError e) { return ResolveErr{Kind::Index, 0, e}; }
  ResolveErr() = default;
  ResolveErr(Kind k, uint64_t p, IndexError i) : kind(k), pos(p), index(i) {}
  ResolveErr(SplitError) : kind(Kind::Split) {}

  std::string message() const {
    if (kind == Kind::RangeError) return "Position " + std::to_string(pos) + " out of range";
    if (kind == Kind::Split) return SplitError::kMessage;
    return "Index error";
  }
  std::string debug() const {
    if (kind == Kind::RangeError) return "RangeError { pos: " + std::to_string(pos) + " }";
    if (kind == Kind::Split) return "Split";
    return "Index(" + index.debug() + ")";
  }
  friend bool operator==(const ResolveErr&, const ResolveErr&) = default;
};

// A depth argument beyond what a resolved position holds.
struct DepthError {
  uint64_t depth = 0;      // asked for
  uint64_t max_depth = 0;  // the largest accepted
  std::string message() const {
    return "Depth " + std::to_string(depth) + " out of range (at most " + std::to_string(max_depth) + ")";
  }
  friend bool operator==(const DepthError&, const DepthError&) = default;
};

struct ContentMatchError {
  static constexpr const char* kMessage = "Called contentMatchAt on a node with invalid content";
  std::string message() const { return kMessage; }
  std::string debug() const { return "InvalidContent"; }
  friend bool operator==(const ContentMatchError&, const ContentMatchError&) { return true; }
};

struct ReplaceError {
  enum class Kind {
    InsertTooDeep,
    InconsistentOpenDepths,
    Resolve,
    CannotJoin,
    InvalidContent,
    // A text cut that would fall inside a surrogate pair.
    Split,
  };
  Kind kind = Kind::InsertTooDeep;
  // InconsistentOpenDepths
  uint64_t from_depth = 0, open_start = 0, to_depth = 0, open_end = 0;
  ResolveErr resolve;         // Resolve
  NodeType type_a, type_b;    // CannotJoin (joined, onto); InvalidContent uses type_a

  static ReplaceError insert_too_deep() { return ReplaceError{}; }
  static ReplaceError inconsistent(uint64_t fd, uint64_t os, uint64_t td, uint64_t oe) {
    ReplaceError e;
    e.kind = Kind::InconsistentOpenDepths;
    e.from_depth = fd, e.open_start = os, e.to_depth = td, e.open_end = oe;
    return e;
  }
  static ReplaceError from_resolve(ResolveErr r) {
    ReplaceError e;
    e.kind = Kind::Resolve;
    e.resolve = r;
    return e;
  }
  static ReplaceError cannot_join(NodeType joined, NodeType onto) {
    ReplaceError e;
    e.kind = Kind::CannotJoin;
    e.type_a = joined, e.type_b = onto;
    return e;
  }
  static ReplaceError invalid_content(NodeType t) {
    ReplaceError e;
    e.kind = Kind::InvalidContent;
    e.type_a = t;
    return e;
  }
  static ReplaceError split() {
    ReplaceError e;
    e.kind = Kind::Split;
    return e;
  }
  ReplaceError() = default;
  ReplaceError(SplitError) : kind(Kind::Split) {}

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const ReplaceError&, const ReplaceError&) = default;
};

// The error of insert_into.
struct InsertError {
  enum class Kind { Index, Content, Split, InvalidContent };
  Kind kind = Kind::Index;
  IndexError index;  // Index
  NodeType type;     // InvalidContent: the node whose content the splice made invalid

  static InsertError from_index(IndexError e) { return InsertError{Kind::Index, e}; }
  static InsertError content() { return InsertError{Kind::Content, {}}; }
  static InsertError invalid_content(NodeType t) {
    InsertError e(Kind::InvalidContent, {});
    e.type = t;
    return e;
  }
  InsertError() = default;
  InsertError(Kind k, IndexError i) : kind(k), index(i) {}
  InsertError(SplitError) : kind(Kind::Split) {}

  std::string debug() const;
  friend bool operator==(const InsertError&, const InsertError&) = default;
};

// The error of remove_range.
struct RemoveRangeError {
  enum class Kind { Index, NonFlat, Split };
  Kind kind = Kind::Index;
  IndexError index;  // Index

  RemoveRangeError() = default;
  RemoveRangeError(Kind k, IndexError i = {}) : kind(k), index(i) {}
  RemoveRangeError(IndexError i) : kind(Kind::Index), index(i) {}
  RemoveRangeError(SplitError) : kind(Kind::Split) {}

  std::string message() const;
  friend bool operator==(const RemoveRangeError&, const RemoveRangeError&) = default;
};

// Slice::size of a slice whose open depths exceed its content.
struct SliceSizeError {
  static constexpr const char* kMessage = "invalid slice open depth";
  std::string message() const { return kMessage; }
  friend bool operator==(const SliceSizeError&, const SliceSizeError&) { return true; }
};

}  // namespace fw::model
