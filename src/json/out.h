// A cursor that writes JSON text straight into a caller's buffer.
//
// The text is written in units of type C, which says what the buffer holds:
//   char      UTF-8 bytes, as they are;
//   uint8_t   one character per byte (U+0000..U+00FF),
//   uint16_t  one per two bytes (U+0000..U+FFFF),
//   uint32_t  one per four bytes,
// the layouts of the interpreter's str kinds, so that a str can be written
// in place once the width of its widest character is known. Strings are
// UTF-8 in the model and are decoded into the wider units as they are
// written. The writer records the width of every character it writes
// (widest()), so a caller that guessed the width can tell whether the text
// fits the units it chose, and only then, write it again.
//
// The buffer belongs to a Sink, asked to grow ahead of the cursor in large
// steps; small pieces are stored with plain pointer writes instead of one
// append call each, and nothing is filled in ahead of the writes. Room is
// always asked for before writing (`room(k)`), and no writer stores past
// the room it asked for (block stores overlap what is kept instead), so a
// buffer of exactly the text's size never grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/value.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::json {

// The buffer a writer fills: `data` holds `capacity` units.
template <class C>
class Sink {
 public:
  C* data = nullptr;
  std::size_t capacity = 0;
  // Room for at least `want` units, keeping the first `used` (which may
  // move). Throws std::bad_alloc when it cannot.
  virtual void grow(std::size_t used, std::size_t want) = 0;

 protected:
  ~Sink() = default;
};

// A std::string as a sink of UTF-8 bytes (grown with resize).
class StringSink final : public Sink<char> {
 public:
  explicit StringSink(std::string& s) : s_(s) { sync(); }
  void grow(std::size_t used, std::size_t want) override {
    (void)used;
    s_.resize(want > 2 * s_.size() ? want : 2 * s_.size());
    sync();
  }

 private:
  void sync() {
    data = s_.data();
    capacity = s_.size();
  }
  std::string& s_;
};

template <class C>
class Out {
 public:
  // Writes from unit `used` of the sink's buffer on.
  explicit Out(Sink<C>& s, std::size_t used = 0) : s_(s), cur_(s.data + used), end_(s.data + s.capacity) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Makes room for k more units and returns the cursor.
  [[gnu::always_inline]] C* room(std::size_t k) {
    if (static_cast<std::size_t>(end_ - cur_) < k) grow(k);
    return cur_;
  }
  // Moves the cursor to p (which must lie within the room asked for).
  void advance_to(C* p) { cur_ = p; }
  // The end of the room there is now (at least what was asked for).
  C* limit() const { return end_; }
  // Offset of the cursor in the buffer (units written), and a move back to
  // such an offset.
  std::size_t pos() const { return static_cast<std::size_t>(cur_ - s_.data); }
  void rewind(std::size_t pos) { cur_ = s_.data + pos; }

  // ASCII pieces.
  void put(char c) {
    room(1);
    *cur_++ = static_cast<C>(static_cast<unsigned char>(c));
  }
  void put(const char* p, std::size_t k) {
    C* o = room(k);
    if constexpr (sizeof(C) == 1) {
      std::memcpy(o, p, k);
    } else {
      for (std::size_t i = 0; i < k; ++i) o[i] = static_cast<C>(static_cast<unsigned char>(p[i]));
    }
    cur_ = o + k;
  }
  // Units already in the sink's kind.
  void put_units(const C* p, std::size_t k) {
    C* o = room(k);
    std::memcpy(o, p, k * sizeof(C));
    cur_ = o + k;
  }
  // A constant piece: its length is known here, so the copy is a few stores
  // (and for wider units, one widening of a block, when there is room).
  template <std::size_t N>
  void lit(const char (&s)[N]) {
#if defined(__SSE2__)
    if constexpr (sizeof(C) > 1 && N - 1 <= 16) {
      if (static_cast<std::size_t>(end_ - cur_) >= 16) {
        alignas(16) char block[16] = {};
        std::memcpy(block, s, N - 1);
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i z = _mm_setzero_si128();
        const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
        if constexpr (sizeof(C) == 2) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(cur_), lo);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(cur_ + 8), hi);
        } else {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(cur_), _mm_unpacklo_epi16(lo, z));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(cur_ + 4), _mm_unpackhi_epi16(lo, z));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(cur_ + 8), _mm_unpacklo_epi16(hi, z));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(cur_ + 12), _mm_unpackhi_epi16(hi, z));
        }
        cur_ += N - 1;
        return;
      }
    }
#endif
    put(s, N - 1);
  }

  // The width (utf8::kWidth*) of the widest character written so far.
  unsigned widest() const { return widest_; }
  void saw_width(unsigned w) {
    if (w > widest_) widest_ = w;
  }

 private:
  [[gnu::noinline]] void grow(std::size_t k) {
    const std::size_t used = pos();
    s_.grow(used, used + k);
    cur_ = s_.data + used;
    end_ = s_.data + s_.capacity;
  }

  Sink<C>& s_;
  C* cur_;
  C* end_;
  unsigned widest_ = 0;
};

// The writers (writer.cpp), for each kind of unit: compact JSON text, no
// whitespace, keys in stored order.
// A string with its quotes: `"` and `\` escaped, \b \f \n \r \t, other
// control characters as \u00xx; everything else, non-ASCII too, as it is
// (decoded into the units). `s` is well-formed UTF-8.
template <class C>
void put_string(Out<C>& out, std::string_view s);
// The compact text of a value. Numbers: shortest digits that read back
// (1.0, 1e20, 1000000000000000.0, 0.001234, 1.5e-7, -0.0); a non-finite
// double (never read from text) is written null.
template <class C>
void put_value(Out<C>& out, const Value& v);

}  // namespace fw::json
