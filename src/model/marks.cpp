#include "model/marks.h"

namespace fw::model {

bool attrs_equal_loose(const json::Value& a, const json::Value& b) {
  if (a.is_null()) return b.is_null() || b.is_empty_object();
  if (b.is_null()) return a.is_empty_object();
  return a == b;
}

const std::vector<Mark>& MarkSet::vec() const {
  static const std::vector<Mark> kEmpty;
  return rep_ ? *rep_ : kEmpty;
}

bool operator==(const MarkSet& a, const MarkSet& b) {
  if (a.rep_ == b.rep_) return true;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

MarkSet Mark::add_to_set(const MarkSet& set) const {
  const MarkType mine = type();
  // First decide whether the set changes at all, so that an unchanged set
  // costs no allocation; then build the new list.
  std::size_t dropped = 0;
  for (const Mark& o : set) {
    if (o == *this) return set;
    const MarkType theirs = o.type();
    if (mine.excludes(theirs)) {
      ++dropped;
      continue;
    }
    if (theirs.excludes(mine)) return set;
  }
  std::vector<Mark> out;
  out.reserve(set.size() - dropped + 1);
  bool placed = false;
  for (const Mark& o : set) {
    const MarkType theirs = o.type();
    if (mine.excludes(theirs)) continue;
    if (!placed && mine.rank() < theirs.rank()) {
      out.push_back(*this);
      placed = true;
    }
    out.push_back(o);
  }
  if (!placed) out.push_back(*this);
  return MarkSet(std::move(out));
}

MarkSet Mark::remove_from_set(const MarkSet& set) const {
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set[i] == *this) {
      std::vector<Mark> out;
      out.reserve(set.size() - 1);
      for (std::size_t j = 0; j < set.size(); ++j)
        if (j != i) out.push_back(set[j]);
      return MarkSet(std::move(out));
    }
  }
  return set;
}

bool Mark::is_in_set(const MarkSet& set) const {
  for (const Mark& o : set)
    if (o == *this) return true;
  return false;
}

void MarkSet::add(const Mark& mark) {
  MarkSet next = mark.add_to_set(*this);
  rep_ = std::move(next.rep_);
}

}  // namespace fw::model
