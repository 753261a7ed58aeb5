#include "py/text.h"

#include "py/args.h"
#include "py/simd512.h"
#include "py/utf8_form.h"

#include <cstdint>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::py {

namespace {
void ask_huge_pages(void* data, size_t bytes);
}  // namespace

Utf8Text::Utf8Text(PyObject* o) {
#if PY_VERSION_HEX < 0x030C0000
  // A str made through the old wide-character API gets its characters laid
  // out as below only when asked; until then it reads as empty.
  if (PyUnicode_Check(o) && PyUnicode_READY(o) < 0) throw Fail{};
#endif
  if (!PyUnicode_Check(o) || PyUnicode_IS_ASCII(o)) {
    view_ = to_str(o);
    return;
  }
  // A str that already carries its UTF-8 form is read from there: nothing
  // to encode and nothing new to keep.
  const auto* compact = reinterpret_cast<const PyCompactUnicodeObject*>(o);
  if (compact->utf8 != nullptr) {
    view_ = {compact->utf8, size_t(compact->utf8_length)};
    return;
  }
  const size_t n = size_t(PyUnicode_GET_LENGTH(o));
  const void* data = PyUnicode_DATA(o);
  const int kind = int(PyUnicode_KIND(o));
  const size_t room = utf8_form_room(kind, n);
  own_.reset(new char[room]);
  // Fresh memory for a large str: in huge pages, a fault per 2 MiB written
  // rather than per 4 KiB.
  ask_huge_pages(own_.get(), room);
  char* const end = utf8_form(kind, data, n, own_.get());
  if (end == nullptr) {
    // A surrogate: the interpreter's encoder raises the error it raises.
    check(PyUnicode_AsUTF8String(o));
    raise(PyExc_UnicodeEncodeError, "surrogates not allowed");
  }
  view_ = {own_.get(), size_t(end - own_.get())};
}

namespace {

// A large str is written once from end to end: asking for its memory in
// huge pages spares the system a fault for every 4 KiB of it. The whole
// huge pages inside the buffer are asked for; where the system keeps them
// only on request, this is that request, else it changes nothing.
void ask_huge_pages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (bytes < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// A new str of `chars` characters up to `maxchar`, its contents to be written.
Ref new_str(size_t chars, Py_UCS4 maxchar) {
  Ref s = check(PyUnicode_New(Py_ssize_t(chars), maxchar));
  ask_huge_pages(PyUnicode_DATA(s.get()), chars * size_t(PyUnicode_KIND(s.get())));
  return s;
}

// `str` (which nothing else holds) resized to `chars` characters; its first
// characters are kept. A failure leaves it as it was and is reported as the
// core reports running out of memory.
void resize_str(Ref& str, size_t chars) {
  PyObject* s = str.release();
  const int rc = PyUnicode_Resize(&s, Py_ssize_t(chars));
  str = Ref::steal(s);
  if (rc < 0) {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  ask_huge_pages(PyUnicode_DATA(str.get()), chars * size_t(PyUnicode_KIND(str.get())));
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

#if defined(FW_SIMD512)
// The low six bits of the sixteen bytes at p, one a lane.
[[FW_SIMD512_TARGET("avx512vl"), gnu::always_inline]] inline __m512i low6_at(const unsigned char* p) {
  return _mm512_and_si512(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                          _mm512_set1_epi32(0x3F));
}
// A lead byte's payload bits (under `mask`) moved to their place.
[[FW_SIMD512_TARGET("avx512vl"), gnu::always_inline]] inline __m512i lead_bits(__m512i b, int mask, int shift) {
  return _mm512_slli_epi32(_mm512_and_si512(b, _mm512_set1_epi32(mask)), unsigned(shift));
}

// The code points of the characters starting in the sixteen bytes at p,
// packed at the low lanes of cp; returns their count. No branch on where
// the characters start: every byte is read as the lead of one (its code
// point made from it and the three bytes after, so p[16..18] must be
// readable), and the lanes of the bytes that do start one are kept. A
// character starting here may end in the next sixteen, whose lanes for its
// continuation bytes are then dropped. `most` takes the largest code point.
[[FW_SIMD512_TARGET("avx512vl"), gnu::always_inline]] inline unsigned decode16(const unsigned char* p, __m512i& cp,
                                                                               __m512i& most) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m512i b0 = _mm512_cvtepu8_epi32(v);
  const __mmask16 lead =
      __mmask16(~_mm_cmpeq_epi8_mask(_mm_and_si128(v, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80))));
  cp = b0;
  if (_mm_movemask_epi8(v) != 0) {
    const __m512i t1 = low6_at(p + 1), t2 = low6_at(p + 2), t3 = low6_at(p + 3);
    const __m512i cp2 = _mm512_or_si512(lead_bits(b0, 0x1F, 6), t1);
    const __m512i cp3 = _mm512_or_si512(_mm512_or_si512(lead_bits(b0, 0x0F, 12), _mm512_slli_epi32(t1, 6)), t2);
    const __m512i cp4 = _mm512_or_si512(_mm512_or_si512(lead_bits(b0, 0x07, 18), _mm512_slli_epi32(t1, 12)),
                                        _mm512_or_si512(_mm512_slli_epi32(t2, 6), t3));
    cp = _mm512_mask_mov_epi32(cp, _mm512_cmpge_epu32_mask(b0, _mm512_set1_epi32(0xC0)), cp2);
    cp = _mm512_mask_mov_epi32(cp, _mm512_cmpge_epu32_mask(b0, _mm512_set1_epi32(0xE0)), cp3);
    cp = _mm512_mask_mov_epi32(cp, _mm512_cmpge_epu32_mask(b0, _mm512_set1_epi32(0xF0)), cp4);
    most = _mm512_mask_max_epu32(most, lead, most, cp);
    cp = _mm512_maskz_compress_epi32(lead, cp);
  }
  return unsigned(_mm_popcnt_u32(lead));
}

// utf8_to_units (below) on processors with 512-bit vectors: sixteen bytes
// a step, whatever they hold. Stops with fewer than 16 bytes or units left,
// p at the start of a character; the largest code point met goes to `top`.
// Code points above the units' range are stored cut short.
template <class C>
[[FW_SIMD512_TARGET("avx512vl")]] C* utf8_to_units_avx512(const unsigned char*& p_io, const unsigned char* e,
                                                          C* o, C* o_end, char32_t& top) {
  const unsigned char* p = p_io;
  if (e - p < 16 || o_end - o < 16) return o;
  __m512i most = _mm512_setzero_si512();
  do {
    __m512i cp;
    const unsigned k = decode16(p, cp, most);
    // All sixteen lanes are stored; the cursor moves past the characters.
    if constexpr (sizeof(C) == 4) {
      _mm512_storeu_si512(o, cp);
    } else if constexpr (sizeof(C) == 2) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_cvtusepi32_epi16(cp));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm512_cvtusepi32_epi8(cp));
    }
    o += k;
    p += 16;
  } while (e - p >= 16 && o_end - o >= 16);
  // The bytes ending a character begun in the last step were decoded there.
  while (p < e && (*p & 0xC0) == 0x80) ++p;
  p_io = p;
  const char32_t m = _mm512_reduce_max_epu32(most);
  if (m > top) top = m;
  return o;
}
#endif

// Decodes whole UTF-8 characters from p (before e; 16 readable bytes past
// e) into units at o (before o_end), as many as fit. With 512-bit vectors
// everything but the last few bytes goes sixteen at a time whatever it
// holds; else runs of ASCII are widened sixteen at a time and each other
// character is decoded on its own. The widest character's width is
// recorded; one too wide for the units is stored cut short. Returns the end
// of the units written; p moves past what was decoded.
template <class C>
C* utf8_to_units(const unsigned char*& p, const unsigned char* e, C* o, C* o_end, unsigned& widest) {
  constexpr char32_t kMax = sizeof(C) == 1 ? 0xFF : sizeof(C) == 2 ? 0xFFFF : 0x10FFFF;
#if defined(FW_SIMD512)
  if (simd512::has(simd512::kVl)) {
    char32_t top = 0;
    o = utf8_to_units_avx512(p, e, o, o_end, top);
    if (utf8::width_of(top) > widest) widest = utf8::width_of(top);
  }
#endif
  while (p < e && o < o_end) {
#if defined(__SSE2__)
    if (o_end - o >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      widen16(o, v);
      unsigned m = unsigned(_mm_movemask_epi8(v));
      if (e - p < 16) m |= 0xFFFFu << (e - p);  // past the end: a stop
      if (m == 0) {
        p += 16;
        o += 16;
        continue;
      }
      const unsigned k = unsigned(__builtin_ctz(m));
      p += k;
      o += k;
      if (p >= e) break;
    }
#endif
    if (*p < 0x80) {
      *o++ = C(*p++);
      continue;
    }
    char32_t cp = utf8::next_known(p, e);
    const unsigned w = utf8::width_of(cp);
    if (w > widest) widest = w;
    *o++ = C(cp > kMax ? kMax : cp);
  }
  return o;
}

template <class C>
constexpr Py_UCS4 kMaxChar = sizeof(C) == 4 ? 0x10FFFF : sizeof(C) == 2 ? 0xFFFF : 0xFF;

}  // namespace

AsciiStrSink::AsciiStrSink(size_t chars) {
  str_ = new_str(chars, 0x7F);
  data = static_cast<char*>(PyUnicode_DATA(str_.get()));
  capacity = chars;
}

size_t AsciiStrSink::make_room(size_t used, size_t want) {
  size_t cap = capacity + capacity / 2;
  if (cap < used + want) cap = used + want;
  resize_str(str_, cap);
  data = static_cast<char*>(PyUnicode_DATA(str_.get()));
  capacity = cap;
  return used;
}

Ref AsciiStrSink::finish(size_t chars) {
  resize_str(str_, chars);
  return std::move(str_);
}

template <class C>
WideStrSink<C>::WideStrSink(size_t chars) : buf_(new char[kBuffer + kSlack]), str_capacity_(chars) {
  str_ = new_str(chars, kMaxChar<C>);
  data = buf_.get();
  capacity = kBuffer;
}

template <class C>
void WideStrSink<C>::decode(size_t bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const e = p + bytes;
  for (;;) {
    C* base = static_cast<C*>(PyUnicode_DATA(str_.get()));
    C* o = utf8_to_units(p, e, base + written_, base + str_capacity_, widest_);
    written_ = size_t(o - base);
    if (p >= e) return;
    // The str is full: it grows (only now, so that one of the right size
    // never does).
    size_t cap = str_capacity_ + str_capacity_ / 2;
    if (cap < written_ + size_t(e - p)) cap = written_ + size_t(e - p);
    resize_str(str_, cap);
    str_capacity_ = cap;
  }
}

template <class C>
size_t WideStrSink<C>::make_room(size_t used, size_t want) {
  // Whole characters are decoded; the bytes of one cut short stay.
  size_t whole = used;
  size_t back = 0;
  while (back < 3 && whole > 0 && (static_cast<unsigned char>(data[whole - 1]) & 0xC0) == 0x80) --whole, ++back;
  if (whole > 0) {
    const auto lead = static_cast<unsigned char>(data[whole - 1]);
    const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    whole = len > back + 1 ? whole - 1 : used;
  }
  decode(whole);
  const size_t kept = used - whole;
  if (kept + want > capacity) {
    // A piece longer than the buffer (a long text): a buffer that holds it.
    std::unique_ptr<char[]> bigger(new char[kept + want + kSlack]);
    std::memcpy(bigger.get(), data + whole, kept);
    buf_ = std::move(bigger);
    data = buf_.get();
    capacity = kept + want;
  } else {
    std::memmove(data, data + whole, kept);
  }
  return kept;
}

template <class C>
Ref WideStrSink<C>::finish(size_t used) {
  decode(used);
  resize_str(str_, written_);
  return std::move(str_);
}

template class WideStrSink<uint8_t>;
template class WideStrSink<uint16_t>;
template class WideStrSink<uint32_t>;

}  // namespace fw::py
