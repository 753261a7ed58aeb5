// Marks and mark sets. A mark is a type name and attributes; its type is
// found by name in the type context when asked. A MarkSet is an immutable,
// ordered list shared on copy; operations that change nothing hand back the
// very same set.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "model/schema.h"

namespace fw::model {

// Attribute equality of marks and nodes: JSON value equality, except that
// null and an empty object count as equal.
bool attrs_equal_loose(const json::Value& a, const json::Value& b);

class Mark {
 public:
  Mark(std::string type_name, json::Value attrs) : type_name_(std::move(type_name)), attrs_(std::move(attrs)) {}

  const std::string& type_name() const { return type_name_; }
  const json::Value& attrs() const { return attrs_; }

  // --- schema side --- the first mark type with this name; 0 when none.
  MarkType type() const;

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
  std::string type_name_;
  json::Value attrs_;
};

class MarkSet {
 public:
  using const_iterator = std::vector<Mark>::const_iterator;

  MarkSet() = default;
  // Taken as given: not normalised.
  explicit MarkSet(std::vector<Mark> marks)
      : rep_(marks.empty() ? nullptr : std::make_shared<const std::vector<Mark>>(std::move(marks))) {}

  std::size_t size() const { return rep_ ? rep_->size() : 0; }
  bool empty() const { return !rep_; }
  // i < size().
  const Mark& operator[](std::size_t i) const { return (*rep_)[i]; }
  const_iterator begin() const { return vec().begin(); }
  const_iterator end() const { return vec().end(); }
  const std::vector<Mark>& vec() const;

  // Same length and pairwise equal marks, in order.
  friend bool operator==(const MarkSet& a, const MarkSet& b);

  // In place: the rule of Mark::add_to_set.
  void add(const Mark& mark);

  // Whether both share one list (or are both empty).
  bool same_object(const MarkSet& other) const { return rep_ == other.rep_; }

 private:
  std::shared_ptr<const std::vector<Mark>> rep_;
};

}  // namespace fw::model

namespace fw::dyn {
using DynamicMark = model::Mark;
}  // namespace fw::dyn
