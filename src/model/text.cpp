#include "model/text.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "model/detail/blocks.h"
#include "util/utf8.h"

namespace fw::model {

Result<Utf16Split, SplitError> split_at_utf16(std::string_view s, uint64_t n) {
  if (n == 0) return Utf16Split{s.substr(0, 0), s};
  const std::size_t len = s.size();
  for (std::size_t i = 0; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (utf8::is_continuation(b)) continue;
    if (n == 0) return Utf16Split{s.substr(0, i), s.substr(i)};
    const uint64_t units = utf8::is_astral_lead(b) ? 2 : 1;
    if (units > n) return err(SplitError{});
    n -= units;
  }
  return Utf16Split{s, s.substr(len)};
}

namespace detail {

void* rep_alloc(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

TextHead* init_text_head(void* mem, uint32_t bits, uint64_t bytes, uint64_t units) noexcept {
  TextHead* h;
  if (bits & kRepLongText)
    h = new (mem) LongTextHead{{{{1}, bits}, Text()}, bytes, units};
  else
    h = new (mem) ShortTextHead{{{{1}, bits}, Text()}, static_cast<uint32_t>(bytes), static_cast<uint32_t>(units)};
  TextAccess::init_self(h);
  return h;
}

}  // namespace detail

Text Text::from(std::string_view s) { return from_counted(s, utf8::utf16_length(s)); }

Text Text::from_counted(std::string_view s, uint64_t utf16_len) {
  if (s.empty()) return Text();
  // A text's block is laid out as a text node's, so that a node made from a
  // text nothing else holds can take the block over (Node::text_node).
  const uint32_t bits = detail::kRepText | (detail::needs_long_text(s.size(), utf16_len) ? detail::kRepLongText : 0);
  void* mem = detail::rep_alloc(detail::text_head_size(bits) + s.size());
  detail::TextHead* h = detail::init_text_head(mem, bits, s.size(), utf16_len);
  std::memcpy(const_cast<char*>(detail::text_data(h)), s.data(), s.size());
  return Text(h);
}

Text Text::join(const Text& a, const Text& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  const std::string_view x = a.view(), y = b.view();
  const uint64_t bytes = x.size() + y.size(), units = a.utf16_len() + b.utf16_len();
  const uint32_t bits = detail::kRepText | (detail::needs_long_text(bytes, units) ? detail::kRepLongText : 0);
  void* mem = detail::rep_alloc(detail::text_head_size(bits) + bytes);
  detail::TextHead* h = detail::init_text_head(mem, bits, bytes, units);
  char* data = const_cast<char*>(detail::text_data(h));
  std::memcpy(data, x.data(), x.size());
  std::memcpy(data + x.size(), y.data(), y.size());
  return Text(h);
}

Result<Text, SplitError> Text::slice(uint64_t from, uint64_t to) const {
  const uint64_t len = utf16_len();
  const uint64_t end = to < len ? to : len;
  if (from >= end) return Text();
  if (from == 0 && end == len) return *this;
  const std::string_view v = view();
  if (is_ascii()) return from_counted(v.substr(from, end - from), end - from);
  FW_TRY(auto first, split_at_utf16(v, from));
  FW_TRY(auto second, split_at_utf16(first.tail, end - from));
  return from_counted(second.head, end - from);
}

}  // namespace fw::model
