#include "model/node.h"

#include <algorithm>

#include "model/fragment_build.h"

namespace fw::model {

namespace {

// JSON nesting of a node's own object with its "attrs" and "marks" (the
// parts the writer leaves out when null, empty or absent add nothing).
uint32_t own_json_nesting(const json::Value& attrs, const MarkSet& marks) {
  std::size_t n = 1;
  if (!attrs.is_null() && !attrs.is_empty_object()) n = std::max<std::size_t>(n, 1 + attrs.nesting());
  if (!marks.empty()) {
    n = std::max<std::size_t>(n, 3);  // "marks" array and a mark object
    for (const Mark& m : marks)
      if (!m.attrs().is_null() && !m.attrs().is_empty_object())
        n = std::max<std::size_t>(n, 3 + m.attrs().nesting());
  }
  return static_cast<uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
}

void finish_element(detail::NodeRep& r) {
  r.height = r.content.max_height() + 1;
  const uint32_t inner = r.content.empty() ? 0 : r.content.max_json_nesting() + 2;
  r.json_nesting = std::max(r.own_json_nesting, inner);
}

const std::shared_ptr<const detail::NodeRep>& empty_element_rep() {
  static const std::shared_ptr<const detail::NodeRep> rep = std::make_shared<const detail::NodeRep>();
  return rep;
}

}  // namespace

Node::Node() : rep_(empty_element_rep()) {}

Node Node::element(std::string type_name, NodeType type, json::Value attrs, MarkSet marks, Fragment content) {
  auto r = std::make_shared<detail::NodeRep>();
  r->type_name = std::move(type_name);
  r->node_type = type;
  r->own_json_nesting = own_json_nesting(attrs, marks);
  r->attrs = std::move(attrs);
  r->marks = std::move(marks);
  r->content = std::move(content);
  finish_element(*r);
  return Node(std::move(r));
}

Node Node::text_node(std::string type_name, NodeType type, json::Value attrs, MarkSet marks, Text text) {
  auto r = std::make_shared<detail::NodeRep>();
  r->type_name = std::move(type_name);
  r->node_type = type;
  r->is_text = true;
  r->own_json_nesting = own_json_nesting(attrs, marks);
  r->json_nesting = r->own_json_nesting;
  r->attrs = std::move(attrs);
  r->marks = std::move(marks);
  r->text = std::move(text);
  return Node(std::move(r));
}

std::optional<TextNode> Node::text_node() const {
  if (!is_text()) return std::nullopt;
  return TextNode{marks(), text_value()};
}

Node Node::copy(Fragment content) const {
  if (is_text()) return *this;
  auto r = std::make_shared<detail::NodeRep>(*rep_);
  r->content = std::move(content);
  finish_element(*r);
  return Node(std::move(r));
}

Node Node::mark(MarkSet marks) const {
  auto r = std::make_shared<detail::NodeRep>(*rep_);
  r->own_json_nesting = own_json_nesting(r->attrs, marks);
  r->marks = std::move(marks);
  if (r->is_text)
    r->json_nesting = r->own_json_nesting;
  else
    finish_element(*r);
  return Node(std::move(r));
}

Node Node::with_attr(std::string_view key, json::Value value) const {
  auto r = std::make_shared<detail::NodeRep>(*rep_);
  r->attrs = r->attrs.with_member(key, std::move(value));
  r->own_json_nesting = own_json_nesting(r->attrs, r->marks);
  if (r->is_text)
    r->json_nesting = r->own_json_nesting;
  else
    finish_element(*r);
  return Node(std::move(r));
}

std::string Node::text_content() const {
  if (is_text()) return text_value().str();
  std::string out;
  content().nodes_between(0, content().size(), [&](const Node& n, uint64_t, const Node*, std::size_t) {
    if (n.is_text()) out.append(n.text_value().str());
    return true;
  });
  return out;
}

namespace {
void debug_into(const Node& n, std::string& out) {
  // Marks wrap the node's own text, the first mark outermost.
  for (const Mark& m : n.marks()) {
    out.append(m.type_name());
    out.push_back('(');
  }
  if (n.is_text()) {
    out.push_back('"');
    out.append(n.text_value().str());
    out.push_back('"');
  } else {
    out.append(n.type_name());
    if (n.child_count() > 0) {
      out.push_back('(');
      bool first = true;
      for (const Node& c : n.content()) {
        if (!first) out.append(", ");
        first = false;
        debug_into(c, out);  // depth bounded by the document depth limit
      }
      out.push_back(')');
    }
  }
  out.append(n.marks().size(), ')');
}
}  // namespace

std::string Node::to_debug_string() const {
  std::string out;
  debug_into(*this, out);
  return out;
}

bool operator==(const Node& a, const Node& b) {
  if (a.rep_ == b.rep_) return true;
  if (a.node_type() != b.node_type()) return false;
  if (!attrs_equal_loose(a.attrs(), b.attrs())) return false;
  if (!(a.marks() == b.marks())) return false;
  if (a.is_text() != b.is_text()) return false;
  if (a.is_text()) return a.text_value() == b.text_value();
  return a.content() == b.content();
}

bool Node::eq(const Node& other) const {
  if (rep_ == other.rep_) return true;
  if (node_type() != other.node_type()) return false;
  if (!(attrs() == other.attrs())) return false;
  if (!(marks() == other.marks())) return false;
  if (is_text() != other.is_text()) return false;
  if (is_text()) return text_value() == other.text_value();
  return content() == other.content();
}

bool Node::same_markup(const Node& other) const {
  return node_type() == other.node_type() && attrs() == other.attrs() && marks() == other.marks();
}

Result<Node, SplitError> Node::cut(uint64_t from, uint64_t to) const {
  if (is_text()) {
    const Text& t = text_value();
    if (from == 0 && to >= t.utf16_len()) return *this;
    FW_TRY(Text piece, t.slice(from, to));
    return Node::new_text_node(TextNode{marks(), std::move(piece)});
  }
  const uint64_t csize = content().size();
  if (from == 0 && to >= csize) return *this;
  FW_TRY(Fragment inner, content().cut(from, std::min(to, csize)));
  return copy(std::move(inner));
}

std::optional<Node> Node::node_at(uint64_t pos) const {
  const Node* node = this;
  for (;;) {
    if (node->is_text()) return std::nullopt;
    auto found = node->content().find_index(pos);
    if (!found.ok()) return std::nullopt;
    const auto [index, offset] = *found;
    const Node* child = node->content().maybe_child(index);
    if (!child) return std::nullopt;
    if (offset == pos || child->is_text()) return *child;
    pos -= offset + 1;
    node = child;
  }
}

Result<std::string, SplitError> Fragment::text_between(uint64_t from, uint64_t to,
                                                       std::optional<std::string_view> block_sep,
                                                       std::optional<std::string_view> leaf_text,
                                                       bool separated) const {
  std::string out;
  std::optional<SplitError> failed;
  nodes_between(from, to, [&](const Node& n, uint64_t p, const Node*, std::size_t) {
    if (failed) return false;
    if (n.is_text()) {
      const uint64_t a = from > p ? from - p : 0;
      const uint64_t b = to > p ? to - p : 0;
      auto piece = n.text_value().slice(a, b);
      if (!piece.ok()) {
        failed = piece.error();
        return false;
      }
      out.append(piece->str());
      separated = !block_sep.has_value();
    } else if (n.is_leaf()) {
      if (leaf_text) out.append(*leaf_text);
      separated = !block_sep.has_value();
    } else if (!separated && !n.is_inline()) {
      if (block_sep) out.append(*block_sep);
      separated = true;
    }
    return true;
  });
  if (failed) return err(*failed);
  return out;
}

Result<std::string, SplitError> Node::text_between(uint64_t from, uint64_t to,
                                                   std::optional<std::string_view> block_sep,
                                                   std::optional<std::string_view> leaf_text) const {
  if (is_text()) {
    FW_TRY(Text piece, text_value().slice(from, to));
    return piece.str();
  }
  return content().text_between(from, to, block_sep, leaf_text, true);
}

}  // namespace fw::model
