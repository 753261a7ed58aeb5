// The transform object: recording steps, and the replace, mark and
// attribute operations.
#include "transform/transform.h"

#include <algorithm>
#include <type_traits>

#include "transform/replace.h"
#include "transform/rpos.h"

namespace fw::transform {

using model::Fragment;
using model::Mark;
using model::MarkSet;
using model::Node;
using model::NodeType;
using model::Slice;

std::string transform::StepError::debug() const { return "ApplyFailed(" + debug_quoted(text) + ")"; }

// Recording a step moves values into room made beforehand: nothing in it
// can fail.
static_assert(std::is_nothrow_move_constructible_v<Step> && std::is_nothrow_move_assignable_v<Node> &&
              std::is_nothrow_move_constructible_v<Node> && std::is_nothrow_move_constructible_v<StepMap>);

Result<Unit, transform::StepError> Transform::maybe_step(Step step) {
  auto applied = step.apply(doc_);
  if (!applied.ok()) return err(transform::StepError::apply_failed(std::string(applied.error().message())));
  auto map = step.get_map();
  if (!map.ok()) return err(transform::StepError::apply_failed(map.error()));
  reserve_steps(1);
  docs_.push_back(std::move(doc_));
  doc_ = std::move(*applied);
  mapping_.append_map(std::move(*map));
  steps_.push_back(std::move(step));
  return Unit{};
}

void Transform::reserve_steps(std::size_t n) {
  detail::reserve_more(docs_, n);
  detail::reserve_more(steps_, n);
  mapping_.reserve_maps(n);
}

void Transform::truncate(std::size_t n) noexcept {
  if (steps_.size() <= n) return;
  doc_ = std::move(docs_[n]);
  const auto at = static_cast<std::ptrdiff_t>(n);
  docs_.erase(docs_.begin() + at, docs_.end());
  steps_.erase(steps_.begin() + at, steps_.end());
  mapping_.truncate(n);
}

uint64_t Transform::map_window(uint64_t pos, int32_t assoc, std::size_t from, std::size_t to) const {
  const auto& maps = mapping_.maps();
  to = std::min(to, maps.size());
  for (std::size_t i = from; i < to; ++i) pos = maps[i].map(pos, assoc);
  return pos;
}

void Transform::replace(uint64_t from, std::optional<uint64_t> to_arg, const Slice& slice) {
  const uint64_t to = to_arg.value_or(from);
  auto size = slice.size();
  if (!size.ok()) return;  // invalid open depths: nothing can be placed
  if (from == to && *size == 0) return;
  auto step = replace::replace_step(doc_, from, to, slice);
  if (step.ok() && *step) try_step(std::move(**step));
}

void Transform::replace_with(uint64_t from, uint64_t to, const Fragment& content) {
  replace(from, to, Slice(content, 0, 0));
}

void Transform::insert(uint64_t pos, const Fragment& content) { replace(pos, pos, Slice(content, 0, 0)); }

void Transform::delete_(uint64_t from, uint64_t to) { replace(from, to, Slice()); }

void Transform::add_mark(uint64_t from, uint64_t to, const Mark& mark) {
  if (doc_.is_text()) return;
  AllOrNothing whole(*this);
  std::vector<Step> removing, adding;
  const model::MarkType mark_type = mark.type();
  doc_.content().nodes_between(
      from, to,
      [&](const Node& n, uint64_t pos, const Node* parent, std::size_t) {
        if (!n.is_inline() || mark.is_in_set(n.marks())) return true;
        // Where the mark cannot go, the marks it would exclude stay too.
        if (parent && !parent->node_type().allows_mark_type(mark_type)) return true;
        const uint64_t s = std::max(pos, from);
        const uint64_t e = std::min(to, pos + n.node_size());
        const MarkSet added = mark.add_to_set(n.marks());
        for (const Mark& m : n.marks())
          if (!m.is_in_set(added)) removing.push_back(RemoveMarkStep{{s, e}, m});
        adding.push_back(AddMarkStep{{s, e}, mark});
        return true;
      },
      0, &doc_);
  for (Step& s : removing) try_step(std::move(s));
  for (Step& s : adding) try_step(std::move(s));
}

void Transform::remove_mark(uint64_t from, uint64_t to, const std::optional<MarkOrType>& mark) {
  if (doc_.is_text()) return;
  struct Matched {
    Mark mark;
    uint64_t from, to;
    uint64_t step;
  };
  std::vector<Matched> matched;
  std::vector<std::size_t> prev, cur;  // entries touched at the previous / this inline node
  uint64_t k = 0;
  std::vector<Mark> to_remove;
  doc_.content().nodes_between(
      from, to,
      [&](const Node& n, uint64_t pos, const Node*, std::size_t) {
        if (!n.is_inline()) return true;
        ++k;
        to_remove.clear();
        if (!mark) {
          to_remove.assign(n.marks().begin(), n.marks().end());
        } else if (const auto* mt = std::get_if<model::MarkType>(&*mark)) {
          for (const Mark& m : n.marks())
            if (m.type() == *mt) to_remove.push_back(m);
        } else {
          const Mark& want = std::get<Mark>(*mark);
          if (want.is_in_set(n.marks())) to_remove.push_back(want);
        }
        cur.clear();
        if (!to_remove.empty()) {
          const uint64_t e = std::min(to, pos + n.node_size());
          for (const Mark& m : to_remove) {
            std::optional<std::size_t> found;
            for (std::size_t idx : prev)
              if (matched[idx].step == k - 1 && matched[idx].mark == m) {
                found = idx;
                break;
              }
            if (found) {
              matched[*found].to = e;
              matched[*found].step = k;
              cur.push_back(*found);
            } else {
              matched.push_back(Matched{m, std::max(pos, from), e, k});
              cur.push_back(matched.size() - 1);
            }
          }
        }
        std::sort(cur.begin(), cur.end());
        prev.swap(cur);
        return false;
      },
      0, &doc_);
  AllOrNothing whole(*this);
  for (Matched& m : matched) try_step(RemoveMarkStep{{m.from, m.to}, std::move(m.mark)});
}

void Transform::add_node_mark(uint64_t pos, const Mark& mark) {
  if (auto node = doc_.node_at(pos); node && mark.is_in_set(node->marks())) return;
  try_step(AddNodeMarkStep{pos, mark});
}

void Transform::remove_node_mark(uint64_t pos, const MarkOrType& mark) {
  auto node = doc_.node_at(pos);
  if (!node) return;
  if (const auto* m = std::get_if<Mark>(&mark)) {
    if (m->is_in_set(node->marks())) try_step(RemoveNodeMarkStep{pos, *m});
    return;
  }
  const model::MarkType mt = std::get<model::MarkType>(mark);
  std::vector<Step> steps;
  for (const Mark& m : node->marks())
    if (m.type() == mt) steps.push_back(RemoveNodeMarkStep{pos, m});
  AllOrNothing whole(*this);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) try_step(std::move(*it));
}

void Transform::set_node_attribute(uint64_t pos, std::string attr, json::Value value) {
  try_step(AttrStep{pos, std::move(attr), std::move(value)});
}

void Transform::set_doc_attribute(std::string attr, json::Value value) {
  try_step(DocAttrStep{std::move(attr), std::move(value)});
}

void Transform::set_node_markup(uint64_t pos, std::optional<NodeType> node_type, std::optional<json::Value> attrs,
                                std::optional<MarkSet> marks) {
  auto rp = doc_.resolve(pos);
  if (!rp.ok()) return;
  // Inside text there is no node boundary: the node after would be a cut
  // piece of the text, and replacing it would split the text.
  if (rp->text_offset() != 0) return;
  auto after = rp->node_after();
  if (!after.ok() || !*after) return;
  const Node& node = **after;
  // Text has no markup of its own to change, and turning it into a node
  // would drop its characters; an element of the text type would corrupt
  // the document.
  if (node.is_text() || (node_type && *node_type == Node::text(" ").node_type())) return;
  const NodeType type = node_type.value_or(node.node_type());
  // Absent attributes keep the node's own while its type stays; a new type
  // starts from its defaults (another type's attributes may not apply).
  json::Value new_attrs = attrs ? std::move(*attrs) : type == node.node_type() ? node.attrs() : json::Value();
  Node new_node = type.create(std::move(new_attrs), std::nullopt,
                              marks ? std::move(*marks) : node.marks());
  const uint64_t size = node.node_size();
  if (node.is_leaf() || detail::leaf_type(type)) {
    // The whole node is replaced, so that the step can be undone: a leaf
    // has no content positions to keep around a gap. The new node has no
    // content: a type that requires some would leave an invalid node, and
    // content of the old node would be lost.
    if (!type.valid_content(Fragment()) || node.content().size() != 0) return;
    replace(pos, pos + size, Slice(Fragment::from(std::move(new_node)), 0, 0));
    return;
  }
  if (!type.valid_content(node.content())) return;
  try_step(ReplaceAroundStep{{pos, pos + size}, pos + 1, pos + size - 1,
                             Slice(Fragment::from(std::move(new_node)), 0, 0), 1, true});
}

}  // namespace fw::transform
