// A cursor that writes JSON text (UTF-8) straight into a caller's buffer.
//
// The buffer belongs to a Sink: a growing buffer (a std::string, a str being
// written in place), or one that passes what it holds on whenever it is
// full (text turned into a str of wider characters a block at a time). The
// cursor asks the sink for room ahead of it in large steps; small pieces are
// stored with plain pointer writes instead of one append call each, and
// nothing is filled in ahead of the writes. Room is always asked for before
// writing (`room(k)`), and no writer stores past the room it asked for
// (block stores overlap what is kept instead), so a buffer of exactly the
// text's size never grows.
//
// The writers record the width (utf8::kWidth*) of the widest character they
// write (widest()): a caller that wrote into a str of a guessed kind can
// tell whether the text fits it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/value.h"

namespace fw::json {

// The buffer a writer fills: `data` holds `capacity` bytes.
class Sink {
 public:
  char* data = nullptr;
  std::size_t capacity = 0;
  // Room for at least `want` bytes after the `used` ones written at data:
  // the buffer grows (keeping them, maybe moved), or a sink that passes its
  // bytes on takes them. Returns how many of them are still there, at the
  // start of data. Throws std::bad_alloc when it cannot.
  virtual std::size_t make_room(std::size_t used, std::size_t want) = 0;

 protected:
  ~Sink() = default;
};

// A std::string as a sink (grown with resize).
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& s) : s_(s) { sync(); }
  std::size_t make_room(std::size_t used, std::size_t want) override {
    s_.resize(used + want > 2 * s_.size() ? used + want : 2 * s_.size());
    sync();
    return used;
  }

 private:
  void sync() {
    data = s_.data();
    capacity = s_.size();
  }
  std::string& s_;
};

class Out {
 public:
  // Writes from byte `used` of the sink's buffer on.
  explicit Out(Sink& s, std::size_t used = 0) : s_(s), cur_(s.data + used), end_(s.data + s.capacity) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Makes room for k more bytes and returns the cursor.
  [[gnu::always_inline]] char* room(std::size_t k) {
    if (static_cast<std::size_t>(end_ - cur_) < k) grow(k);
    return cur_;
  }
  // The cursor when k more bytes fit without asking the sink, else nullptr.
  char* at_hand(std::size_t k) const { return static_cast<std::size_t>(end_ - cur_) >= k ? cur_ : nullptr; }
  // Moves the cursor to p (which must lie within the room asked for).
  void advance_to(char* p) { cur_ = p; }
  // Bytes in the sink's buffer up to the cursor (for a growing sink, all
  // that was written).
  std::size_t pos() const { return static_cast<std::size_t>(cur_ - s_.data); }

  void put(char c) {
    room(1);
    *cur_++ = c;
  }
  void put(const char* p, std::size_t k) {
    char* o = room(k);
    std::memcpy(o, p, k);
    cur_ = o + k;
  }
  // A short piece (at most 32 bytes): a few overlapping word copies, no call.
  void put_short(const char* p, std::size_t k) {
    char* o = room(k);
    if (k >= 16) {
      copy_words<16>(o, p, k);
    } else if (k >= 8) {
      copy_words<8>(o, p, k);
    } else if (k >= 4) {
      copy_words<4>(o, p, k);
    } else {
      for (std::size_t i = 0; i < k; ++i) o[i] = p[i];
    }
    cur_ = o + k;
  }
  // A constant piece: its length is known here, so the copy is a few stores.
  template <std::size_t N>
  void lit(const char (&s)[N]) {
    put(s, N - 1);
  }

  // The width (utf8::kWidth*) of the widest character written so far.
  unsigned widest() const { return widest_; }
  void saw_width(unsigned w) {
    if (w > widest_) widest_ = w;
  }

 private:
  // k bytes (W <= k <= 2W) as the first and the last W of them.
  template <std::size_t W>
  static void copy_words(char* o, const char* p, std::size_t k) {
    char a[W], b[W];
    std::memcpy(a, p, W);
    std::memcpy(b, p + k - W, W);
    std::memcpy(o, a, W);
    std::memcpy(o + k - W, b, W);
  }

  [[gnu::noinline]] void grow(std::size_t k) {
    const std::size_t kept = s_.make_room(pos(), k);
    cur_ = s_.data + kept;
    end_ = s_.data + s_.capacity;
  }

  Sink& s_;
  char* cur_;
  char* end_;
  unsigned widest_ = 0;
};

// The writers (writer.cpp): compact JSON text, no whitespace, keys in stored
// order.
// A string with its quotes: `"` and `\` escaped, \b \f \n \r \t, other
// control characters as \u00xx; everything else, non-ASCII too, as it is.
// `s` is well-formed UTF-8; its width is found and recorded.
void put_string(Out& out, std::string_view s);
// The same for a string whose width the caller knows (a text's).
void put_string(Out& out, std::string_view s, unsigned width);
// The compact text of a value. Numbers: shortest digits that read back
// (1.0, 1e20, 1000000000000000.0, 0.001234, 1.5e-7, -0.0); a non-finite
// double (never read from text) is written null.
void put_value(Out& out, const Value& v);

}  // namespace fw::json
