// Text payloads of text nodes: UTF-8 with a cached UTF-16 length. All text
// positions count UTF-16 code units, so the length is counted once, when the
// text is made, and carried along from then on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace fw::model {

// UTF-16 code units of a UTF-8 string: 2 for a character above U+FFFF, else 1.
uint64_t utf16_length(std::string_view s);

// A split point that would fall between the two halves of a surrogate pair.
struct SplitError {
  static constexpr const char* kMessage = "Can't split in the middle of a character";
  std::string message() const { return kMessage; }
  std::string debug() const { return "SplitError"; }
  friend bool operator==(const SplitError&, const SplitError&) { return true; }
};

struct Utf16Split {
  std::string_view head;
  std::string_view tail;
};

// Splits after n UTF-16 code units; an n at or past the end gives
// (whole, empty). Views point into `s`.
Result<Utf16Split, SplitError> split_at_utf16(std::string_view s, uint64_t n);

class Text {
 public:
  Text() = default;
  // Counts the UTF-16 length of `s`.
  static Text from(std::string s);
  // Trusts a length the caller already knows (e.g. a sum of known lengths).
  static Text from_counted(std::string s, uint64_t utf16_len) { return Text(std::move(s), utf16_len); }
  // a followed by b; lengths are added, not recounted.
  static Text join(const Text& a, const Text& b);

  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  uint64_t utf16_len() const { return len_; }
  uint64_t byte_len() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  // Every character is one byte and one code unit: splits are O(1).
  bool is_ascii() const { return len_ == s_.size(); }

  Result<Utf16Split, SplitError> split(uint64_t n) const;
  // The text between UTF-16 offsets from and min(to, length); empty when
  // from is not below that end.
  Result<Text, SplitError> slice(uint64_t from, uint64_t to) const;

  friend bool operator==(const Text& a, const Text& b) { return a.len_ == b.len_ && a.s_ == b.s_; }

 private:
  Text(std::string s, uint64_t len) : s_(std::move(s)), len_(len) {}
  std::string s_;
  uint64_t len_ = 0;
};

}  // namespace fw::model
