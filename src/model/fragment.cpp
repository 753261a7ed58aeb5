// Fragments' operations (model/fragment.h): making, cutting, joining,
// splicing and replacing children. The block surgery under them is in
// frag_surgery.cpp, the builder in frag_builder.cpp, the walks (positions,
// equality, differences) in frag_walks.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/child_run.h"
#include "model/detail/frag_builder.h"
#include "model/detail/frag_surgery.h"
#include "model/fragment.h"

namespace fw::model {

using detail::FragBuilder;
using detail::join_two;

namespace {

// Units [u0, u1) of a text node's text, one piece of a run that joins.
struct RunPiece {
  const Node* node;
  uint64_t u0, u1;
};

// The one fold that makes a run of joinable text one text node: the n
// pieces' texts in order (piece(k) gives the k-th), typed as new_text_node
// takes it from the run (text_type_source over its nodes). `pieces` has
// room for n.
template <class PieceAt>
Result<Node, SplitError> join_text_run(std::size_t n, PieceAt&& piece, TextPiece* pieces) {
  const Node* source = piece(0).node;
  for (std::size_t k = 0; k < n; ++k) {
    const RunPiece p = piece(k);
    pieces[k] = TextPiece{&p.node->text_value(), p.u0, p.u1};
    source = &Node::text_type_source(*source, *p.node);
  }
  FW_TRY(Text text, Text::concat(std::span<const TextPiece>(pieces, n)));
  return detail::joined_text(*piece(0).node, *source, std::move(text));
}

// Merges a run of joinable text nodes [first, last) into one text node.
Node join_run(const std::vector<Node>& nodes, std::size_t first, std::size_t last) {
  if (last - first == 1) return nodes[first];
  auto pieces = std::make_unique_for_overwrite<TextPiece[]>(last - first);
  // Whole texts: no edge to fall inside a character.
  return std::move(join_text_run(last - first, [&](std::size_t k) { return RunPiece{&nodes[first + k], 0, kToEnd}; },
                                 pieces.get()))
      .value();
}

}  // namespace

Fragment Fragment::from_array(std::vector<Node> nodes) {
  FragBuilder b(nodes.size());
  std::size_t i = 0;
  while (i < nodes.size()) {
    std::size_t j = i + 1;
    while (j < nodes.size() && joinable(nodes[j - 1], nodes[j])) ++j;
    b.push(join_run(nodes, i, j));
    i = j;
  }
  return b.build();
}

Fragment Fragment::from(std::vector<Node> nodes) {
  FragBuilder b(nodes.size());
  for (auto& n : nodes) b.push(std::move(n));
  return b.build();
}

Fragment Fragment::from_sized(SizedNode* children, std::size_t n) { return detail::bulk(children, n); }

Fragment Fragment::from(Node node) {
  FragBuilder b(1);
  b.push(std::move(node));
  return b.build();
}

Result<Fragment, SplitError> Fragment::cut(uint64_t from, uint64_t to) const {
  const uint64_t total = size();
  if (from == 0 && to >= total) return *this;
  const uint64_t end_pos = to < total ? to : total;
  if (from >= end_pos) return Fragment();
  // The first child that ends after `from`, and the first that reaches end_pos.
  const auto first = locate_pos(from + 1);
  const auto last = locate_pos(end_pos);
  FragBuilder b;
  auto add_edge = [&](std::size_t i, uint64_t start, uint64_t end) -> Result<Unit, SplitError> {
    const Node& child = this->child(i);
    if (end > end_pos || start < from) {
      Node piece;
      if (child.is_text()) {
        FW_TRY(piece, child.cut(from > start ? from - start : 0, end_pos - start));
      } else {
        const uint64_t csize = child.content().size();
        const uint64_t cf = from > start + 1 ? from - start - 1 : 0;
        const uint64_t ct = end_pos - start - 1 < csize ? end_pos - start - 1 : csize;
        FW_TRY(piece, child.cut(cf, ct));
      }
      if (piece.same_object(child))
        b.push(piece, end - start);
      else
        b.push(std::move(piece));
    } else {
      b.push(child, end - start);
    }
    return Unit{};
  };
  FW_PROPAGATE(add_edge(first.index, first.start, first.end));
  if (last.index > first.index) {
    b.push_range(*this, first.index + 1, last.index);
    FW_PROPAGATE(add_edge(last.index, last.start, last.end));
  }
  return b.build();
}

Result<Fragment, IndexError> Fragment::cut_by_index(std::size_t from, std::size_t to) const {
  const std::size_t n = child_count();
  if (to > n) return err(IndexError{to});
  if (from > to) return err(IndexError{from});
  if (from == to) return Fragment();
  if (from == 0 && to == n) return *this;
  FragBuilder b(to - from);
  b.push_range(*this, from, to);
  return b.build();
}

Fragment Fragment::append(const Fragment& other) const {
  if (other.empty()) return *this;
  if (empty()) return other;
  const std::size_t n = child_count(), m = other.child_count();
  const Node& last = child(n - 1);
  const Node& first = other.child(0);
  FragBuilder b(n + m);
  if (joinable(last, first)) {
    b.push_range(*this, 0, n - 1);
    b.push(join_two(last, first), (child_end(n - 1) - child_start(n - 1)) + other.child_end(0));
    b.push_range(other, 1, m);
  } else {
    b.push_range(*this, 0, n);
    b.push_range(other, 0, m);
  }
  return b.build();
}

namespace {

// Children pushed in order, where text at a seam may join its neighbour: a
// run of text pieces with equal marks is made into one node when it ends.
class SpliceBuilder {
 public:
  explicit SpliceBuilder(std::size_t reserve) : b_(reserve) {}
  // Children pushed straight to the builder end the run first.
  FragBuilder& builder() {
    end_run();
    return b_;
  }
  // A whole child of recorded size; `seam`: a text may join the run before.
  void node(const Node& n, uint64_t size, bool seam) {
    if (n.is_text()) {
      piece(n, 0, n.text_value().utf16_len(), size, seam);
      return;
    }
    end_run();
    b_.push(n, size);
  }
  // The units [u0, u1) of a text child (size: the whole child's).
  void piece(const Node& n, uint64_t u0, uint64_t u1, uint64_t size, bool seam) {
    if (!(seam && run_n_ > 0 && joinable(*run_[run_n_ - 1].node, n))) end_run();
    if (run_n_ == std::size(run_)) end_run();
    run_[run_n_++] = Run{&n, u0, u1, size};
  }
  // Whether a text was cut or joined: made anew from its pieces.
  bool reshaped() const { return reshaped_; }
  Result<Fragment, SplitError> build() {
    end_run();
    if (failed_) return err(*failed_);
    return b_.build();
  }

 private:
  struct Run {
    const Node* node;
    uint64_t u0, u1, size;
  };
  void end_run() {
    if (run_n_ == 0) return;
    const std::size_t n = std::exchange(run_n_, 0);
    if (n == 1 && run_[0].u0 == 0 && run_[0].u1 >= run_[0].node->text_value().utf16_len()) {
      b_.push(*run_[0].node, run_[0].size);
      return;
    }
    reshaped_ = true;
    TextPiece pieces[std::size(run_)];
    auto joined = join_text_run(
        n, [&](std::size_t k) { return RunPiece{run_[k].node, run_[k].u0, run_[k].u1}; }, pieces);
    if (!joined.ok()) {
      if (!failed_) failed_ = joined.error();
      return;
    }
    b_.push(std::move(joined).value());
  }

  FragBuilder b_;
  Run run_[3];  // a cut edge, one inserted text and the other cut edge
  std::size_t run_n_ = 0;
  std::optional<SplitError> failed_;  // the first split that failed
  bool reshaped_ = false;
};

}  // namespace

Result<Fragment, SplitError> Fragment::splice(uint64_t from, uint64_t to, const Fragment& insert,
                                              bool* reshaped) const {
  const std::size_t n = child_count(), m = insert.child_count();
  // Nothing put in and nothing taken out, inside one text: that text stays
  // whole (and keeps its type), rather than being cut and joined again.
  if (from == to && m == 0 && from > 0 && from < size()) {
    const PosLoc l = locate_pos(from);
    const Node& c = child(l.index);
    if (l.start < from && from < l.end && c.is_text()) {
      // Not between the two halves of a character, which no cut may split.
      if (!split_at_utf16(c.text_value().view(), from - l.start)) return err(SplitError{});
      if (reshaped) *reshaped = false;
      return *this;
    }
  }
  SpliceBuilder out(n + m);
  // Cut edges of elements, kept alive until the end.
  std::optional<Node> left_cut, right_cut;
  // The head: children wholly before `from`, then the one it cuts.
  if (from > 0) {
    const PosLoc l = locate_pos(from);
    out.builder().push_range(*this, 0, l.index);
    const Node& c = child(l.index);
    if (l.end == from) {
      out.node(c, l.end - l.start, false);
    } else if (c.is_text()) {
      out.piece(c, 0, from - l.start, 0, false);
    } else {
      const uint64_t ct = std::min(from - l.start - 1, c.content().size());
      FW_TRY(Node edge, c.cut(0, ct));
      left_cut = std::move(edge);
      if (left_cut->same_object(c))
        out.node(*left_cut, l.end - l.start, false);
      else
        out.node(*left_cut, left_cut->node_size(), false);
    }
  }
  // The insert: its first and last children may join across the seams.
  if (m > 0) {
    out.node(insert.child(0), insert.child_end(0), true);
    if (m > 2) out.builder().push_range(insert, 1, m - 1);
    if (m > 1) out.node(insert.child(m - 1), insert.size() - insert.child_start(m - 1), false);
  }
  // The tail: the child `to` cuts, then those wholly after it.
  if (to < size()) {
    const PosLoc l = locate_pos(to + 1);
    const Node& c = child(l.index);
    if (l.start == to) {
      out.node(c, l.end - l.start, true);
    } else if (c.is_text()) {
      out.piece(c, to - l.start, kToEnd, 0, true);
    } else {
      const uint64_t csize = c.content().size();
      const uint64_t cf = to > l.start + 1 ? to - l.start - 1 : 0;
      FW_TRY(Node edge, c.cut(cf, csize));
      right_cut = std::move(edge);
      if (right_cut->same_object(c))
        out.node(*right_cut, l.end - l.start, true);
      else
        out.node(*right_cut, right_cut->node_size(), true);
    }
    out.builder().push_range(*this, l.index + 1, n);
  }
  auto built = out.build();
  // At a point every child stays, so a child fewer than they and the insert
  // make is an empty text that stood there, dropped.
  if (reshaped) *reshaped = out.reshaped() || (from == to && built.ok() && built->child_count() != n + m);
  return built;
}

Result<Fragment, IndexError> Fragment::replace_child(std::size_t index, Node node) const {
  const std::size_t n = child_count();
  if (index >= n) return err(IndexError{index});
  if (child(index) == node) return *this;
  const uint64_t size = node.node_size();
  return detail::replace_in(root_.get(), index, std::move(node), size);
}

Result<Fragment, IndexError> Fragment::replace_rebuilt_child(std::size_t index, Node node) const {
  if (index >= child_count()) return err(IndexError{index});
  if (child(index).same_object(node)) return *this;
#if defined(FW_CHECK_INVARIANTS)
  if (child(index) == node) {
    std::fprintf(stderr, "a child rebuilt above an edit equals the one it replaces\n");
    std::abort();
  }
#endif
  const uint64_t size = node.node_size();
  return detail::replace_in(root_.get(), index, std::move(node), size);
}

Fragment Fragment::add_to_start(Node node) const {
  FragBuilder b(child_count() + 1);
  b.push(std::move(node));
  b.push_range(*this, 0, child_count());
  return b.build();
}

Fragment Fragment::add_to_end(Node node) const {
  FragBuilder b(child_count() + 1);
  b.push_range(*this, 0, child_count());
  b.push(std::move(node));
  return b.build();
}

namespace {

// One state, raising a flag for a child that holds a newline: a text with
// one, or an element with one anywhere below (asked of its own content, which
// keeps its own summaries).
class NewlinesMachine final : public ChildMachine {
 public:
  NewlinesMachine() noexcept : ChildMachine(static_cast<uint64_t>(ModelMachineKey::kNewlines), 1) {}
  uint32_t step(uint32_t, const Node&) const override { return 0; }
  uint32_t flags(const Node& child) const override {
    if (child.is_element()) return child.content().holds_newlines() ? 1 : 0;
    const std::string_view v = child.text_value().view();
    return v.find_first_of("\n\r") != std::string_view::npos ? 1 : 0;
  }
};

}  // namespace

bool Fragment::holds_newlines() const {
  if (empty()) return false;
  return run_children(*this, NewlinesMachine(), 0, 0, child_count()).flags != 0;
}

}  // namespace fw::model
