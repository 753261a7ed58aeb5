// Step maps and mappings: how positions move through applied steps.
//
// Positions, range starts and sizes are stored unsigned and read as signed
// two's-complement values while walking a map: comparisons are signed and
// sums wrap modulo 2^64. Only recovering a position checks for overflow.
// Nothing here reads a schema or a document, and nothing fails but an
// allocation; a Mapping that throws std::bad_alloc is left as it was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fw::transform {

namespace detail {
// Room for `n` more elements in `v`, growing as push_back would (so that
// calling this before each push_back stays amortised O(1)): the next `n`
// push_backs cannot throw.
template <class T>
void reserve_more(std::vector<T>& v, std::size_t n) {
  if (v.capacity() - v.size() >= n) return;
  v.reserve(std::max(v.size() + n, 2 * v.capacity()));
}
}  // namespace detail

// Deletion flags of a mapped position.
inline constexpr uint8_t DEL_BEFORE = 1;
inline constexpr uint8_t DEL_AFTER = 2;
inline constexpr uint8_t DEL_ACROSS = 4;
inline constexpr uint8_t DEL_SIDE = 8;

struct MapResult {
  uint64_t pos = 0;
  uint8_t del_info = 0;
  std::optional<uint64_t> recover;

  bool deleted() const { return (del_info & DEL_SIDE) != 0; }
  bool deleted_before() const { return (del_info & (DEL_BEFORE | DEL_ACROSS)) != 0; }
  bool deleted_after() const { return (del_info & (DEL_AFTER | DEL_ACROSS)) != 0; }
  bool deleted_across() const { return (del_info & DEL_ACROSS) != 0; }
};

class StepMap {
 public:
  StepMap() = default;
  explicit StepMap(std::vector<uint64_t> ranges, bool inverted = false)
      : ranges_(std::move(ranges)), inverted_(inverted) {}

  // The identity map: no ranges, not inverted.
  static StepMap empty() { return StepMap(); }

  const std::vector<uint64_t>& ranges() const { return ranges_; }
  bool inverted() const { return inverted_; }
  // Number of complete (start, old size, new size) triples; a trailing
  // group of one or two values takes no part in mapping.
  size_t triple_count() const { return ranges_.size() / 3; }

  uint64_t map(uint64_t pos, int32_t assoc = 1) const;
  MapResult map_result(uint64_t pos, int32_t assoc = 1) const;
  // Full walk; with pos_only set only `pos` of the result is filled in.
  MapResult map_result_impl(uint64_t pos, int32_t assoc, bool pos_only) const;

  // The exact position a recover value stands for, or none when the value
  // does not fit this map or the arithmetic would overflow or go negative.
  std::optional<uint64_t> recover(uint64_t value) const;

  StepMap invert() const { return StepMap(ranges_, !inverted_); }

  // Calls f(old_start, old_end, new_start, new_end) once per complete
  // triple, in order (wrapping arithmetic). Returns false when the list
  // ends in an incomplete triple, which is not visited.
  template <class F>
  bool for_each(F&& f) const {
    const size_t old_idx = inverted_ ? 2 : 1, new_idx = inverted_ ? 1 : 2;
    uint64_t diff = 0;
    for (size_t i = 0; i + 3 <= ranges_.size(); i += 3) {
      const uint64_t start = ranges_[i];
      const uint64_t old_size = ranges_[i + old_idx];
      const uint64_t new_size = ranges_[i + new_idx];
      const uint64_t old_start = inverted_ ? start - diff : start;
      const uint64_t new_start = inverted_ ? start : start + diff;
      f(old_start, old_start + old_size, new_start, new_start + new_size);
      diff += new_size - old_size;
    }
    return ranges_.size() % 3 == 0;
  }

  friend bool operator==(const StepMap& a, const StepMap& b) {
    return a.inverted_ == b.inverted_ && a.ranges_ == b.ranges_;
  }

 private:
  std::vector<uint64_t> ranges_;
  bool inverted_ = false;
};

class Mapping {
 public:
  Mapping() = default;

  const std::vector<StepMap>& maps() const { return maps_; }
  const std::optional<std::vector<uint64_t>>& mirror() const { return mirror_; }
  uint64_t from() const { return from_; }
  uint64_t to() const { return to_; }

  // append_map, set_mirror and the append_mapping methods change all they
  // are asked to or, when an allocation fails, nothing.
  void append_map(StepMap map, std::optional<uint64_t> mirror = std::nullopt);
  void set_mirror(uint64_t n, uint64_t m);
  // The other member of the first mirror pair that holds n.
  std::optional<uint64_t> get_mirror(uint64_t n) const;
  // Appending a mapping to itself is allowed (the other side is copied).
  void append_mapping(const Mapping& other);
  void append_mapping_inverted(const Mapping& other);

  // Room for `n` more maps appended with no mirror, which then cannot fail.
  void reserve_maps(std::size_t n) { detail::reserve_more(maps_, n); }
  // Drops the maps from the n-th on, for a mapping whose window ends at its
  // end and whose mirror pairs, if any, name none of them (a transform's):
  // it is then as it was before they were appended.
  void truncate(std::size_t n) noexcept {
    if (maps_.size() <= n) return;
    maps_.erase(maps_.begin() + static_cast<std::ptrdiff_t>(n), maps_.end());
    to_ = n;
  }

  // Copies of all maps and the mirror list with the window from..to
  // (to absent: the number of maps). Nothing is checked.
  Mapping slice(uint64_t from, std::optional<uint64_t> to = std::nullopt) const;
  Mapping invert() const;

  uint64_t map(uint64_t pos, int32_t assoc = 1) const;
  // Union of the flags of the maps passed; never carries a recover value.
  MapResult map_result(uint64_t pos, int32_t assoc = 1) const;
  MapResult map_impl(uint64_t pos, int32_t assoc, bool pos_only) const;

 private:
  // Room for `n` more mirror values: in the mirror list, or in `fresh` when
  // there is none yet. Nothing changes.
  void mirror_room(std::size_t n, std::vector<uint64_t>& fresh);
  // Records the pairs (`values`, two by two) in the room made for them.
  void add_mirrors(const std::vector<uint64_t>& values, std::vector<uint64_t>& fresh) noexcept;
  // Appends `n` maps made by make(i), i = 0..n-1: all of them or, when one
  // fails to be made, none.
  template <class Make>
  void append_maps(std::size_t n, const Make& make);

  std::vector<StepMap> maps_;
  std::optional<std::vector<uint64_t>> mirror_;
  uint64_t from_ = 0;
  uint64_t to_ = 0;
};

// Maps positions with assoc 1 through a window of a mapping's maps that
// grows at its end, for positions visited in increasing order that mostly
// lie after everything the maps changed (set_block_type's next blocks).
// Such a position only shifts by the window's total change: O(1) once the
// maps are taken in. Any other position is mapped through the window map by
// map, so every answer is the one mapping step by step gives. Borrows the
// mapping, which may grow meanwhile but must outlive this.
class ForwardMap {
 public:
  ForwardMap(const Mapping& mapping, std::size_t from) : mapping_(&mapping), from_(from), to_(from) {}

  // Takes in the maps recorded up to `to`.
  void extend(std::size_t to) {
    for (; to_ < to && to_ < mapping_->maps().size(); ++to_) take(mapping_->maps()[to_]);
  }
  std::size_t to() const { return to_; }

  // pos mapped through the maps [from, to()) with assoc 1.
  uint64_t map(uint64_t pos) const {
    if (!irregular_ && static_cast<__int128>(static_cast<int64_t>(pos)) >= reach_)
      return pos + static_cast<uint64_t>(shift_);
    for (std::size_t i = from_; i < to_; ++i) pos = mapping_->maps()[i].map(pos, 1);
    return pos;
  }

 private:
  void take(const StepMap& m);

  const Mapping* mapping_;
  std::size_t from_, to_;
  __int128 reach_ = INT64_MIN;  // positions from here on only shift
  __int128 shift_ = 0;
  bool irregular_ = false;
};

}  // namespace fw::transform
