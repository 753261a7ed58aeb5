#include "transform/map.h"

#include <algorithm>

namespace fw::transform {

namespace {

// Signed reading of a stored unsigned value (two's complement, C++20).
inline int64_t s(uint64_t v) { return static_cast<int64_t>(v); }

}  // namespace

MapResult StepMap::map_result_impl(uint64_t pos, int32_t assoc, bool pos_only) const {
  const size_t old_idx = inverted_ ? 2 : 1, new_idx = inverted_ ? 1 : 2;
  uint64_t diff = 0;
  const size_t n = triple_count();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = 3 * k;
    const uint64_t start = inverted_ ? ranges_[i] - diff : ranges_[i];
    if (s(start) > s(pos)) break;
    const uint64_t old_size = ranges_[i + old_idx];
    const uint64_t new_size = ranges_[i + new_idx];
    const uint64_t end = start + old_size;
    if (s(pos) <= s(end)) {
      const int side = old_size == 0 ? assoc : pos == start ? -1 : pos == end ? 1 : assoc;
      MapResult r;
      r.pos = start + diff + (side < 0 ? 0 : new_size);
      if (pos_only) return r;
      const bool at_edge = assoc < 0 ? pos == start : pos == end;
      if (!at_edge) r.recover = ((pos - start) << 16) + static_cast<uint64_t>(k);
      r.del_info = pos == start ? DEL_AFTER : pos == end ? DEL_BEFORE : DEL_ACROSS;
      if (!at_edge) r.del_info |= DEL_SIDE;
      return r;
    }
    diff += new_size - old_size;
  }
  MapResult r;
  r.pos = pos + diff;
  return r;
}

uint64_t StepMap::map(uint64_t pos, int32_t assoc) const {
  return map_result_impl(pos, assoc, true).pos;
}

MapResult StepMap::map_result(uint64_t pos, int32_t assoc) const {
  return map_result_impl(pos, assoc, false);
}

std::optional<uint64_t> StepMap::recover(uint64_t value) const {
  if (ranges_.size() % 3 != 0) return std::nullopt;
  const uint64_t k = value & 0xFFFF;
  const uint64_t offset = value >> 16;
  if (3 * k + 3 > ranges_.size()) return std::nullopt;
  if (offset > ranges_[3 * k + 1] && offset > ranges_[3 * k + 2]) return std::nullopt;
  int64_t diff = 0;
  if (!inverted_) {
    for (uint64_t j = 0; j < k; ++j) {
      const int64_t old_size = s(ranges_[3 * j + 1]);
      const int64_t new_size = s(ranges_[3 * j + 2]);
      if (old_size < 0 || new_size < 0) return std::nullopt;
      // Both are non-negative, so their difference cannot overflow.
      if (__builtin_add_overflow(diff, new_size - old_size, &diff)) return std::nullopt;
    }
  }
  const int64_t start = s(ranges_[3 * k]);
  if (start < 0) return std::nullopt;
  int64_t result;
  // offset is at most 2^48, so it fits a signed value.
  if (__builtin_add_overflow(start, diff, &result)) return std::nullopt;
  if (__builtin_add_overflow(result, static_cast<int64_t>(offset), &result)) return std::nullopt;
  if (result < 0) return std::nullopt;
  return static_cast<uint64_t>(result);
}

void Mapping::mirror_room(std::size_t n, std::vector<uint64_t>& fresh) {
  if (mirror_)
    detail::reserve_more(*mirror_, n);
  else
    fresh.reserve(n);
}

void Mapping::add_mirrors(const std::vector<uint64_t>& values, std::vector<uint64_t>& fresh) noexcept {
  if (values.empty()) return;
  if (!mirror_) mirror_.emplace(std::move(fresh));
  mirror_->insert(mirror_->end(), values.begin(), values.end());
}

template <class Make>
void Mapping::append_maps(std::size_t n, const Make& make) {
  detail::reserve_more(maps_, n);
  const std::size_t old = maps_.size();
  try {
    for (std::size_t i = 0; i < n; ++i) maps_.push_back(make(i));
  } catch (...) {
    maps_.erase(maps_.begin() + static_cast<std::ptrdiff_t>(old), maps_.end());
    throw;
  }
  // The window reaches the maps appended; with none, it stays as it was.
  if (n > 0) to_ = maps_.size();
}

void Mapping::append_map(StepMap map, std::optional<uint64_t> mirror) {
  // Room for everything first: a pair half stored would pair every later
  // one wrongly.
  std::vector<uint64_t> fresh;
  if (mirror) mirror_room(2, fresh);
  detail::reserve_more(maps_, 1);
  maps_.push_back(std::move(map));
  to_ = maps_.size();
  if (mirror) {
    if (!mirror_) mirror_.emplace(std::move(fresh));
    mirror_->push_back(maps_.size() - 1);
    mirror_->push_back(*mirror);
  }
}

void Mapping::set_mirror(uint64_t n, uint64_t m) {
  std::vector<uint64_t> fresh;
  mirror_room(2, fresh);
  if (!mirror_) mirror_.emplace(std::move(fresh));
  mirror_->push_back(n);
  mirror_->push_back(m);
}

std::optional<uint64_t> Mapping::get_mirror(uint64_t n) const {
  if (!mirror_) return std::nullopt;
  const auto& mir = *mirror_;
  for (size_t i = 0; i + 1 < mir.size(); i += 2) {
    if (mir[i] == n) return mir[i + 1];
    if (mir[i + 1] == n) return mir[i];
  }
  return std::nullopt;
}

// The mirror pairs to add are found first, then room is made for them and
// for the maps, and the maps are copied; only then is anything recorded.
void Mapping::append_mapping(const Mapping& other) {
  if (&other == this) {
    const Mapping copy = other;
    append_mapping(copy);
    return;
  }
  const uint64_t start = maps_.size();
  const std::size_t n = other.maps_.size();
  std::vector<uint64_t> pairs;
  for (uint64_t i = 0; i < n; ++i) {
    const auto p = other.get_mirror(i);
    if (p && *p < i) pairs.insert(pairs.end(), {start + i, start + *p});
  }
  std::vector<uint64_t> fresh;
  if (!pairs.empty()) mirror_room(pairs.size(), fresh);
  append_maps(n, [&](std::size_t i) { return other.maps_[i]; });
  add_mirrors(pairs, fresh);
}

void Mapping::append_mapping_inverted(const Mapping& other) {
  if (&other == this) {
    const Mapping copy = other;
    append_mapping_inverted(copy);
    return;
  }
  const uint64_t start = maps_.size();
  const uint64_t n = other.maps_.size();
  const uint64_t total = start + n;
  std::vector<uint64_t> pairs;
  for (uint64_t i = n; i-- > 0;) {
    const auto p = other.get_mirror(i);
    // The partner's index counted from the end. Unchecked: for a pair that
    // names a map beyond the other mapping's end the index wraps around.
    if (p && *p > i) pairs.insert(pairs.end(), {start + (n - 1 - i), total - *p - 1});
  }
  std::vector<uint64_t> fresh;
  if (!pairs.empty()) mirror_room(pairs.size(), fresh);
  append_maps(static_cast<std::size_t>(n), [&](std::size_t k) { return other.maps_[n - 1 - k].invert(); });
  add_mirrors(pairs, fresh);
}

Mapping Mapping::slice(uint64_t from, std::optional<uint64_t> to) const {
  Mapping m;
  m.maps_ = maps_;
  m.mirror_ = mirror_;
  m.from_ = from;
  m.to_ = to ? *to : maps_.size();
  return m;
}

Mapping Mapping::invert() const {
  Mapping m;
  m.append_mapping_inverted(*this);
  return m;
}

MapResult Mapping::map_impl(uint64_t pos, int32_t assoc, bool pos_only) const {
  const uint64_t end = to_ < maps_.size() ? to_ : maps_.size();
  const bool mirrors = mirror_ && mirror_->size() >= 2;
  uint8_t flags = 0;
  uint64_t i = from_;
  while (i < end) {
    const MapResult r = maps_[i].map_result_impl(pos, assoc, false);
    if (mirrors && r.recover) {
      const auto p = get_mirror(i);
      if (p && i < *p && *p < end) {
        if (const auto q = maps_[*p].recover(*r.recover)) {
          pos = *q;
          i = *p + 1;
          continue;
        }
      }
    }
    flags |= r.del_info;
    pos = r.pos;
    ++i;
  }
  MapResult out;
  out.pos = pos;
  if (!pos_only) out.del_info = flags;
  return out;
}

uint64_t Mapping::map(uint64_t pos, int32_t assoc) const {
  if (!mirror_) {
    const uint64_t end = to_ < maps_.size() ? to_ : maps_.size();
    for (uint64_t i = from_; i < end; ++i) pos = maps_[i].map(pos, assoc);
    return pos;
  }
  return map_impl(pos, assoc, true).pos;
}

MapResult Mapping::map_result(uint64_t pos, int32_t assoc) const {
  return map_impl(pos, assoc, false);
}

// A map whose ranges are ordered and of non-negative sizes moves every
// position at or after its last range's end by its total change: from there
// StepMap::map passes over every range (or stops at the last one when the
// position is its end, with the same result). At exactly that end an earlier
// range ending there too would stop the walk early, so the threshold is one
// further then. Other maps are mapped step by step.
void ForwardMap::take(const StepMap& m) {
  const std::vector<uint64_t>& r = m.ranges();
  const std::size_t n = m.triple_count();
  if (m.inverted()) {
    irregular_ = true;
    return;
  }
  __int128 change = 0, prev_end = 0, threshold = 0;
  bool tie = false;
  for (std::size_t k = 0; k < n; ++k) {
    const int64_t start = static_cast<int64_t>(r[3 * k]);
    const int64_t old_size = static_cast<int64_t>(r[3 * k + 1]);
    const int64_t new_size = static_cast<int64_t>(r[3 * k + 2]);
    if (old_size < 0 || new_size < 0 || (k > 0 && start < prev_end)) {
      irregular_ = true;
      return;
    }
    const __int128 end = static_cast<__int128>(start) + old_size;
    tie = k > 0 && end == prev_end;
    prev_end = end;
    change += static_cast<__int128>(new_size) - old_size;
  }
  if (n > 0) threshold = tie ? prev_end + 1 : prev_end;
  // In the window's first coordinates: before this map, positions have moved
  // by shift_ already.
  if (n > 0) reach_ = std::max(reach_, threshold - shift_);
  shift_ += change;
}

}  // namespace fw::transform
