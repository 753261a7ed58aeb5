#include <charconv>
#include <cmath>
#include <cstring>

#include <type_traits>

#include "json/number_format.h"
#include "json/out.h"
#include "json/scan.h"
#include "util/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::json {

namespace {

// 0: copy as is; otherwise the escape's second character ('u' for \u00xx).
constexpr auto kEscape = [] {
  struct Table {
    char c[256];
  } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c[static_cast<unsigned char>('\b')] = 'b';
  t.c[static_cast<unsigned char>('\f')] = 'f';
  t.c[static_cast<unsigned char>('\n')] = 'n';
  t.c[static_cast<unsigned char>('\r')] = 'r';
  t.c[static_cast<unsigned char>('\t')] = 't';
  t.c[static_cast<unsigned char>('"')] = '"';
  t.c[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();

constexpr std::uint64_t kOnes = ~0ull / 255;
constexpr std::uint64_t kHighs = kOnes * 128;

// One high bit per byte of w that needs an escape (the lowest is exact).
inline std::uint64_t stops(std::uint64_t w) {
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w)) & kHighs;
}
inline std::uint32_t stops4(std::uint32_t w) {
  constexpr std::uint32_t kOnes4 = 0x01010101u, kHighs4 = 0x80808080u;
  const std::uint32_t q = w ^ (kOnes4 * '"');
  const std::uint32_t b = w ^ (kOnes4 * '\\');
  return (((q - kOnes4) & ~q) | ((b - kOnes4) & ~b) | ((w - kOnes4 * 0x20) & ~w)) & kHighs4;
}

// Copies the bytes of p[0..n) before the first one that needs an escape to
// o and returns how many there are. Whole blocks are stored and checked
// afterwards; every store stays within o[0..n).
// `high` collects the bytes' high bits (a byte of 0x80 or more was seen).
inline std::size_t copy_plain(char* o, const char* p, std::size_t n, unsigned& high) {
  if (n >= 16) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    auto mask = [&](__m128i v) {
      const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
      return static_cast<unsigned>(_mm_movemask_epi8(m));
    };
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), v);
      high |= static_cast<unsigned>(_mm_movemask_epi8(v));
      const unsigned m = mask(v);
      if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    if (i == n) return n;
    // The last 16 bytes, overlapping bytes already found plain (and stored
    // as they are, so storing them again changes nothing).
    const std::size_t back = 16 - (n - i);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n - 16), v);
    high |= static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned m = mask(v) >> back;
    return m != 0 ? i + static_cast<std::size_t>(__builtin_ctz(m)) : n;
#else
    std::size_t i = 0;
    for (; n - i >= 8; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      std::memcpy(o + i, &w, 8);
      high |= (w & kHighs) != 0;
      const std::uint64_t st = stops(w);
      if (st != 0) return i + static_cast<std::size_t>(__builtin_ctzll(st)) / 8;
    }
    p += i;
    o += i;
    n -= i;
    if (n == 0) return i;
    return i + copy_plain(o, p, n, high);
#endif
  }
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    std::memcpy(o, &a, 8);
    std::memcpy(o + n - 8, &b, 8);
    high |= ((a | b) & kHighs) != 0;
    if (const std::uint64_t st = stops(a)) return static_cast<std::size_t>(__builtin_ctzll(st)) / 8;
    if (const std::uint64_t st = stops(b)) return n - 8 + static_cast<std::size_t>(__builtin_ctzll(st)) / 8;
    return n;
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    std::memcpy(o, &a, 4);
    std::memcpy(o + n - 4, &b, 4);
    high |= ((a | b) & 0x80808080u) != 0;
    if (const std::uint32_t st = stops4(a)) return static_cast<std::size_t>(__builtin_ctz(st)) / 8;
    if (const std::uint32_t st = stops4(b)) return n - 4 + static_cast<std::size_t>(__builtin_ctz(st)) / 8;
    return n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kEscape.c[static_cast<unsigned char>(p[i])] != 0) return i;
    high |= static_cast<unsigned char>(p[i]) & 0x80;
    o[i] = p[i];
  }
  return n;
}

// A piece of ASCII formatted into a small buffer, then stored (room asked
// for exactly its length).
template <class C, class Format>
void put_formatted(Out<C>& out, Format&& format) {
  char buf[48];
  out.put(buf, format(buf));
}

template <class C, class Int>
void put_int(Out<C>& out, Int v) {
  put_formatted(out, [&](char* o) { return static_cast<std::size_t>(std::to_chars(o, o + 24, v).ptr - o); });
}

template <class C>
void put_double(Out<C>& out, double d) {
  if (!std::isfinite(d)) {
    out.lit("null");
    return;
  }
  put_formatted(out, [&](char* o) { return static_cast<std::size_t>(detail::format_double_json(o, d)); });
}

inline std::size_t escape_length(unsigned char c) { return kEscape.c[c] == 'u' ? 6 : 2; }

// The escape for control or quoting byte c at o; returns the units written.
template <class C>
inline std::size_t put_escape(C* o, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char e = kEscape.c[c];
  o[0] = '\\';
  o[1] = static_cast<C>(e);
  if (e != 'u') return 2;
  o[2] = '0';
  o[3] = '0';
  o[4] = static_cast<C>(kHex[c >> 4]);
  o[5] = static_cast<C>(kHex[c & 15]);
  return 6;
}

#if defined(__SSE2__)
// Stores the 16 bytes of v as 16 units.
template <class C>
inline void widen16(C* out, __m128i v) {
  if constexpr (sizeof(C) == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    if constexpr (sizeof(C) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo, z));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(lo, z));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(hi, z));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(hi, z));
    }
  }
}
#endif

// put_string into units of one character each: runs of plain ASCII are
// widened sixteen bytes at a time; a multi-byte sequence is decoded into
// its character, whose width is recorded (a character too wide for the
// units is recorded and stored cut short: the caller writes again). Room is
// asked for as it is needed, never more than is written: a buffer of the
// text's exact size does not grow.
// The character whose UTF-8 sequence starts at p (p < e): its code point,
// and p moved past it. Model strings are well-formed; anything else still
// moves on, as U+FFFD.
inline char32_t next_char(const unsigned char*& p, const unsigned char* e) {
  const unsigned c = *p;
  const std::size_t left = static_cast<std::size_t>(e - p);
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
  }
  p += len;
  return cp;
}

// One block of the string at p: sixteen bytes, or the last few with the
// lanes past them counted as stops. All sixteen units are stored at o (room
// for them is there); returns the mask of stops: quotes, backslashes,
// control characters and non-ASCII bytes.
template <class C>
inline unsigned units_block(const unsigned char* p, const unsigned char* e, C* o) {
  const auto left = static_cast<std::size_t>(e - p);
  __m128i v;
  unsigned past = 0;
  if (left >= 16) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    v = scan::load_partial(p, left);
    past = 0xFFFFu << left;
  }
  widen16(o, v);
  const __m128i stop =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                   _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
  return static_cast<unsigned>(_mm_movemask_epi8(stop) | _mm_movemask_epi8(v)) | past;
}

template <class C>
void put_units_string(Out<C>& out, std::string_view s) {
  constexpr char32_t kMax = sizeof(C) == 1 ? 0xFF : sizeof(C) == 2 ? 0xFFFF : 0x10FFFF;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const e = p + s.size();
  C* o = out.room(1);
  C* limit = out.limit();
  *o++ = '"';
  unsigned widest = 0;
  // A character that is not plain ASCII at p (p < e), stored at o.
  auto special = [&] {
    const unsigned char c = *p;
    if (c >= 0x80) {
      char32_t cp = next_char(p, e);
      const unsigned w = utf8::width_of(cp);
      if (w > widest) widest = w;
      if (cp > kMax) cp = kMax;
      *o++ = static_cast<C>(cp);
    } else {
      ++p;
      o += put_escape(o, c);
    }
  };
#if defined(__SSE2__)
  // Room for the worst case (every byte an escape of six units, and a block
  // stored past the end): no checks on the way. Else, near the end of an
  // exactly sized buffer, the careful way below.
  if (static_cast<std::size_t>(limit - o) >= 6 * s.size() + 17) {
    while (p < e) {
      const unsigned m = units_block(p, e, o);
      if (m == 0) {
        p += 16;
        o += 16;
        continue;
      }
      const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
      p += k;
      o += k;
      if (p < e) special();
    }
    *o++ = '"';
    out.advance_to(o);
    out.saw_width(widest);
    return;
  }
#endif
  // Room for k more units, growing by what the rest may need.
  auto ensure = [&](std::size_t k) {
    if (static_cast<std::size_t>(limit - o) >= k) return;
    out.advance_to(o);
    o = out.room(k + static_cast<std::size_t>(e - p) + 1);
    limit = out.limit();
  };
  while (p < e) {
#if defined(__SSE2__)
    if (limit - o >= 16) {
      const unsigned m = units_block(p, e, o);
      if (m == 0) {
        p += 16;
        o += 16;
        continue;
      }
      const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
      p += k;
      o += k;
      if (p == e) break;
    }
#endif
    if (*p < 0x80 && kEscape.c[*p] == 0) {
      ensure(1);
      *o++ = static_cast<C>(*p++);
      continue;
    }
    ensure(*p < 0x80 ? escape_length(*p) : 1);
    special();
  }
  ensure(1);
  *o++ = '"';
  out.advance_to(o);
  out.saw_width(widest);
}

}  // namespace

template <class C>
void put_string(Out<C>& out, std::string_view s) {
  if constexpr (std::is_same_v<C, char>) {
    // UTF-8 to UTF-8: bytes as they are, but for the escapes.
    const char* p = s.data();
    std::size_t n = s.size();
    unsigned high = 0;
    char* o = out.room(n + 2);
    *o++ = '"';
    for (;;) {
      const std::size_t k = copy_plain(o, p, n, high);
      o += k;
      if (k == n) break;
      const auto c = static_cast<unsigned char>(p[k]);
      p += k + 1;
      n -= k + 1;
      out.advance_to(o);
      o = out.room(escape_length(c) + n + 1);
      o += put_escape(o, c);
    }
    *o++ = '"';
    out.advance_to(o);
    if (high) out.saw_width(utf8::shape(s.data(), s.size()).width);
  } else {
    put_units_string(out, s);
  }
}

template <class C>
void put_value(Out<C>& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out.lit("null"); return;
    case Kind::Bool:
      if (v.as_bool()) out.lit("true");
      else out.lit("false");
      return;
    case Kind::UInt: put_int(out, v.as_uint()); return;
    case Kind::Int: put_int(out, v.as_int()); return;
    case Kind::Double: put_double(out, v.as_double()); return;
    case Kind::String: put_string(out, v.as_string()); return;
    case Kind::Array: {
      out.put('[');
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out.put(',');
        first = false;
        put_value(out, item);
      }
      out.put(']');
      return;
    }
    case Kind::Object: {
      out.put('{');
      bool first = true;
      for (const Member& m : v.members()) {
        if (!first) out.put(',');
        first = false;
        put_string(out, m.key());
        out.put(':');
        put_value(out, m.value());
      }
      out.put('}');
      return;
    }
  }
}

template void put_string(Out<char>&, std::string_view);
template void put_string(Out<std::uint8_t>&, std::string_view);
template void put_string(Out<std::uint16_t>&, std::string_view);
template void put_string(Out<std::uint32_t>&, std::string_view);
template void put_value(Out<char>&, const Value&);
template void put_value(Out<std::uint8_t>&, const Value&);
template void put_value(Out<std::uint16_t>&, const Value&);
template void put_value(Out<std::uint32_t>&, const Value&);

}  // namespace fw::json
