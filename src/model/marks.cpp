/*
 * Compares attribute values, either loosely or exactly as they would be written, and manages mark
 * sets. Each non-empty MarkSet is one reference-counted block holding a head and its marks; the
 * constructor builds it and destroy_mark_set tears it down. Mark::add_to_set and
 * MarkSet::is_canonical apply the same rank and exclusion rules. Operations that change nothing
 * hand back the unchanged set itself. The two caches each remember up to 32 entries and, once
 * full, overwrite their slots in turn.
 */
#include "model/marks.h"

#include <cstring>
#include <new>

namespace fw::model {

// ---------------------------------------------------------------- attributes

bool attrs_equal_loose(const json::Value& a, const json::Value& b) {
  // Null matches null or an empty object, in either order. Any other pair, including two empty
  // objects, falls to ==.
  if (a.is_null()) return b.is_null() || b.is_empty_object();
  if (b.is_null()) return a.is_empty_object();
  return a == b;
}

namespace {

bool identical(const json::Value& a, const json::Value& b, int depth) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Kind::Null: return true;
    case json::Kind::Bool: return a.as_bool() == b.as_bool();
    case json::Kind::UInt: return a.as_uint() == b.as_uint();
    case json::Kind::Int: return a.as_int() == b.as_int();
    case json::Kind::Double: {
      const double x = a.as_double(), y = b.as_double();
      // Compared as bits, not values: 0.0 and -0.0 differ here, and a NaN matches a NaN with the
      // same bits.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case json::Kind::String: return a.as_string() == b.as_string();
    case json::Kind::Array:
    case json::Kind::Object: break;
  }
  // Deeply nested attributes are simply not shared.
  if (depth > 32 || a.size() != b.size()) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!identical(a[i], b[i], depth + 1)) return false;
    return true;
  }
  // Members are paired by position, so objects with the same members in another order are not
  // identical.
  const auto ma = a.members(), mb = b.members();
  for (std::size_t i = 0; i < ma.size(); ++i)
    if (ma[i].key() != mb[i].key() || !identical(ma[i].value(), mb[i].value(), depth + 1)) return false;
  return true;
}

}  // namespace

bool json_identical(const json::Value& a, const json::Value& b) { return identical(a, b, 0); }

// ---------------------------------------------------------------- mark sets

// The marks follow the block's head.
static_assert(sizeof(detail::MarkSetRep) % alignof(Mark) == 0);

MarkSet::MarkSet(std::vector<Mark> marks) {
  if (marks.empty()) return;
  // One allocation holds the head, then the marks right behind it, which the static_assert keeps
  // aligned. The count starts at 1 for the handle. An empty list allocates nothing and stays the
  // empty set.
  void* mem = ::operator new(sizeof(detail::MarkSetRep) + marks.size() * sizeof(Mark));
  auto* rep = new (mem) detail::MarkSetRep{{1}, static_cast<uint32_t>(marks.size())};
  Mark* out = reinterpret_cast<Mark*>(rep + 1);
  for (std::size_t i = 0; i < marks.size(); ++i) new (out + i) Mark(std::move(marks[i]));
  rep_ = detail::Handle<detail::MarkSetRep, detail::MarkSetRefs>(rep);
}

// Undoes the constructor in reverse: the marks, then the head, then the raw memory.
void detail::destroy_mark_set(const MarkSetRep* rep) noexcept {
  const Mark* m = rep->marks();
  for (uint32_t i = 0; i < rep->n; ++i) m[i].~Mark();
  rep->~MarkSetRep();
  ::operator delete(const_cast<detail::MarkSetRep*>(rep));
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
  // First pass: an equal mark already present, or one whose type excludes the new mark, leaves the
  // set as it is; marks the new one excludes are only counted. Example: [a rank 0, c rank 2] plus
  // b of rank 1 gives [a, b, c].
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
    // The new mark goes before the first kept mark of higher rank, so it lands after any marks of
    // equal rank.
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

bool MarkSet::is_canonical() const {
  // Each mark must land at the end of the set folded so far, dropping
  // nothing: after every earlier mark by rank, equal to none, excluding
  // none of them and excluded by none.
  for (std::size_t i = 1; i < size(); ++i) {
    const Mark& m = (*this)[i];
    const MarkType mine = m.type();
    for (std::size_t j = 0; j < i; ++j) {
      const Mark& o = (*this)[j];
      const MarkType theirs = o.type();
      if (o == m || mine.rank() < theirs.rank() || mine.excludes(theirs) || theirs.excludes(mine)) return false;
    }
  }
  return true;
}

void MarkSet::add(const Mark& mark) {
  MarkSet next = mark.add_to_set(*this);
  rep_.swap(next.rep_);
}

MarkSet MarkSetCache::share(MarkSet set) {
  if (set.empty()) return set;
  // Matched by name and identical attributes rather than ==, so a shared set writes out exactly
  // like the one given. On a hit the earlier set is returned and the given one is dropped.
  for (const MarkSet& s : sets_) {
    if (s.size() != set.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < s.size(); ++i)
      same = s[i].name() == set[i].name() && json_identical(s[i].attrs(), set[i].attrs());
    if (same) return s;
  }
  if (sets_.size() < kMaxSets) {
    sets_.push_back(set);
  } else {
    sets_[next_] = set;
    next_ = (next_ + 1) % kMaxSets;
  }
  return set;
}

json::Value AttrsCache::share(json::Value attrs) {
  // Only objects of one to eight members whose nesting() is at most 2 are looked up or remembered.
  if (!attrs.is_object() || attrs.size() == 0 || attrs.size() > 8 || attrs.nesting() > 2) return attrs;
  for (const json::Value& v : values_)
    if (json_identical(v, attrs)) return v;
  if (values_.size() < kMaxValues) {
    values_.push_back(attrs);
  } else {
    values_[next_] = attrs;
    next_ = (next_ + 1) % kMaxValues;
  }
  return attrs;
}

}  // namespace fw::model
