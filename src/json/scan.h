// Byte scans the JSON readers share: whitespace, the plain bytes of a
// string up to its next quote, backslash or control character (sixteen
// bytes at a time where SSE2 is there, always on x86-64), hex digits and
// escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::json::scan {

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The first byte at or after p that is not whitespace, or e.
inline const char* skip_ws(const char* p, const char* e) {
#if defined(__SSE2__)
  // Indented text has runs of blanks: skip them sixteen at a time.
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(ws)) ^ 0xFFFFu;
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  while (p < e && is_ws(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The value of hex digit c, or -1.
[[gnu::always_inline]] inline int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;  // 'A'..'F' to 'a'..'f'; nothing else lands there
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The four hex digits of a \u escape at p (all readable), or -1.
[[gnu::always_inline]] inline int hex4(const char* p) {
  const int a = hex_digit(static_cast<unsigned char>(p[0])), b = hex_digit(static_cast<unsigned char>(p[1]));
  const int c = hex_digit(static_cast<unsigned char>(p[2])), d = hex_digit(static_cast<unsigned char>(p[3]));
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

// Why an escape cannot be read; each reader words (or just refuses) it.
enum class EscapeFault : std::uint8_t {
  kNone,
  kEof,            // the text ends inside it
  kInvalid,        // an unknown letter after the backslash, or bad hex
  kLoneSurrogate,  // a trailing surrogate alone, or a leading one followed by no trailing one
  kUnexpectedEnd,  // a leading surrogate not followed by a \u escape
};

// An escape read: its code point, or its fault and the bytes read up to the
// fault (a reader reports the fault after them).
struct Escape {
  char32_t cp;
  unsigned len;  // bytes after the backslash
  EscapeFault fault;
};

// The escape whose backslash is just before p (p <= e). A surrogate pair is
// one escape of twelve bytes, one code point. Each reader gets a copy of
// its own (internal linkage, the hex helpers inlined into it), so that the
// compiler knows which registers a call to it takes and the string scans
// that call it keep their vector constants in registers.
static inline Escape escape(const char* p, const char* e) {
  const auto left = static_cast<std::size_t>(e - p);
  const auto eof = Escape{0, static_cast<unsigned>(left), EscapeFault::kEof};  // read to the end
  if (left == 0) return eof;
  switch (*p) {
    case '"': return {'"', 1, EscapeFault::kNone};
    case '\\': return {'\\', 1, EscapeFault::kNone};
    case '/': return {'/', 1, EscapeFault::kNone};
    case 'b': return {'\b', 1, EscapeFault::kNone};
    case 'f': return {'\f', 1, EscapeFault::kNone};
    case 'n': return {'\n', 1, EscapeFault::kNone};
    case 'r': return {'\r', 1, EscapeFault::kNone};
    case 't': return {'\t', 1, EscapeFault::kNone};
    case 'u': break;
    default: return {0, 1, EscapeFault::kInvalid};
  }
  if (left < 5) return eof;
  const int hi = hex4(p + 1);
  if (hi < 0) return {0, 5, EscapeFault::kInvalid};
  if (hi >= 0xDC00 && hi <= 0xDFFF) return {0, 5, EscapeFault::kLoneSurrogate};
  if (hi < 0xD800 || hi > 0xDBFF) return {static_cast<char32_t>(hi), 5, EscapeFault::kNone};
  // A leading surrogate must be followed by \u and a trailing one.
  if (left < 6) return eof;
  if (p[5] != '\\') return {0, 6, EscapeFault::kUnexpectedEnd};
  if (left < 7) return eof;
  if (p[6] != 'u') return {0, 7, EscapeFault::kUnexpectedEnd};
  if (left < 11) return eof;
  const int lo = hex4(p + 7);
  if (lo < 0) return {0, 11, EscapeFault::kInvalid};
  if (lo < 0xDC00 || lo > 0xDFFF) return {0, 11, EscapeFault::kLoneSurrogate};
  return {0x10000 + ((static_cast<char32_t>(hi - 0xD800) << 10) | static_cast<char32_t>(lo - 0xDC00)), 11,
          EscapeFault::kNone};
}

// The set bits of a 16-bit mask. Inline: without the popcnt instruction
// (not in the base instruction set) the builtin is a library call.
[[gnu::always_inline]] inline unsigned count16(unsigned x) {
#if defined(__POPCNT__)
  return static_cast<unsigned>(__builtin_popcount(x));
#else
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
#endif
}

// The first byte at or after p that a string cannot hold as it is: '"',
// '\\' or a control character (below 0x20); e when there is none. `top`
// becomes at least the largest byte passed over (how wide the text is).
// With Count, `short_by` also grows by the bytes passed over that are not
// UTF-16 units of their own: continuation bytes, less one per four-byte
// lead (for text known to be well-formed, whose length is then counted in
// the same pass).
template <bool Count = false>
[[gnu::always_inline]] inline const char* string_stop(const char* p, const char* e, unsigned& top,
                                                      std::uint64_t* short_by = nullptr) {
#if defined(__SSE2__)
  if (e - p >= 16) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    __m128i vmax = _mm_setzero_si128();
    const char* stop = nullptr;
    unsigned m = 0;
    do {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
      m = static_cast<unsigned>(_mm_movemask_epi8(hit));
      // Only the bytes before the stop count.
      const unsigned keep = m != 0 ? (1u << __builtin_ctz(m)) - 1 : 0xFFFFu;
      if constexpr (Count) {
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & keep;
        if (high != 0) {
          const unsigned cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
          const unsigned four = static_cast<unsigned>(
              _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(0xF0))), v)));
          *short_by += static_cast<std::uint64_t>(count16(cont & keep)) - static_cast<std::uint64_t>(count16(four & keep));
        }
      }
      if (m != 0) {
        const __m128i before = _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                              _mm_set1_epi8(static_cast<char>(__builtin_ctz(m))));
        vmax = _mm_max_epu8(vmax, _mm_and_si128(v, before));
        stop = p + __builtin_ctz(m);
        break;
      }
      vmax = _mm_max_epu8(vmax, v);
      p += 16;
    } while (e - p >= 16);
    if (_mm_movemask_epi8(vmax) != 0) {
      // Some byte was 0x80 or more: fold the lanes down to the largest.
      __m128i x = _mm_max_epu8(vmax, _mm_srli_si128(vmax, 8));
      x = _mm_max_epu8(x, _mm_srli_si128(x, 4));
      x = _mm_max_epu8(x, _mm_srli_si128(x, 2));
      x = _mm_max_epu8(x, _mm_srli_si128(x, 1));
      const unsigned t = static_cast<unsigned>(_mm_cvtsi128_si32(x)) & 0xFF;
      if (t > top) top = t;
    }
    if (stop) return stop;
  }
#endif
  for (; p < e; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    if (c > top) top = c;
    if constexpr (Count) *short_by += (c & 0xC0) == 0x80 ? 1 : 0, *short_by -= c >= 0xF0 ? 1 : 0;
  }
  return e;
}

}  // namespace fw::json::scan
