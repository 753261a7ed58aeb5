// Marks and mark sets. A mark is a type name and attributes; its type is
// found by name in the type context when asked. A MarkSet is an immutable,
// ordered list shared on copy; operations that change nothing hand back the
// very same set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "model/detail/mark_set_rep.h"
#include "model/name.h"
#include "model/type_context.h"

namespace fw::model {

// Attribute equality of marks and nodes: JSON value equality, except that
// null and an empty object count as equal.
bool attrs_equal_loose(const json::Value& a, const json::Value& b);

// Whether two JSON values would be written out alike: same kinds, object
// members in the same order, numbers bit for bit. (Equality, `==`, ignores
// member order.) Used to share equal values without changing any output.
bool json_identical(const json::Value& a, const json::Value& b);

class Mark {
 public:
  Mark(std::string type_name, json::Value attrs) : type_name_(std::move(type_name)), attrs_(std::move(attrs)) {}
  Mark(Name type_name, json::Value attrs) : type_name_(std::move(type_name)), attrs_(std::move(attrs)) {}

  const std::string& type_name() const { return type_name_.str(); }
  const Name& name() const { return type_name_; }
  const json::Value& attrs() const { return attrs_; }

  // The first mark type with this name in the type context; 0 when none.
  MarkType type() const {
    const TypeContext* t = current_types();
    return t ? t->mark_type_of(type_name_.view()) : MarkType{0};
  }

  // Same type name (bytes) and loosely equal attributes.
  friend bool operator==(const Mark& a, const Mark& b) {
    return a.type_name_ == b.type_name_ && attrs_equal_loose(a.attrs_, b.attrs_);
  }

  // The set with this mark added by rank and exclusion; the same set when
  // nothing changes.
  MarkSet add_to_set(const MarkSet& set) const;
  // The set without the first equal mark; the same set when there is none.
  MarkSet remove_from_set(const MarkSet& set) const;
  bool is_in_set(const MarkSet& set) const;

 private:
  Name type_name_;
  json::Value attrs_;
};

class MarkSet {
 public:
  using const_iterator = const Mark*;

  MarkSet() noexcept = default;
  // Taken as given: not normalised.
  explicit MarkSet(std::vector<Mark> marks);

  std::size_t size() const noexcept { return rep_ ? rep_->n : 0; }
  bool empty() const noexcept { return !rep_; }
  // i < size().
  const Mark& operator[](std::size_t i) const noexcept { return rep_->marks()[i]; }
  const_iterator begin() const noexcept { return rep_ ? rep_->marks() : nullptr; }
  const_iterator end() const noexcept { return rep_ ? rep_->marks() + rep_->n : nullptr; }
  // A copy of the marks.
  std::vector<Mark> vec() const { return std::vector<Mark>(begin(), end()); }

  // Same length and pairwise equal marks, in order.
  friend bool operator==(const MarkSet& a, const MarkSet& b);

  // In place: the rule of Mark::add_to_set.
  void add(const Mark& mark);
  // Whether adding the marks one by one (add) gives this very list: ordered
  // by rank, no mark twice, no two that exclude each other. Allocates nothing.
  bool is_canonical() const;

  // Whether both share one list (or are both empty).
  bool same_object(const MarkSet& other) const noexcept { return rep_ == other.rep_; }

 private:
  detail::Handle<detail::MarkSetRep, detail::MarkSetRefs> rep_;
};
static_assert(sizeof(MarkSet) == sizeof(void*));

// Hands back an earlier set written out exactly like the one given (same
// names, attributes identical), so that the nodes a reader makes share their
// mark sets. It remembers a bounded number of sets and forgets them with the
// reader.
class MarkSetCache {
 public:
  MarkSet share(MarkSet set);

 private:
  static constexpr std::size_t kMaxSets = 32;
  std::vector<MarkSet> sets_;
  std::size_t next_ = 0;  // slot replaced next once full
};

// The same for attribute objects: an earlier object identical to the one
// given. Only small, flat objects are compared (those repeat: levels,
// alignments); anything else comes back as given.
class AttrsCache {
 public:
  json::Value share(json::Value attrs);

 private:
  static constexpr std::size_t kMaxValues = 32;
  std::vector<json::Value> values_;
  std::size_t next_ = 0;
};

}  // namespace fw::model
