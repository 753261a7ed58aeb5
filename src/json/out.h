// A cursor that writes JSON text straight into a caller's std::string.
//
// The string is grown ahead of the cursor in large steps and cut back to the
// written length when the cursor goes away, so small pieces are stored with
// plain pointer writes instead of one append call each. Room is always asked
// for before writing (`room(k)`); the put_* helpers of the writer keep
// kSlack bytes spare past what they report so that they can store whole
// words and trim afterwards.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "json/value.h"

namespace fw::json {

class Out {
 public:
  // Bytes a writer may store past the end of what it keeps.
  static constexpr std::size_t kSlack = 32;

  explicit Out(std::string& s) : s_(s), keep_(s.size()) { cur_ = end_ = s_.data() + keep_; }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { s_.resize(static_cast<std::size_t>(cur_ - s_.data())); }

  // Makes room for k more bytes (plus the slack) and returns the cursor.
  [[gnu::always_inline]] char* room(std::size_t k) {
    if (static_cast<std::size_t>(end_ - cur_) < k + kSlack) grow(k + kSlack);
    return cur_;
  }
  // Moves the cursor to p (which must lie within the room asked for).
  void advance_to(char* p) { cur_ = p; }
  // Offset of the cursor in the string, and a move back to such an offset.
  std::size_t pos() const { return static_cast<std::size_t>(cur_ - s_.data()); }
  void rewind(std::size_t pos) { cur_ = s_.data() + pos; }

  void put(char c) {
    room(1);
    *cur_++ = c;
  }
  void put(const char* p, std::size_t k) {
    room(k);
    std::memcpy(cur_, p, k);
    cur_ += k;
  }
  // A constant piece: its length is known here, so the copy is a few stores.
  template <std::size_t N>
  void lit(const char (&s)[N]) {
    put(s, N - 1);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t k) {
    // Each step at least doubles what this cursor has written: the string
    // is zero-filled as it grows, so the fill stays within twice the output.
    const std::size_t used = static_cast<std::size_t>(cur_ - s_.data());
    std::size_t step = used - keep_;
    if (step < 256) step = 256;
    if (step < k) step = k;
    s_.resize(used + step);
    cur_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }

  std::string& s_;
  std::size_t keep_;
  char* cur_;
  char* end_;
};

// The writers (writer.cpp): compact JSON text, no whitespace, keys in stored
// order.
// A string with its quotes: `"` and `\` escaped, \b \f \n \r \t, other
// control characters as \u00xx; everything else, non-ASCII too, raw.
void put_string(Out& out, std::string_view s);
// The compact text of a value. Numbers: shortest digits that read back
// (1.0, 1e20, 1000000000000000.0, 0.001234, 1.5e-7, -0.0); a non-finite
// double (never read from text) is written null.
void put_value(Out& out, const Value& v);

}  // namespace fw::json
