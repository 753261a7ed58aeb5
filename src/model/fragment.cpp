#include <algorithm>

#include "model/fragment_build.h"
#include "model/node.h"

namespace fw::model {

namespace detail {

namespace {

std::shared_ptr<const Chunk> make_chunk(std::vector<FragEntry> entries) {
  auto c = std::make_shared<Chunk>();
  for (const auto& e : entries) {
    if (e.node.height() > c->max_height) c->max_height = e.node.height();
    if (e.node.json_nesting() > c->max_json_nesting) c->max_json_nesting = e.node.json_nesting();
  }
  c->entries = std::move(entries);
  return c;
}

}  // namespace

void FragBuilder::push(Node node, uint64_t size) {
  if (cur_.size() == kChunkSize) flush();
  total_ += size;
  cur_.push_back(FragEntry{std::move(node), total_ - cur_start_});
}

void FragBuilder::push_range(const Fragment& f, std::size_t i, std::size_t j) {
  if (i >= j) return;
  const FragRep* rep = f.rep_.get();
  if (rep->chunks.empty()) {
    for (; i < j; ++i) {
      const FragEntry& e = rep->flat[i];
      push(e.node, e.end - (i == 0 ? 0 : rep->flat[i - 1].end));
    }
    return;
  }
  for (const ChunkSlot& slot : rep->chunks) {
    const auto& es = slot.chunk->entries;
    const std::size_t first = slot.first, last = slot.first + es.size();
    if (last <= i) continue;
    if (first >= j) break;
    if (i <= first && last <= j) {
      push_chunk(slot.chunk);
      continue;
    }
    const std::size_t a = std::max(i, first) - first, b = std::min(j, last) - first;
    for (std::size_t k = a; k < b; ++k) push(es[k].node, es[k].end - (k == 0 ? 0 : es[k - 1].end));
  }
}

// Adjacent chunks that fit into one are merged, so chunks stay more than
// half full on average however many edits a fragment has seen.
void FragBuilder::flush() {
  if (cur_.empty()) return;
  if (!done_.empty() && done_.back()->entries.size() + cur_.size() <= kChunkSize) {
    std::vector<FragEntry> merged = done_.back()->entries;
    const uint64_t shift = merged.back().end;
    for (auto& e : cur_) merged.push_back(FragEntry{std::move(e.node), e.end + shift});
    done_.back() = make_chunk(std::move(merged));
  } else {
    done_.push_back(make_chunk(std::move(cur_)));
  }
  cur_.clear();
  cur_start_ = total_;
}

void FragBuilder::push_chunk(const std::shared_ptr<const Chunk>& chunk) {
  flush();
  total_ += chunk->size();
  cur_start_ = total_;
  if (!done_.empty() && done_.back()->entries.size() + chunk->entries.size() <= kChunkSize) {
    std::vector<FragEntry> merged = done_.back()->entries;
    const uint64_t shift = merged.back().end;
    for (const auto& e : chunk->entries) merged.push_back(FragEntry{e.node, e.end + shift});
    done_.back() = make_chunk(std::move(merged));
  } else {
    done_.push_back(chunk);
  }
}

void FragBuilder::reopen_last_chunk() {
  if (!cur_.empty() || done_.empty()) return;
  cur_ = done_.back()->entries;
  cur_start_ = total_ - done_.back()->size();
  done_.pop_back();
}

const Node& FragBuilder::last() {
  reopen_last_chunk();
  return cur_.back().node;
}

uint64_t FragBuilder::last_size() {
  reopen_last_chunk();
  return cur_.size() > 1 ? cur_.back().end - cur_[cur_.size() - 2].end : cur_.back().end;
}

void FragBuilder::replace_last(Node node, uint64_t size) {
  const uint64_t old = last_size();
  total_ -= old;
  cur_.pop_back();
  push(std::move(node), size);
}

Fragment FragBuilder::build() {
  if (empty()) return Fragment();
  auto rep = std::make_shared<FragRep>();
  if (done_.empty()) {
    for (const auto& e : cur_) {
      if (e.node.height() > rep->max_height) rep->max_height = e.node.height();
      if (e.node.json_nesting() > rep->max_json_nesting) rep->max_json_nesting = e.node.json_nesting();
    }
    rep->count = cur_.size();
    rep->flat = std::move(cur_);
  } else {
    flush();
    rep->chunks.reserve(done_.size());
    std::size_t first = 0;
    uint64_t start = 0;
    for (auto& c : done_) {
      rep->max_height = std::max(rep->max_height, c->max_height);
      rep->max_json_nesting = std::max(rep->max_json_nesting, c->max_json_nesting);
      const std::size_t n = c->entries.size();
      const uint64_t sz = c->size();
      rep->chunks.push_back(ChunkSlot{std::move(c), first, start});
      first += n;
      start += sz;
    }
    rep->count = first;
  }
  rep->size = total_;
  done_.clear();
  cur_.clear();
  cur_start_ = total_ = 0;
  return Fragment(std::shared_ptr<const FragRep>(std::move(rep)));
}

namespace {
// Children whose last owner is going away are parked here instead of being
// destroyed inside their parent's destructor, so that releasing a tall tree
// does not recurse once per level. Only tall trees take this path.
thread_local std::vector<Node>* t_parked = nullptr;
constexpr uint32_t kRecursiveReleaseHeight = 32;

void release(std::vector<FragEntry>& entries, uint32_t max_height) {
  if (t_parked) {
    if (max_height > 1)
      for (auto& e : entries) t_parked->push_back(std::move(e.node));
    return;
  }
  if (max_height <= kRecursiveReleaseHeight) return;
  std::vector<Node> parked;
  t_parked = &parked;
  for (auto& e : entries) parked.push_back(std::move(e.node));
  while (!parked.empty()) {
    Node n = std::move(parked.back());
    parked.pop_back();
  }  // each `n` released here may park its own children
  t_parked = nullptr;
}
}  // namespace

FragRep::~FragRep() { release(flat, max_height); }
Chunk::~Chunk() { release(entries, max_height); }

}  // namespace detail

using detail::FragBuilder;
using detail::joinable;

namespace {

// Merges a run of joinable text nodes [first, last) into one text node.
Node join_run(const std::vector<Node>& nodes, std::size_t first, std::size_t last) {
  if (last - first == 1) return nodes[first];
  std::size_t bytes = 0;
  uint64_t units = 0;
  for (std::size_t i = first; i < last; ++i) {
    bytes += nodes[i].text_value().byte_len();
    units += nodes[i].text_value().utf16_len();
  }
  std::string s;
  s.reserve(bytes);
  for (std::size_t i = first; i < last; ++i) s.append(nodes[i].text_value().str());
  return Node::new_text_node(TextNode{nodes[first].marks(), Text::from_counted(std::move(s), units)});
}

Node join_two(const Node& a, const Node& b) {
  return Node::new_text_node(TextNode{a.marks(), Text::join(a.text_value(), b.text_value())});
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

Fragment Fragment::from(Node node) {
  FragBuilder b(1);
  b.push(std::move(node));
  return b.build();
}

std::vector<Node> Fragment::to_vector() const {
  std::vector<Node> out;
  out.reserve(child_count());
  for (const Node& n : *this) out.push_back(n);
  return out;
}

Fragment::PosLoc Fragment::locate_pos(uint64_t pos) const {
  const detail::FragRep& r = *rep_;
  auto within = [pos](const std::vector<detail::FragEntry>& es, uint64_t base) {
    const auto it = std::lower_bound(es.begin(), es.end(), pos - base,
                                     [](const detail::FragEntry& e, uint64_t p) { return e.end < p; });
    const std::size_t k = static_cast<std::size_t>(it - es.begin());
    return std::pair<std::size_t, uint64_t>{k, base + (k == 0 ? 0 : es[k - 1].end)};
  };
  if (r.chunks.empty()) {
    const auto [k, start] = within(r.flat, 0);
    return PosLoc{k, start, r.flat[k].end};
  }
  const auto slot = std::lower_bound(r.chunks.begin(), r.chunks.end(), pos,
                                     [](const detail::ChunkSlot& s, uint64_t p) { return s.start + s.chunk->size() < p; });
  const auto [k, start] = within(slot->chunk->entries, slot->start);
  return PosLoc{slot->first + k, start, slot->start + slot->chunk->entries[k].end};
}

Result<std::pair<std::size_t, uint64_t>, IndexError> Fragment::find_index(uint64_t pos, bool prefer_end) const {
  if (pos == 0) return std::pair<std::size_t, uint64_t>{0, 0};
  const uint64_t total = size();
  if (pos == total) return std::pair<std::size_t, uint64_t>{child_count(), total};
  if (pos > total) return err(IndexError{pos});
  const auto [i, start, end] = locate_pos(pos);
  if (end == pos || prefer_end) return std::pair<std::size_t, uint64_t>{i + 1, end};
  return std::pair<std::size_t, uint64_t>{i, start};
}

bool operator==(const Fragment& a, const Fragment& b) {
  if (a.rep_ == b.rep_) return true;
  const std::size_t n = a.child_count();
  if (n != b.child_count()) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!(a.child(i) == b.child(i))) return false;
  return a.size() == b.size();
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
  FW_CHECK(add_edge(first.index, first.start, first.end));
  if (last.index > first.index) {
    b.push_range(*this, first.index + 1, last.index);
    FW_CHECK(add_edge(last.index, last.start, last.end));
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
  FragBuilder b(n + m);
  const Node& last = child(n - 1);
  const Node& first = other.child(0);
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

Result<Fragment, IndexError> Fragment::replace_child(std::size_t index, Node node) const {
  const std::size_t n = child_count();
  if (index >= n) return err(IndexError{index});
  if (child(index) == node) return *this;
  FragBuilder b(n);
  b.push_range(*this, 0, index);
  b.push(std::move(node));
  b.push_range(*this, index + 1, n);
  return b.build();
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

inline bool is_cont(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// UTF-16 units of the longest run of whole leading characters a and b share.
uint64_t common_prefix_units(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < n && a[k] == b[k]) ++k;
  while (k > 0 && ((k < a.size() && is_cont(a[k])) || (k < b.size() && is_cont(b[k])))) --k;
  return utf16_length(a.substr(0, k));
}

// The same for trailing characters.
uint64_t common_suffix_units(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < n && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
  while (k > 0 && is_cont(a[a.size() - k])) --k;
  return utf16_length(a.substr(a.size() - k));
}

}  // namespace

std::optional<uint64_t> Fragment::find_diff_start(const Fragment& other, uint64_t pos) const {
  // Explicit stack, one frame per level of elements being compared; `base`
  // is the absolute position where the frame's content starts.
  struct Frame {
    const Fragment* a;
    const Fragment* b;
    std::size_t i;
    uint64_t base;
  };
  std::vector<Frame> stack{{this, &other, 0, pos}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i >= f.a->child_count() || f.i >= f.b->child_count()) {
      if (f.a->child_count() != f.b->child_count()) return f.base + f.a->child_start(f.i);
      stack.pop_back();
      if (!stack.empty()) ++stack.back().i;  // nothing differs inside: step over the pair
      continue;
    }
    const Node& ca = f.a->child(f.i);
    const Node& cb = f.b->child(f.i);
    const uint64_t p = f.base + f.a->child_start(f.i);
    if (ca == cb) {
      ++f.i;
      continue;
    }
    if (!ca.same_markup(cb)) return p;
    if (ca.is_text() && cb.is_text()) {
      if (ca.text_value() == cb.text_value()) {
        ++f.i;
        continue;
      }
      return p + common_prefix_units(ca.text_value().view(), cb.text_value().view());
    }
    if (ca.is_element() && cb.is_element() && (ca.child_count() > 0 || cb.child_count() > 0)) {
      stack.push_back(Frame{&ca.content(), &cb.content(), 0, p + 1});
      continue;
    }
    ++f.i;
  }
  return std::nullopt;
}

std::optional<std::pair<uint64_t, uint64_t>> Fragment::find_diff_end(const Fragment& other, uint64_t pos_a,
                                                                     uint64_t pos_b) const {
  // Positions move back by the size of a's child on both sides; unsigned
  // arithmetic wraps as the positions of unequal trees may.
  struct Frame {
    const Fragment* a;
    const Fragment* b;
    std::size_t k;  // pairs consumed from the end
    uint64_t pa, pb;
  };
  std::vector<Frame> stack{{this, &other, 0, pos_a, pos_b}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::size_t na = f.a->child_count(), nb = f.b->child_count();
    if (f.k >= na || f.k >= nb) {
      if (na != nb) return std::pair<uint64_t, uint64_t>{f.pa, f.pb};
      stack.pop_back();
      if (!stack.empty()) {
        Frame& up = stack.back();
        const std::size_t ia = up.a->child_count() - 1 - up.k;
        const uint64_t size = up.a->child_end(ia) - up.a->child_start(ia);
        up.pa -= size, up.pb -= size;
        ++up.k;
      }
      continue;
    }
    const std::size_t ia = na - 1 - f.k, ib = nb - 1 - f.k;
    const Node& ca = f.a->child(ia);
    const Node& cb = f.b->child(ib);
    const uint64_t size = f.a->child_end(ia) - f.a->child_start(ia);
    if (ca == cb) {
      f.pa -= size, f.pb -= size;
      ++f.k;
      continue;
    }
    if (!ca.same_markup(cb)) return std::pair<uint64_t, uint64_t>{f.pa, f.pb};
    if (ca.is_text() && cb.is_text()) {
      if (ca.text_value() == cb.text_value()) {
        f.pa -= size, f.pb -= size;
        ++f.k;
        continue;
      }
      const uint64_t n = common_suffix_units(ca.text_value().view(), cb.text_value().view());
      return std::pair<uint64_t, uint64_t>{f.pa - n, f.pb - n};
    }
    if (ca.is_element() && cb.is_element() && (ca.child_count() > 0 || cb.child_count() > 0)) {
      stack.push_back(Frame{&ca.content(), &cb.content(), 0, f.pa - 1, f.pb - 1});
      continue;
    }
    f.pa -= size, f.pb -= size;
    ++f.k;
  }
  return std::nullopt;
}

}  // namespace fw::model
