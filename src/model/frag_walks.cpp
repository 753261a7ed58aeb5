// Walks over fragments: finding a child by position, equality, and where
// two fragments start and stop differing.
#include <algorithm>
#include <optional>
#include <vector>

#include "model/fragment.h"
#include "util/utf8.h"

namespace fw::model {

using detail::FragCursor;
using detail::FragNode;

Fragment::PosLoc Fragment::locate_pos(uint64_t pos) const {
  const FragNode* t = root_.get();
  uint64_t base = 0;
  std::size_t first = 0;
  for (;;) {
    // The first entry that ends at or after pos.
    std::size_t lo = 0, hi = t->n - 1u;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (base + t->end(mid) >= pos) hi = mid; else lo = mid + 1;
    }
    if (t->height == 1) return PosLoc{first + lo, base + t->start(lo), base + t->end(lo)};
    base += t->start(lo);
    first += static_cast<std::size_t>(t->count_start(lo));
    t = t->kids()[lo];
  }
}

std::size_t Fragment::first_ending_after(uint64_t pos) const noexcept {
  // Positions are whole numbers: ending after pos is ending at or after pos + 1.
  if (pos >= size()) return child_count();
  return locate_pos(pos + 1).index;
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

// Children pairwise equal. A block both sides hold at the same child index
// is equal without looking inside, so a fragment and its copy with one
// child changed are compared along the changed path only, however wide.
bool operator==(const Fragment& a, const Fragment& b) {
  if (a.root_ == b.root_) return true;
  if (a.child_count() != b.child_count() || a.size() != b.size()) return false;
  FragCursor x(a, 0), y(b, 0);
  while (!x.done()) {
    if (FragCursor::skip_shared(x, y)) continue;
    if (!(x.node() == y.node())) return false;
    x.next();
    y.next();
  }
  return true;
}

namespace {

bool is_cont(char c) { return utf8::is_continuation(static_cast<unsigned char>(c)); }

// UTF-16 units of the longest run of whole leading characters a and b share.
uint64_t common_prefix_units(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < n && a[k] == b[k]) ++k;
  while (k > 0 && ((k < a.size() && is_cont(a[k])) || (k < b.size() && is_cont(b[k])))) --k;
  return utf8::utf16_length(a.substr(0, k));
}

// The same for trailing characters.
uint64_t common_suffix_units(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  while (k < n && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
  while (k > 0 && is_cont(a[a.size() - k])) --k;
  return utf8::utf16_length(a.substr(a.size() - k));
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
