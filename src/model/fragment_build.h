// Internal: assembling fragments. Children are appended one by one, or as
// ranges of another fragment whose whole chunks are shared rather than
// copied; the builder picks the flat or the chunked form.
#pragma once

#include <utility>
#include <vector>

#include "model/node.h"

namespace fw::model::detail {

class FragBuilder {
 public:
  FragBuilder() = default;
  explicit FragBuilder(std::size_t reserve) { cur_.reserve(reserve < kChunkSize ? reserve : kChunkSize); }

  void push(Node node, uint64_t size);
  void push(Node node) {
    const uint64_t size = node.node_size();
    push(std::move(node), size);
  }
  // Children i .. j-1 of `f`, with the sizes `f` recorded for them.
  void push_range(const Fragment& f, std::size_t i, std::size_t j);

  bool empty() const { return cur_.empty() && done_.empty(); }
  // The last child pushed (the builder is not empty).
  const Node& last();
  uint64_t last_size();
  // Replaces the last child by `node` of size `size`.
  void replace_last(Node node, uint64_t size);

  Fragment build();

 private:
  void flush();
  void push_chunk(const std::shared_ptr<const Chunk>& chunk);
  void reopen_last_chunk();

  std::vector<std::shared_ptr<const Chunk>> done_;
  std::vector<FragEntry> cur_;  // ends relative to cur_start_
  uint64_t cur_start_ = 0;
  uint64_t total_ = 0;
};

// Two text nodes with equal marks.
inline bool joinable(const Node& a, const Node& b) {
  return a.is_text() && b.is_text() && a.marks() == b.marks();
}

}  // namespace fw::model::detail
