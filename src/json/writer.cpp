#include <charconv>
#include <cmath>
#include <cstring>

#include "json/number_format.h"
#include "json/out.h"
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

// A number is formed in place when the room at hand holds its longest form,
// else aside and then asked room for at its length (out of line: rare), so a
// buffer of exactly the text's size does not grow for a number near its end.
template <class Int>
[[gnu::noinline, gnu::cold]] void put_int_aside(Out& out, Int v) {
  char buf[24];
  out.put_short(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

template <class Int>
void put_int(Out& out, Int v) {
  char* o = out.at_hand(24);
  if (!o) return put_int_aside(out, v);
  out.advance_to(std::to_chars(o, o + 24, v).ptr);
}

[[gnu::noinline, gnu::cold]] void put_double_aside(Out& out, double d) {
  char buf[40];
  out.put_short(buf, detail::format_double_json(buf, d));  // at most 24 bytes
}

void put_double(Out& out, double d) {
  if (!std::isfinite(d)) {
    out.lit("null");
    return;
  }
  char* o = out.at_hand(40);
  if (!o) return put_double_aside(out, d);
  out.advance_to(o + detail::format_double_json(o, d));
}

inline std::size_t escape_length(unsigned char c) { return kEscape.c[c] == 'u' ? 6 : 2; }

// The escape for control or quoting byte c at o; returns the bytes written.
inline std::size_t put_escape(char* o, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char e = kEscape.c[c];
  o[0] = '\\';
  o[1] = e;
  if (e != 'u') return 2;
  o[2] = '0';
  o[3] = '0';
  o[4] = kHex[c >> 4];
  o[5] = kHex[c & 15];
  return 6;
}

// The string with its quotes; whether any byte was 0x80 or more.
inline bool put_quoted(Out& out, std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  unsigned high = 0;
  // Room for the string as it is; each escape asks for what it adds.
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
  return high != 0;
}

}  // namespace

void put_string(Out& out, std::string_view s) {
  if (put_quoted(out, s)) out.saw_width(utf8::shape(s.data(), s.size()).width);
}

void put_string(Out& out, std::string_view s, unsigned width) {
  // A text said to be ASCII is believed only if its bytes agree.
  if (put_quoted(out, s)) out.saw_width(width != utf8::kWidthAscii ? width : utf8::shape(s.data(), s.size()).width);
}

void put_value(Out& out, const Value& v) {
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

}  // namespace fw::json
