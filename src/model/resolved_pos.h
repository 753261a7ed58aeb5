// A position resolved against a document: the node, child index and child
// offset at every depth from the root down to the innermost element that
// holds the position. It shares the document (no dangling references), and
// every accessor that takes a depth checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "model/errors.h"
#include "model/marks.h"
#include "model/node.h"
#include "util/result.h"

namespace fw::model {

class NodeRange;

class ResolvedPos {
 public:
  struct Entry {
    Node node;
    std::size_t index;  // child of `node` at which the position lies
    uint64_t offset;    // absolute start of that child (end of content at the end)
  };

  // Refuses a text root (RangeError naming pos) and a pos beyond the content.
  static Result<ResolvedPos, ResolveErr> resolve(const Node& root, uint64_t pos);

  uint64_t pos() const { return pos_; }
  std::size_t depth() const { return path_.size() - 1; }
  uint64_t parent_offset() const { return parent_offset_; }
  // How far the position lies inside a text node (0 on a child boundary).
  uint64_t text_offset() const { return pos_ - path_.back().offset; }
  const Node& doc() const { return path_.front().node; }
  const Node& parent() const { return path_.back().node; }

  // d in 0 ..= depth().
  Result<Node, DepthError> node(std::size_t d) const;
  Result<std::size_t, DepthError> index(std::size_t d) const;
  Result<std::size_t, DepthError> index_after(std::size_t d) const;
  Result<uint64_t, DepthError> end(std::size_t d) const;
  Result<uint64_t, DepthError> pos_at_index(std::size_t index, std::size_t d) const;
  // d in 0 ..= depth() + 1.
  Result<uint64_t, DepthError> start(std::size_t d) const;
  Result<std::optional<uint64_t>, DepthError> before(std::size_t d) const;
  Result<std::optional<uint64_t>, DepthError> after(std::size_t d) const;
  // Shorthands at depth(), which cannot fail.
  std::size_t index() const { return path_.back().index; }
  std::size_t index_after() const { return text_offset() == 0 ? index() : index() + 1; }
  uint64_t start() const { return pos_ - parent_offset_; }
  uint64_t end() const { return start() + parent().content().size(); }

  bool same_parent(const ResolvedPos& other) const { return start() == other.start(); }
  std::size_t shared_depth(uint64_t pos) const;

  Result<std::optional<Node>, SplitError> node_before() const;
  Result<std::optional<Node>, SplitError> node_after() const;
  MarkSet marks() const;
  std::optional<MarkSet> marks_across() const;

  std::optional<NodeRange> block_range(const ResolvedPos* other = nullptr,
                                       const std::function<bool(const Node&)>& pred = nullptr) const;

  const std::vector<Entry>& path() const { return path_; }

 private:
  ResolvedPos() = default;
  std::vector<Entry> path_;
  uint64_t pos_ = 0;
  uint64_t parent_offset_ = 0;
};

class NodeRange {
 public:
  NodeRange(ResolvedPos from, ResolvedPos to, std::size_t depth)
      : from_(std::move(from)), to_(std::move(to)), depth_(depth) {}

  const ResolvedPos& from() const { return from_; }
  const ResolvedPos& to() const { return to_; }
  std::size_t depth() const { return depth_; }

  // Each needs depth() <= from().depth() (and to().depth() for end);
  // ranges built by block_range always satisfy it.
  Result<uint64_t, DepthError> start() const;  // from.before(depth + 1)
  Result<uint64_t, DepthError> end() const;    // to.after(depth + 1)

 private:
  ResolvedPos from_;
  ResolvedPos to_;
  std::size_t depth_;
};

}  // namespace fw::model
