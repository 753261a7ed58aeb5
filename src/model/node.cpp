#include "model/node.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "model/detail/blocks.h"
#include "util/immortal.h"

namespace fw::model {

namespace detail {

const json::Value& null_value() noexcept {
  static const json::Value v;
  return v;
}

const json::Value& empty_object_value() noexcept { return json::Value::empty_object(); }

namespace {

// Blocks whose last reference went away while another block was being
// freed wait here, so that freeing a tall or wide tree never recurses: the
// outermost release frees them one by one.
struct Doomed {
  const void* block;
  bool frag;
};
void free_block(const void* block, bool frag) noexcept;
// The outermost release's worklist: a small buffer on its stack, spilling
// into a vector only for wide trees. Releases are noexcept: when the vector
// cannot grow, the block is freed at once instead, recursing no deeper than
// the tree is tall (its levels are capped), rather than ending the process.
struct Worklist {
  Doomed near[64];
  std::size_t n = 0;
  std::vector<Doomed> far;
  void push(Doomed d) noexcept {
    if (n < std::size(near)) {
      near[n++] = d;
      return;
    }
    try {
      far.push_back(d);
    } catch (const std::bad_alloc&) {
      free_block(d.block, d.frag);
    }
  }
  bool pop(Doomed& d) {
    if (!far.empty()) {
      d = far.back();
      far.pop_back();
      return true;
    }
    if (n == 0) return false;
    d = near[--n];
    return true;
  }
};
thread_local Worklist* t_doomed = nullptr;

void free_node(const RepHead* r) noexcept {
  const uint32_t b = r->bits;
  const char* t = node_tail(r);
  if (b & kRepText) {
    if (b & kRepHasName) std::launder(reinterpret_cast<const Name*>(t))->~Name();
  } else {
    const auto* e = static_cast<const ElemHead*>(r);
    e->name.~Name();
    e->content.~Fragment();
  }
  if (b & kRepHasMarks) std::launder(reinterpret_cast<const MarkSet*>(t + marks_field_offset(b)))->~MarkSet();
  if (b & kRepAttrsStored) std::launder(reinterpret_cast<const json::Value*>(t + attrs_field_offset(b)))->~Value();
  // The size the block was made with (make_text_node, make_element, the
  // texts of text.cpp): its text and index, then the optional fields.
  std::size_t size = sizeof(ElemHead) + node_fields_size(b);
  if (b & kRepText) size = text_block_size(b, text_bytes(r), unit_index_bytes(r));
  rep_free(const_cast<RepHead*>(r), size);
}

void free_frag(const FragNode* f) noexcept {
  if (f->height == 1) {
    const Node* nodes = f->nodes();
    for (std::size_t k = 0; k < f->n; ++k) nodes[k].~Node();
  } else {
    for (std::size_t k = 0; k < f->n; ++k) FragRefs::release(f->kids()[k]);
  }
  // The last reference is gone, so the last set published is visible here,
  // and no run reads it (see Reclaiming, model/child_run.h).
  if (const SummarySet* s = f->summaries.load(std::memory_order_acquire)) free_summary_set(s);
  rep_free(const_cast<FragNode*>(f), frag_block_size(f->height, f->n, f->wide));
}

void free_block(const void* block, bool frag) noexcept {
  if (frag)
    free_frag(static_cast<const FragNode*>(block));
  else
    free_node(static_cast<const RepHead*>(block));
}

void doom(const void* block, bool frag) noexcept {
  if (t_doomed) {
    t_doomed->push(Doomed{block, frag});
    return;
  }
  Worklist doomed;
  t_doomed = &doomed;
  free_block(block, frag);
  for (Doomed d; doomed.pop(d);) free_block(d.block, d.frag);
  t_doomed = nullptr;
}

}  // namespace

void destroy_rep(const RepHead* r) noexcept { doom(r, false); }
void destroy_frag(const FragNode* f) noexcept { doom(f, true); }

}  // namespace detail

using detail::ElemHead;
using detail::RepHead;

namespace {

// JSON nesting of a node's own object with its "attrs" and "marks" (the
// parts the writer leaves out when null, empty or absent add nothing).
uint32_t own_nesting(const json::Value& attrs, const MarkSet& marks) {
  std::size_t n = 1;
  if (!attrs.is_null() && !attrs.is_empty_object()) n = std::max<std::size_t>(n, 1 + attrs.nesting());
  if (!marks.empty()) {
    n = std::max<std::size_t>(n, 3);  // "marks" array and a mark object
    for (const Mark& m : marks)
      if (!m.attrs().is_null() && !m.attrs().is_empty_object())
        n = std::max<std::size_t>(n, 3 + m.attrs().nesting());
  }
  return static_cast<uint32_t>(std::min<std::size_t>(n, detail::kSaturated16));
}

// Flag bits for the parts every node has.
uint32_t common_bits(NodeType type, const json::Value& attrs, const MarkSet& marks) {
  const uint32_t index =
      type.idx >= detail::kNoTypeIndex ? detail::kNoTypeIndex : static_cast<uint32_t>(type.idx);
  uint32_t bits = index << detail::kRepTypeShift;
  if (attrs.is_empty_object())
    bits |= detail::kRepAttrsEmpty;
  else if (!attrs.is_null())
    bits |= detail::kRepAttrsStored;
  if (!marks.empty()) bits |= detail::kRepHasMarks;
  const uint32_t own = own_nesting(attrs, marks);
  bits |= (own <= 3 ? own - 1 : 3) << detail::kRepOwnNestingShift;
  return bits;
}

// Marks and attributes into the optional fields starting at `t`, as `bits`
// says (a text node's name, first, is placed by its maker).
void put_tail(char* t, uint32_t bits, MarkSet marks, json::Value attrs) {
  if (bits & detail::kRepHasMarks) new (t + detail::marks_field_offset(bits)) MarkSet(std::move(marks));
  if (bits & detail::kRepAttrsStored) new (t + detail::attrs_field_offset(bits)) json::Value(std::move(attrs));
}

Node make_element(uint32_t bits, Name name, json::Value attrs, MarkSet marks, Fragment content) {
  const std::size_t size = sizeof(ElemHead) + detail::node_fields_size(bits);
  void* mem = detail::rep_alloc(size);
  auto* h = new (mem) ElemHead{{{1}, bits}, std::move(name), std::move(content)};
  put_tail(static_cast<char*>(mem) + sizeof(ElemHead), bits, std::move(marks), std::move(attrs));
  return NodeAccess::adopt(h);
}

}  // namespace

Node::Node() noexcept {
  // One shared empty element, made at compile time (nothing may fail here).
  // Its bits are common_bits of type 0, null attributes and no marks: none.
  static constinit util::Immortal<ElemHead> empty{ElemHead{{{1}, 0}, Name(), Fragment()}};
  rep_ = detail::RepHandle::share(&empty.value);
}

Node Node::element(Name type_name, NodeType type, json::Value attrs, MarkSet marks, Fragment content) {
  const uint32_t bits = common_bits(type, attrs, marks);
  return make_element(bits, std::move(type_name), std::move(attrs), std::move(marks), std::move(content));
}

namespace {

// A text node's block for a text of these lengths and width with its
// optional fields in place and room for an index of `index` bytes at the
// end. `src`, when not null, is a text block nothing else holds, taken over:
// its bytes stay where they are and its index moves behind the fields.
// The caller fills the bytes and index of a new block.
detail::TextHead* make_text_node(Name type_name, NodeType type, json::Value attrs, MarkSet marks, uint64_t bytes,
                                 uint64_t units, unsigned width, std::size_t index, const RepHead* src) {
  uint32_t bits = common_bits(type, attrs, marks) | detail::text_head_bits(bytes, units, width);
  const bool has_name = !(type_name == std::string_view("text"));
  if (has_name) bits |= detail::kRepHasName;
  const std::size_t fields = detail::node_fields_size(bits);
  // Where the fields go (only used when the block has fields or an index).
  const std::size_t tail = detail::text_fields_offset(bits, bytes);
  const std::size_t size = detail::text_block_size(bits, bytes, index);
  void* mem;
  if (src) {
    mem = detail::rep_realloc(const_cast<RepHead*>(src), size);
    if (!mem) {
      std::free(const_cast<RepHead*>(src));
      throw std::bad_alloc();
    }
    if (index && fields) std::memmove(static_cast<char*>(mem) + tail + fields, static_cast<char*>(mem) + tail, index);
  } else {
    mem = detail::rep_alloc(size);
  }
  detail::TextHead* h = detail::init_text_head(mem, bits, bytes, units);
  char* t = static_cast<char*>(mem) + tail;
  if (has_name) new (t) Name(std::move(type_name));
  put_tail(t, bits, std::move(marks), std::move(attrs));
  return h;
}

}  // namespace

Node Node::text_node(Name type_name, NodeType type, json::Value attrs, MarkSet marks, Text text) {
  const uint64_t bytes = text.byte_len(), units = text.utf16_len();
  const unsigned width = text.width();
  const RepHead* src = TextAccess::rep(text);
  const std::size_t index = src ? detail::unit_index_bytes(src) : 0;
  if (src && src->rc.load(std::memory_order_acquire) == 1 &&
      !(src->bits & (detail::kRepHasName | detail::kRepHasMarks | detail::kRepAttrsStored))) {
    // Nothing else holds the text's block (a text just made): it becomes the
    // node, and its bytes stay where they are.
    TextAccess::take(text);
    detail::TextHead* h = make_text_node(std::move(type_name), type, std::move(attrs), std::move(marks), bytes, units,
                                         width, index, src);
    FW_CHECK_TEXT(h);
    return NodeAccess::adopt(h);
  }
  detail::TextHead* h = make_text_node(std::move(type_name), type, std::move(attrs), std::move(marks), bytes, units,
                                       width, index, nullptr);
  Node n = NodeAccess::adopt(h);
  if (bytes) std::memcpy(const_cast<char*>(detail::text_data(h)), detail::text_data(src), bytes);
  if (index) std::memcpy(const_cast<detail::UnitIndex*>(detail::unit_index(h)), detail::unit_index(src), index);
  FW_CHECK_TEXT(h);
  return n;
}

Node Node::text_node_open(Name type_name, NodeType type, json::Value attrs, MarkSet marks, uint64_t bytes,
                          uint64_t units, unsigned width, char*& out) {
  detail::TextHead* h = make_text_node(std::move(type_name), type, std::move(attrs), std::move(marks), bytes, units,
                                       width, detail::scratch_index_size(bytes, units), nullptr);
  out = const_cast<char*>(detail::text_data(h));
  return NodeAccess::adopt(h);
}

void Node::text_filled() noexcept {
  detail::fill_scratch_index(static_cast<detail::TextHead*>(const_cast<RepHead*>(rep_.get())));
  FW_CHECK_TEXT(rep_.get());
}

uint32_t Node::own_json_nesting() const noexcept { return own_nesting(attrs(), marks()); }

Node Node::copy(Fragment content) const {
  if (is_text()) return *this;
  return make_element(rep_->bits, name(), attrs(), marks(), std::move(content));
}

Node Node::mark(MarkSet marks) const {
  if (is_text()) return text_node(name(), node_type(), attrs(), std::move(marks), text_value());
  return element(name(), node_type(), attrs(), std::move(marks), content());
}

Node Node::with_attr(std::string_view key, json::Value value) const {
  json::Value attrs = this->attrs().with_member(key, std::move(value));
  if (is_text()) return text_node(name(), node_type(), std::move(attrs), marks(), text_value());
  return element(name(), node_type(), std::move(attrs), marks(), content());
}

std::string Node::text_content() const {
  if (is_text()) return text_value().str();
  std::string out;
  content().nodes_between(0, content().size(), [&](const Node& n, uint64_t, const Node*, std::size_t) {
    if (n.is_text()) out.append(n.text_value().view());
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
    out.append(n.text_value().view());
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

Node Node::new_text_node(const Node& source, TextNode payload) {
  if (const TypeContext* t = current_types()) {
    return Node::text_node(Name::text(), NodeType{t->text_type()}, json::Value(), std::move(payload.marks),
                           std::move(payload.text));
  }
  return Node::text_node(source.name(), source.node_type(), json::Value(), std::move(payload.marks),
                         std::move(payload.text));
}

Result<Node, SplitError> Node::cut(uint64_t from, uint64_t to) const {
  if (is_text()) {
    const Text& t = text_value();
    if (from == 0 && to >= t.utf16_len()) return *this;
    FW_TRY(Text piece, t.slice(from, to));
    return Node::new_text_node(*this, TextNode{marks(), std::move(piece)});
  }
  const uint64_t csize = content().size();
  if (from == 0 && to >= csize) return *this;
  FW_TRY(Fragment inner, content().cut(from, std::min(to, csize)));
  return copy(std::move(inner));
}

std::optional<Node> Node::node_at(uint64_t pos) const {
  const Node* found = descend_to(pos, [](const Node&, std::size_t) {});
  if (!found) return std::nullopt;
  return *found;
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
      out.append(piece->view());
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
