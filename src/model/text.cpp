#include "model/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "model/detail/blocks.h"
#include "model/limits.h"
#include "util/utf8.h"

namespace fw::model {

namespace {

// The byte of s where n more UTF-16 units end, counting from byte `at`; the
// split error when that falls inside a surrogate pair.
Result<std::size_t, SplitError> split_from(std::string_view s, std::size_t at, uint64_t n) {
  const std::size_t len = s.size();
  for (std::size_t i = at; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (utf8::is_continuation(b)) continue;
    if (n == 0) return i;
    const uint64_t units = utf8::is_astral_lead(b) ? 2 : 1;
    if (units > n) return err(SplitError{});
    n -= units;
  }
  return len;
}

}  // namespace

Result<Utf16Split, SplitError> split_at_utf16(std::string_view s, uint64_t n) {
  if (n == 0) return Utf16Split{s.substr(0, 0), s};
  FW_TRY(std::size_t at, split_from(s, 0, n));
  return Utf16Split{s.substr(0, at), s.substr(at)};
}

namespace detail {

TextHead* init_text_head(void* mem, uint32_t bits, uint64_t bytes, uint64_t units) noexcept {
  TextHead* h;
  if (bits & kRepLongText)
    h = new (mem) LongTextHead{{{{1}, bits}, Text()}, bytes, units};
  else
    h = new (mem) ShortTextHead{{{{1}, bits}, Text()}, static_cast<uint32_t>(bytes), static_cast<uint32_t>(units)};
  TextAccess::init_self(h);
  return h;
}

uint32_t text_head_bits(uint64_t bytes, uint64_t units, unsigned width) noexcept {
  return kRepText | (needs_long_text(bytes, units) ? kRepLongText : 0) | (width << kRepWidthShift);
}

std::size_t scratch_index_size(uint64_t bytes, uint64_t units) noexcept {
  return has_unit_index(bytes, units) ? unit_index_size(bytes / kUnitChunk) : 0;
}

// Marks every kUnitChunk bytes or so, at character boundaries, while more
// than kUnitSpan bytes are left. Calls mark(byte, units before, width of the
// segment before) for each; returns the shape of the whole text and stores
// the last segment's width.
template <class Mark>
utf8::Shape scan_marks(const char* p, uint64_t n, unsigned& last_width, Mark&& mark) {
  uint64_t pos = 0, units = 0;
  unsigned width = 0;
  while (n - pos > kUnitSpan) {
    uint64_t next = pos + kUnitChunk;
    while (utf8::is_continuation(static_cast<unsigned char>(p[next]))) ++next;
    const utf8::Shape sh = utf8::shape(p + pos, static_cast<std::size_t>(next - pos));
    units += sh.units;
    width = std::max(width, sh.width);
    mark(next, units, sh.width);
    pos = next;
  }
  const utf8::Shape sh = utf8::shape(p + pos, static_cast<std::size_t>(n - pos));
  last_width = sh.width;
  return utf8::Shape{units + sh.units, std::max(width, sh.width)};
}

void fill_scratch_index(TextHead* h) noexcept {
  const uint64_t bytes = text_bytes(h);
  if (!has_unit_index(bytes, text_units(h))) return;
  auto* index = reinterpret_cast<UnitIndex*>(reinterpret_cast<char*>(h) + unit_index_offset(h->bits, bytes));
  UnitMark* out = index->marks();
  uint64_t n = 0;
  unsigned last = 0;
  scan_marks(text_data(h), bytes, last, [&](uint64_t at, uint64_t units, unsigned w) {
    out[n++] = UnitMark{at << 2 | w, units};
  });
  index->n = n;
  index->last_width = last;
}

#if defined(FW_CHECK_INVARIANTS)
// A text's lengths, width and index against a count of its bytes.
void check_text(const RepHead* r) noexcept {
  const uint64_t bytes = text_bytes(r), units = text_units(r);
  const char* data = text_data(r);
  const utf8::Shape whole = utf8::shape(data, static_cast<std::size_t>(bytes));
  bool ok = whole.units == units && whole.width == text_width(r);
  if (ok && has_unit_index(bytes, units)) {
    const UnitIndex* index = unit_index(r);
    uint64_t prev = 0, before = 0;
    ok = index->n > 0;
    for (uint64_t k = 0; ok && k <= index->n; ++k) {
      const bool last = k == index->n;
      const uint64_t at = last ? bytes : index->marks()[k].byte();
      const unsigned w = last ? static_cast<unsigned>(index->last_width) : index->marks()[k].width();
      ok = at > prev && at - prev <= kUnitSpan && (last || at < bytes);
      if (!ok) break;
      const utf8::Shape seg = utf8::shape(data + prev, static_cast<std::size_t>(at - prev));
      before += seg.units;
      ok = seg.width == w &&
           (last || (!utf8::is_continuation(static_cast<unsigned char>(data[at])) && index->marks()[k].units == before));
      prev = at;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "text bookkeeping does not match its bytes (%llu bytes)\n",
                 static_cast<unsigned long long>(bytes));
    std::abort();
  }
}
#endif

namespace {

// The byte of text `r` where n UTF-16 units end (n below its length), or the
// split error when n falls inside a surrogate pair.
Result<std::size_t, SplitError> byte_of_unit(const RepHead* r, uint64_t n) {
  const uint64_t bytes = text_bytes(r), units = text_units(r);
  if (bytes == units) return static_cast<std::size_t>(n);
  const std::string_view s(text_data(r), static_cast<std::size_t>(bytes));
  if (!has_unit_index(bytes, units)) return split_from(s, 0, n);
  // The last mark before which at most n units start.
  const UnitIndex* index = unit_index(r);
  const UnitMark* marks = index->marks();
  uint64_t lo = 0, hi = index->n;
  while (lo < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (marks[mid].units <= n) lo = mid + 1; else hi = mid;
  }
  if (lo == 0) return split_from(s, 0, n);
  return split_from(s, static_cast<std::size_t>(marks[lo - 1].byte()), n - marks[lo - 1].units);
}

// A piece of a text, as bytes [a, b) of its block.
struct Part {
  const Text* text;
  uint64_t a, b;
  uint64_t units_before;  // units of the text before byte a
  uint64_t units;
};

// Puts the index of a text made of parts together from the parts' own
// indexes: marks inside a part are kept (shifted), the segments at a part's
// cut edges are scanned for their widths (each at most kUnitSpan bytes),
// and a mark goes at a seam only when the segment across it would be too
// long.
class MarkJoiner {
 public:
  void add(const Part& p) {
    const RepHead* r = TextAccess::rep(*p.text);
    const uint64_t len = p.text->byte_len();
    const uint64_t size = p.b - p.a;
    first_ = marks_.size();
    unsigned w_first, w_last = 0;
    if (p.text->is_ascii()) {
      // No index: its boundaries every kUnitChunk bytes are character
      // boundaries, as many as a text read from scratch gets.
      for (uint64_t at = kUnitChunk; size - (at - kUnitChunk) > kUnitSpan; at += kUnitChunk)
        marks_.push_back(UnitMark{(end_ + at) << 2, units_ + at});
      w_first = utf8::kWidthAscii;
    } else if (!has_unit_index(len, p.text->utf16_len())) {
      w_first = (p.a == 0 && p.b == len) ? p.text->width() : scan(p.text->view(), p.a, p.b);
    } else {
      const UnitIndex* index = unit_index(r);
      const UnitMark* m = index->marks();
      uint64_t lo = 0, hi = index->n;
      while (lo < hi) {  // the first mark after a
        const uint64_t mid = (lo + hi) / 2;
        if (m[mid].byte() <= p.a) lo = mid + 1; else hi = mid;
      }
      uint64_t k = lo;
      for (; k < index->n && m[k].byte() < p.b; ++k)
        marks_.push_back(UnitMark{(m[k].byte() - p.a + end_) << 2 | m[k].width(), m[k].units - p.units_before + units_});
      if (k == lo) {
        w_first = (p.a == 0 && p.b == len) ? p.text->width() : scan(p.text->view(), p.a, p.b);
      } else {
        w_first = p.a == 0 ? m[lo].width() : scan(p.text->view(), p.a, m[lo].byte());
        w_last = p.b == len ? static_cast<unsigned>(index->last_width) : scan(p.text->view(), m[k - 1].byte(), p.b);
      }
    }
    if (marks_.size() == first_) {
      // The open segment grows by the whole part.
      if (end_ + size - last_ > kUnitSpan) {
        marks_.insert(marks_.begin() + static_cast<std::ptrdiff_t>(first_), UnitMark{end_ << 2 | open_width_, units_});
        last_ = end_;
        open_width_ = w_first;
      } else {
        open_width_ = std::max(open_width_, w_first);
      }
    } else {
      UnitMark& head = marks_[first_];
      if (head.byte() - last_ > kUnitSpan) {
        head.at = head.byte() << 2 | w_first;
        marks_.insert(marks_.begin() + static_cast<std::ptrdiff_t>(first_), UnitMark{end_ << 2 | open_width_, units_});
      } else {
        head.at = head.byte() << 2 | std::max(open_width_, w_first);
      }
      last_ = marks_.back().byte();
      open_width_ = w_last;
    }
    end_ += size;
    units_ += p.units;
  }
  unsigned width() const noexcept {
    unsigned w = open_width_;
    for (const UnitMark& m : marks_) w = std::max(w, m.width());
    return w;
  }
  const std::vector<UnitMark>& marks() const noexcept { return marks_; }
  unsigned last_width() const noexcept { return open_width_; }

 private:
  static unsigned scan(std::string_view v, uint64_t a, uint64_t b) {
    return utf8::shape(v.data() + a, static_cast<std::size_t>(b - a)).width;
  }
  std::vector<UnitMark> marks_;
  std::size_t first_ = 0;  // the current part's first mark
  uint64_t end_ = 0, units_ = 0, last_ = 0;
  unsigned open_width_ = 0;
};

// The width of a part in a text that gets no index.
unsigned part_width(const Part& p) {
  if (p.text->is_ascii()) return utf8::kWidthAscii;
  if (p.a == 0 && p.b == p.text->byte_len()) return p.text->width();
  return utf8::shape(p.text->view().data() + p.a, static_cast<std::size_t>(p.b - p.a)).width;
}

}  // namespace
}  // namespace detail

using detail::UnitMark;

Text Text::from(std::string_view s) {
  const utf8::Shape sh = utf8::shape(s.data(), s.size());
  return from_shaped(s, sh.units, sh.width);
}

Text Text::from_shaped(std::string_view s, uint64_t utf16_len, unsigned width) {
  if (s.empty()) return Text();
  // A text's block is laid out as a text node's, so that a node made from a
  // text nothing else holds can take the block over (Node::text_node).
  const uint32_t bits = detail::text_head_bits(s.size(), utf16_len, width);
  const std::size_t index = detail::scratch_index_size(s.size(), utf16_len);
  void* mem = detail::rep_alloc(detail::text_block_size(bits, s.size(), index));
  detail::TextHead* h = detail::init_text_head(mem, bits, s.size(), utf16_len);
  std::memcpy(const_cast<char*>(detail::text_data(h)), s.data(), s.size());
  detail::fill_scratch_index(h);
  FW_CHECK_TEXT(h);
  return Text(h);
}

Result<Text, SplitError> Text::concat(std::span<const TextPiece> pieces) {
  // Byte ranges first: a split inside a surrogate pair fails before
  // anything is made.
  detail::Part few[kFewPieces];
  std::vector<detail::Part> many;
  if (pieces.size() > kFewPieces) many.resize(pieces.size());
  detail::Part* parts = many.empty() ? few : many.data();
  std::size_t n = 0;
  uint64_t bytes = 0, units = 0;
  for (const TextPiece& piece : pieces) {
    const Text& t = *piece.text;
    const uint64_t len = t.utf16_len();
    const uint64_t to = piece.to < len ? piece.to : len;
    if (piece.from >= to) continue;
    std::size_t a = static_cast<std::size_t>(piece.from), b = static_cast<std::size_t>(to);
    if (!t.is_ascii()) {
      const detail::RepHead* r = t.rep_.get();
      if (piece.from == 0) {
        a = 0;
      } else {
        FW_TRY(a, detail::byte_of_unit(r, piece.from));
      }
      if (to == len) {
        b = static_cast<std::size_t>(t.byte_len());
      } else {
        FW_TRY(b, detail::byte_of_unit(r, to));
      }
    }
    parts[n++] = detail::Part{&t, a, b, piece.from, to - piece.from};
    bytes += b - a;
    units += to - piece.from;
  }
  if (n == 0) return Text();
  if (n == 1 && parts[0].a == 0 && parts[0].b == parts[0].text->byte_len()) return *parts[0].text;
  unsigned width = utf8::kWidthAscii;
  const bool indexed = detail::has_unit_index(bytes, units);
  detail::MarkJoiner joiner;
  if (indexed) {
    for (std::size_t k = 0; k < n; ++k) joiner.add(parts[k]);
    width = joiner.width();
  } else if (bytes != units) {
    for (std::size_t k = 0; k < n; ++k) width = std::max(width, detail::part_width(parts[k]));
  }
  const uint32_t bits = detail::text_head_bits(bytes, units, width);
  const std::size_t at = detail::unit_index_offset(bits, bytes);
  void* mem = detail::rep_alloc(
      detail::text_block_size(bits, bytes, indexed ? detail::unit_index_size(joiner.marks().size()) : 0));
  detail::TextHead* h = detail::init_text_head(mem, bits, bytes, units);
  char* out = const_cast<char*>(detail::text_data(h));
  for (std::size_t k = 0; k < n; ++k) {
    std::memcpy(out, parts[k].text->view().data() + parts[k].a, static_cast<std::size_t>(parts[k].b - parts[k].a));
    out += parts[k].b - parts[k].a;
  }
  if (indexed) {
    auto* index = reinterpret_cast<detail::UnitIndex*>(static_cast<char*>(mem) + at);
    const auto& marks = joiner.marks();
    index->n = marks.size();
    index->last_width = joiner.last_width();
    std::memcpy(static_cast<void*>(index->marks()), marks.data(), marks.size() * sizeof(UnitMark));
  }
  FW_CHECK_TEXT(h);
  return Text(h);
}

Text Text::join(const Text& a, const Text& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  const TextPiece pieces[2] = {{&a, 0, kToEnd}, {&b, 0, kToEnd}};
  return std::move(concat(pieces)).value();  // whole texts: no split to fail
}

Result<Text, SplitError> Text::slice(uint64_t from, uint64_t to) const {
  const TextPiece piece{this, from, to};
  return concat(std::span<const TextPiece>(&piece, 1));
}

}  // namespace fw::model
