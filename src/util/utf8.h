// UTF-8 for the whole core: one encoder, the decoders, the UTF-16 lengths
// every text position is counted in, the widths a str needs, and the
// escaped forms messages show strings in.
//
// Strict (validate, check_seq): what the JSON reader accepts, no overlong
// forms, no surrogates, nothing above U+10FFFF. Lenient (decode): for text
// shown in a message; anything malformed decodes as U+FFFD, one byte long.
// Known (next_known): for text already known to be well-formed, on the
// paths that turn whole documents into strs; only the end is checked.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::utf8 {

// 10xxxxxx: not the start of a character.
inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
// 11110xxx: the lead byte of a character above U+FFFF, two UTF-16 units.
inline bool is_astral_lead(unsigned char b) { return b >= 0xF0; }

// Bytes of the UTF-8 form of code point c.
inline unsigned length_of(char32_t c) { return c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u; }

// Stores the UTF-8 form of code point `c` (at most U+10FFFF) at `out` and
// returns the end.
inline char* put(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Appends the UTF-8 form of code point `c` (at most U+10FFFF).
inline void append(std::string& out, char32_t c) {
  char b[4];
  out.append(b, static_cast<std::size_t>(put(b, c) - b));
}

// The character whose sequence starts at p (p < e) in text known to be
// well-formed, and p moved past it: its bytes are not checked, only the
// end. Anything else still moves on, as U+FFFD.
inline char32_t next_known(const unsigned char*& p, const unsigned char* e) {
  const unsigned c = *p;
  const auto left = static_cast<std::size_t>(e - p);
  char32_t cp = 0xFFFD;
  std::size_t len = 1;
  if (c >= 0xC0 && c < 0xE0 && left >= 2) {
    cp = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    len = 2;
  } else if (c >= 0xE0 && c < 0xF0 && left >= 3) {
    cp = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    len = 3;
  } else if (c >= 0xF0 && c < 0xF8 && left >= 4) {
    cp = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    len = 4;
    if (cp > 0x10FFFF) cp = 0xFFFD;
  } else if (c < 0x80) {
    cp = c;
  }
  p += len;
  return cp;
}

// Decodes the code point at byte `i` of `s` (i < s.size()) and stores its
// byte length in `len`. Malformed input decodes as U+FFFD, one byte long, so
// scanning always makes progress. Surrogate code points are passed through
// so that they can be reported; overlong and out-of-range forms are not.
inline char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    len = 1;
    return 0xFFFD;
  }
  if (i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!is_continuation(b)) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF) {
    len = 1;
    return 0xFFFD;
  }
  len = n;
  return cp;
}

// Checks the multi-byte sequence that starts at p (four bytes readable)
// without a branch on its length, strictly. Returns its length, 0 when it
// is not well-formed.
inline unsigned check_seq(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  const std::uint32_t b0 = w & 0xFF;
  const unsigned len = static_cast<unsigned>(__builtin_clz(~(b0 << 24)));  // leading one bits
  if (len < 2 || len > 4) return 0;
  const unsigned drop = 4 - len;  // bytes of w beyond the sequence
  const std::uint32_t cp = (((b0 & (0x7Fu >> len)) << 18) | (((w >> 8) & 0x3F) << 12) |
                            (((w >> 16) & 0x3F) << 6) | ((w >> 24) & 0x3F)) >> (6 * drop);
  const std::uint32_t keep = 0xFFFFFFFFu >> (8 * drop);
  static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  const bool bad = ((w & 0xC0C0C000u & keep) != (0x80808000u & keep)) | (cp < kMin[len]) | (cp > 0x10FFFF) |
                   ((cp >> 11) == 0x1B);  // surrogates
  return bad ? 0 : len;
}

// Whether p[0, n) is well-formed UTF-8 (strictly). On success `units` is its
// length in UTF-16 code units. Inlined into the string loops of the JSON
// reader and the document reader, which call it per string.
[[gnu::always_inline]] inline bool validate(const unsigned char* p, std::size_t n, std::uint64_t& units) {
  constexpr std::uint64_t kHighs = ~0ull / 255 * 128;
  const unsigned char* const end = p + n;
  // Each sequence of len bytes is len - 1 units short of its bytes, one
  // less for a four-byte sequence (two units).
  std::uint64_t short_by = 0;
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned m =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (m == 0) {
      p += 16;
      continue;
    }
    p += __builtin_ctz(m);
    if (end - p < 4) break;
    const unsigned len = check_seq(p);
    if (len == 0) return false;
    short_by += len - 1 - (len == 4);
    p += len;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t high = w & kHighs;
    if (high == 0) {
      p += 8;
      continue;
    }
    p += __builtin_ctzll(high) / 8;
    if (end - p < 4) break;
    const unsigned len = check_seq(p);
    if (len == 0) return false;
    short_by += len - 1 - (len == 4);
    p += len;
  }
  // The last few bytes: copied out so that four can be read.
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    unsigned char tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, p, std::min<std::size_t>(4, static_cast<std::size_t>(end - p)));
    const unsigned len = check_seq(tail);
    if (len == 0 || len > static_cast<std::size_t>(end - p)) return false;
    short_by += len - 1 - (len == 4);
    p += len;
  }
  units = n - short_by;
  return true;
}

// UTF-16 code units of UTF-8 text: 2 for a character above U+FFFF, else 1
// (counted from the lead bytes; the text is taken as well-formed).
inline uint64_t utf16_length(std::string_view s) {
  // Eight bytes at a time: every byte is one unit, less one per continuation
  // byte (10xxxxxx), plus one per four-byte lead (11110xxx).
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto count = [](uint64_t m) { return ((m >> 7) * 0x0101010101010101ull) >> 56; };  // high bits set in m
  const char* p = s.data();
  const std::size_t len = s.size();
  uint64_t n = len;
  std::size_t i = 0;
  for (; len - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t high = w & kHigh;
    if (high == 0) continue;
    const uint64_t b6 = w << 1;
    n -= count(high & ~b6);
    n += count(high & b6 & (w << 2) & (w << 3));
  }
  for (; i < len; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    n -= static_cast<uint64_t>(is_continuation(b));
    n += static_cast<uint64_t>(is_astral_lead(b));
  }
  return n;
}

// ---- widths: the narrowest str kind that holds a text ----

// Classes of characters by the storage a str needs for them: ASCII, up to
// U+00FF, up to U+FFFF, beyond. A text's width is its widest character's.
inline constexpr unsigned kWidthAscii = 0;
inline constexpr unsigned kWidthLatin1 = 1;
inline constexpr unsigned kWidthBmp = 2;
inline constexpr unsigned kWidthAstral = 3;

inline unsigned width_of(char32_t c) { return c < 0x80 ? 0u : c < 0x100 ? 1u : c < 0x10000 ? 2u : 3u; }
// The width of well-formed UTF-8 whose largest byte is b: continuation
// bytes (80..BF) are below every lead byte (C2 and up), so the largest byte
// is a lead byte whenever the text is not ASCII, and its value tells the class:
// C2/C3 lead U+0080..00FF, C4..EF the rest of the BMP, F0.. beyond.
inline unsigned width_of_max_byte(unsigned b) { return b < 0x80 ? 0u : b < 0xC4 ? 1u : b < 0xF0 ? 2u : 3u; }

struct Shape {
  uint64_t units = 0;  // UTF-16 code units
  unsigned width = 0;  // kWidth*
};

// Length in UTF-16 code units and width of well-formed UTF-8, in one pass:
// every byte is one unit, less one per continuation byte, plus one per
// four-byte lead; the width follows from the largest byte.
inline Shape shape(const char* s, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  std::uint64_t short_by = 0;  // continuation bytes less four-byte leads
  unsigned top = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i cont_limit = _mm_set1_epi8(-64);  // 0xC0 as a signed byte: continuations are below
    const __m128i astral = _mm_set1_epi8(static_cast<char>(0xF0));
    __m128i vmax = _mm_setzero_si128();
    while (n - i >= 16) {
      // Per-byte counters, folded before any of them can wrap.
      __m128i cont = _mm_setzero_si128(), four = _mm_setzero_si128();
      const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
      for (std::size_t b = 0; b < blocks; ++b, i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(v) == 0) continue;
        vmax = _mm_max_epu8(vmax, v);
        cont = _mm_sub_epi8(cont, _mm_cmplt_epi8(v, cont_limit));
        four = _mm_sub_epi8(four, _mm_cmpeq_epi8(_mm_max_epu8(v, astral), v));
      }
      const __m128i z = _mm_setzero_si128();
      const __m128i c = _mm_sad_epu8(cont, z), f = _mm_sad_epu8(four, z);
      short_by += static_cast<std::uint64_t>(_mm_cvtsi128_si64(c)) +
                  static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(c, c)));
      short_by -= static_cast<std::uint64_t>(_mm_cvtsi128_si64(f)) +
                  static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(f, f)));
    }
    alignas(16) unsigned char lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), vmax);
    for (unsigned char c : lanes) top = std::max<unsigned>(top, c);
  }
#endif
  for (; i < n; ++i) {
    const unsigned b = p[i];
    top = std::max(top, b);
    short_by += is_continuation(static_cast<unsigned char>(b));
    short_by -= is_astral_lead(static_cast<unsigned char>(b));
  }
  return Shape{n - short_by, width_of_max_byte(top)};
}

// ---- debug forms: characters and strings as messages show them ----

// Characters that debug forms write as \u{...}: control characters,
// separators other than the space, format characters, private use,
// noncharacters and the commonest combining marks.
inline bool debug_escaped(char32_t c) noexcept {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0xA0) return false;
  switch (c) {
    case 0xA0: case 0xAD: case 0x061C: case 0x06DD: case 0x070F: case 0x180E:
    case 0x1680: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default: break;
  }
  if (c >= 0x0300 && c <= 0x036F) return true;   // combining diacritical marks
  if (c >= 0x0600 && c <= 0x0605) return true;
  if (c >= 0x2000 && c <= 0x200F) return true;   // spaces, zero-width, marks
  if (c >= 0x2028 && c <= 0x202E) return true;   // separators, embeddings
  if (c >= 0x2060 && c <= 0x206F) return true;
  if (c >= 0xFE00 && c <= 0xFE0F) return true;   // variation selectors
  if (c >= 0xFFF9 && c <= 0xFFFB) return true;
  if (c >= 0xE000 && c <= 0xF8FF) return true;   // private use
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;   // noncharacters
  if ((c & 0xFFFE) == 0xFFFE) return true;
  if (c >= 0xE0000 && c <= 0xE0FFF) return true; // tags, supplementary selectors
  if (c >= 0xF0000) return true;                 // supplementary private use
  return false;
}

// Appends `c` escaped the way debug forms show characters and strings:
// quotes (the one delimiting the form) and backslashes escaped, \t \r \n
// \0, and the other characters above as \u{..} in lowercase hex.
inline void append_debug_escaped(std::string& out, char32_t c, char quote) {
  static const char* hex = "0123456789abcdef";
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\0': out += "\\0"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  if (debug_escaped(c)) {
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && !(c >> shift)) shift -= 4;
    for (; shift >= 0; shift -= 4) out.push_back(hex[(c >> shift) & 0xF]);
    out.push_back('}');
    return;
  }
  append(out, c);
}

// Appends `s` in double quotes, each character escaped as above; malformed
// bytes show as U+FFFD.
inline void append_debug_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) append_debug_escaped(out, decode(s, i, len), '"');
  out.push_back('"');
}

}  // namespace fw::utf8
