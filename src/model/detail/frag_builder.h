// Model internals: assembling fragments. Children are appended one by one,
// or as ranges of another fragment whose whole blocks are shared rather than
// copied; the builder keeps the block tree balanced.
//
// For the model's own sources (fragment and replace code); nothing outside
// src/model includes it.
#pragma once

#include <utility>
#include <vector>

#include "model/node.h"

namespace fw::model::detail {

class FragBuilder {
 public:
  FragBuilder() = default;
  explicit FragBuilder(std::size_t reserve) { pending_.reserve(reserve < kFanout ? reserve : kFanout); }

  void push(Node node, uint64_t size) { pending_.push_back(SizedNode{std::move(node), size}); }
  void push(Node node) {
    const uint64_t size = node.node_size();
    push(std::move(node), size);
  }
  // `node` of recorded size `size`, joined to the last child when the two
  // are joinable (model::joinable, node.h).
  void push_joining(const Node& node, uint64_t size);
  // Children i .. j-1 of `f`, with the sizes `f` recorded for them.
  void push_range(const Fragment& f, std::size_t i, std::size_t j);
  // The same, but joinable text joined as push_joining joins it, within the
  // range and with the child before. Whole blocks where nothing joins are
  // still shared.
  void push_range_joining(const Fragment& f, std::size_t i, std::size_t j);

  bool empty() const { return pending_.empty() && acc_.empty(); }
  // The last child pushed (the builder is not empty).
  const Node& last();
  uint64_t last_size();
  // Replaces the last child by `node` of size `size`.
  void replace_last(Node node, uint64_t size);

  Fragment build();

 private:
  void flush();
  void push_block(const FragNode* t, std::size_t i, std::size_t j, bool joining);
  // The last child pushed, read without reopening a shared block (nullptr
  // when the builder is empty).
  const Node* peek_last() const;
  void reopen_last_leaf();

  // Children pushed one by one since the last shared range, not yet in acc_.
  std::vector<SizedNode> pending_;
  Fragment acc_;  // everything before them
};

// The joined node of text nodes led by `first`, holding `text`; `source`
// as Node::new_text_node takes it (text_type_source over the run).
inline Node joined_text(const Node& first, const Node& source, Text text) {
  return Node::new_text_node(source, TextNode{first.marks(), std::move(text)});
}
inline Node join_two(const Node& a, const Node& b) {
  return joined_text(a, Node::text_type_source(a, b), Text::join(a.text_value(), b.text_value()));
}

}  // namespace fw::model::detail
