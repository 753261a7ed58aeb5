// Content checks and node building on top of the schema's automata.
#include <string>

#include "model/child_run.h"
#include "model/node.h"

namespace fw::model {

std::optional<ContentMatch> ContentMatch::match_fragment(const Fragment& frag) const {
  return match_fragment(frag, 0, frag.child_count());
}

Result<ContentMatch, ContentMatchError> Node::content_match_at(std::size_t index) const {
  // A node of a type the installed store does not hold (one of another
  // schema, looked at inside this schema's context) has no automaton.
  if (!node_type().known()) return err(ContentMatchError{});
  const std::size_t n = child_count();
  auto m = node_type().content_match().match_fragment(content(), 0, index < n ? index : n);
  if (!m) return err(ContentMatchError{});
  return *m;
}

Result<bool, ContentMatchError> Node::can_replace(std::size_t from, std::size_t to, const Fragment* replacement,
                                                  std::size_t start, std::size_t end) const {
  static const Fragment kEmpty;
  const Fragment& repl = replacement ? *replacement : kEmpty;
  FW_TRY(ContentMatch m, content_match_at(from));
  const std::size_t end2 = end < repl.child_count() ? end : repl.child_count();
  if (end2 < start) return false;
  auto one = m.match_fragment(repl, start, end2);
  if (!one) return false;
  if (to > child_count()) return false;
  auto two = one->match_fragment(content(), to, child_count());
  if (!two || !two->valid_end()) return false;
  const NodeType type = node_type();
  // Children without marks pass any type's mark check, and every child
  // passes where the type allows every mark. Neither walks a wide
  // replacement.
  if (!type.allows_all_marks() && children_carry_marks(repl, start, end2))
    for (std::size_t i = start; i < end2; ++i)
      if (!type.allow_marks(repl.child(i).marks())) return false;
  return true;
}

bool Node::can_replace_with(std::size_t from, std::size_t to, NodeType type) const {
  auto m = content_match_at(from);
  if (!m.ok()) return false;
  auto one = m->match_type(type);
  if (!one) return false;
  if (to > child_count()) return false;
  auto two = one->match_fragment(content(), to, child_count());
  return two && two->valid_end();
}

bool Node::can_append(const Node& other) const {
  if (other.is_text() || other.child_count() == 0) return true;
  if (is_text() || !node_type().known()) return false;
  auto one = node_type().content_match().match_fragment(content());
  if (!one) return false;
  auto two = one->match_fragment(other.content());
  return two && two->valid_end();
}

Result<Unit, std::string> Node::check() const {
  // Each node's own checks come before its children's, so the first message
  // of a pre-order walk is the answer. The walk keeps its own stack.
  struct Frame {
    const Node* node;
    std::size_t next_child;  // 0: own checks not yet done (children follow)
    bool started;
  };
  auto check_marks = [](const Node& n) -> Result<Unit, std::string> {
    for (const Mark& m : n.marks()) FW_PROPAGATE(m.type().check_attrs(m.attrs()));
    if (!n.marks().is_canonical())
      return err(std::string("Invalid collection of marks for node ") + std::string(n.node_type().name()));
    return Unit{};
  };
  std::vector<Frame> stack{{this, 0, false}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& n = *f.node;
    if (!f.started) {
      f.started = true;
      FW_PROPAGATE(n.node_type().check_attrs(n.attrs()));
      if (!n.content_valid())
        return err(std::string("Invalid content for node ") + std::string(n.node_type().name()));
    }
    if (n.is_element() && f.next_child < n.child_count()) {
      const Node* c = &n.content().child(f.next_child++);
      stack.push_back(Frame{c, 0, false});
      continue;
    }
    FW_PROPAGATE(check_marks(n));
    stack.pop_back();
  }
  return Unit{};
}

std::optional<Node> NodeType::create_and_fill(json::Value attrs, std::optional<Fragment> content,
                                              std::optional<MarkSet> marks) const {
  // The defaults overridden by the given attributes, as create makes them.
  json::Value full = create(std::move(attrs), std::nullopt, std::nullopt).attrs();
  const ContentMatch start = content_match();
  Fragment final_content;
  if (content && content->size() != 0) {
    auto before = start.fill_before(*content, false, 0);
    if (!before) return std::nullopt;
    Fragment joined = before->append(*content);
    auto m = start.match_fragment(joined);
    if (!m) return std::nullopt;
    auto after = m->fill_before(Fragment(), true, 0);
    if (!after) return std::nullopt;
    final_content = joined.append(*after);
  } else {
    std::optional<ContentMatch> m = start;
    if (content) m = start.match_fragment(*content);
    if (!m) return std::nullopt;
    auto after = m->fill_before(Fragment(), true, 0);
    if (!after) return std::nullopt;
    final_content = content ? content->append(*after) : *after;
  }
  return create(std::move(full), std::move(final_content), std::move(marks));
}

}  // namespace fw::model
