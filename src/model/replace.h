// Slices and the replace algorithm. Node::replace (node.h) is the entry; the
// helpers below are also used by replace-around steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "model/errors.h"
#include "model/node.h"
#include "util/result.h"

namespace fw::model {

class Slice {
 public:
  Slice() = default;  // the empty slice
  Slice(Fragment content, uint64_t open_start, uint64_t open_end)
      : content_(std::move(content)), open_start_(open_start), open_end_(open_end) {}

  const Fragment& content() const { return content_; }
  uint64_t open_start() const { return open_start_; }
  uint64_t open_end() const { return open_end_; }

  // content size - open_start - open_end, or "invalid slice open depth".
  Result<uint64_t, SliceSizeError> size() const;

  friend bool operator==(const Slice& a, const Slice& b) {
    return a.open_start_ == b.open_start_ && a.open_end_ == b.open_end_ && a.content_ == b.content_;
  }

 private:
  Fragment content_;
  uint64_t open_start_ = 0;
  uint64_t open_end_ = 0;
};

// One level of insert_into's descent: the child of a fragment at a distance
// (a boundary gives the child after it), entered when it is an element that
// holds the distance strictly inside. Whoever predicts where insert_into
// ends up asks this, so that the two cannot disagree.
struct DescentStep {
  std::size_t index;  // the child find_index gives (child_count() at the end)
  const Node* into;   // that child, when it is an element holding dist inside; else null
  uint64_t inner;     // dist within into's content (0 when into is null)
};

inline Result<DescentStep, IndexError> descent_step(const Fragment& frag, uint64_t dist) {
  auto found = frag.find_index(dist);
  if (!found.ok()) return err(found.error());
  const auto [i, start] = *found;
  const Node* child = frag.maybe_child(i);
  if (child && start != dist && child->is_element()) return DescentStep{i, child, dist - start - 1};
  return DescentStep{i, nullptr, 0};
}

// Puts `insert` into `content` at distance `dist`, descending into the
// element that holds dist (descent_step). Absent when a closed parent's
// content check refuses the insertion; InvalidContent, naming the parent's
// type, when the content a cut or join of text at the seams leaves it is
// invalid. The counters switch the checks off on the open edges.
Result<std::optional<Fragment>, InsertError> insert_into(const Fragment& content, uint64_t dist, Fragment insert,
                                                         uint64_t open_start, uint64_t open_end,
                                                         const Node* parent = nullptr);

// Takes the flat range from..to out of `content`.
Result<Fragment, RemoveRangeError> remove_range(const Fragment& content, uint64_t from, uint64_t to);

}  // namespace fw::model
