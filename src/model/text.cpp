#include "model/text.h"

namespace fw::model {

namespace {
inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
// A lead byte of a four-byte sequence: a character above U+FFFF, two units.
inline bool is_astral_lead(unsigned char b) { return b >= 0xF0; }
}  // namespace

uint64_t utf16_length(std::string_view s) {
  uint64_t n = 0;
  for (unsigned char b : s) n += static_cast<uint64_t>(!is_continuation(b)) + static_cast<uint64_t>(is_astral_lead(b));
  return n;
}

Result<Utf16Split, SplitError> split_at_utf16(std::string_view s, uint64_t n) {
  if (n == 0) return Utf16Split{s.substr(0, 0), s};
  const std::size_t len = s.size();
  for (std::size_t i = 0; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (is_continuation(b)) continue;
    if (n == 0) return Utf16Split{s.substr(0, i), s.substr(i)};
    const uint64_t units = is_astral_lead(b) ? 2 : 1;
    if (units > n) return err(SplitError{});
    n -= units;
  }
  return Utf16Split{s, s.substr(len)};
}

Text Text::from(std::string s) {
  const uint64_t n = utf16_length(s);
  return Text(std::move(s), n);
}

Text Text::join(const Text& a, const Text& b) {
  std::string s;
  s.reserve(a.s_.size() + b.s_.size());
  s.append(a.s_);
  s.append(b.s_);
  return Text(std::move(s), a.len_ + b.len_);
}

Result<Utf16Split, SplitError> Text::split(uint64_t n) const {
  if (is_ascii()) {
    const std::string_view v = s_;
    if (n >= v.size()) return Utf16Split{v, v.substr(v.size())};
    return Utf16Split{v.substr(0, n), v.substr(n)};
  }
  return split_at_utf16(s_, n);
}

Result<Text, SplitError> Text::slice(uint64_t from, uint64_t to) const {
  const uint64_t end = to < len_ ? to : len_;
  if (from >= end) return Text();
  if (from == 0 && end == len_) return *this;
  if (is_ascii()) return Text(s_.substr(from, end - from), end - from);
  FW_TRY(auto first, split_at_utf16(s_, from));
  FW_TRY(auto second, split_at_utf16(first.tail, end - from));
  return Text(std::string(second.head), end - from);
}

}  // namespace fw::model
