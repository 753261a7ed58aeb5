#include "py/utf8_form.h"

#include "bound/text.h"
#include "py/simd512.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::py {

namespace {

// A character with no UTF-8 form: a lone surrogate (a str holds no pairs).
inline bool is_surrogate(uint32_t c) { return (c >> 11) == 0x1B; }

#if defined(__SSE2__)
// Sixteen characters from p as bytes (those above 0x7F come out as junk) and
// the mask of the ones above 0x7F.
inline unsigned pack16(const uint8_t* p, __m128i& bytes) {
  bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return unsigned(_mm_movemask_epi8(bytes));
}
inline unsigned pack16(const uint16_t* p, __m128i& bytes) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m128i high = _mm_set1_epi16(int16_t(0xFF80));
  const __m128i z = _mm_setzero_si128();
  const __m128i ascii = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(a, high), z),
                                        _mm_cmpeq_epi16(_mm_and_si128(b, high), z));
  bytes = _mm_packus_epi16(a, b);
  return unsigned(_mm_movemask_epi8(ascii)) ^ 0xFFFFu;
}
inline unsigned pack16(const uint32_t* p, __m128i& bytes) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
  const __m128i top = _mm_set1_epi32(0x7F);
  const __m128i wide = _mm_packs_epi16(_mm_packs_epi32(_mm_cmpgt_epi32(a, top), _mm_cmpgt_epi32(b, top)),
                                       _mm_packs_epi32(_mm_cmpgt_epi32(c, top), _mm_cmpgt_epi32(d, top)));
  bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  return unsigned(_mm_movemask_epi8(wide));
}
#endif

// How far ahead of the characters being encoded their memory is asked for.
// A large str is read once from end to end, long after it was made, and
// mostly from main memory: asking a few KiB ahead keeps the reads going
// while a block is worked on (measured twice as fast as leaving it to the
// hardware alone).
constexpr size_t kAhead = 4096;

// The characters from i on, one at a time.
template <class C>
char* encode_rest(const C* p, size_t i, size_t n, char* out) {
  for (; i < n; ++i) {
    const uint32_t c = p[i];
    if (c < 0x80) {
      *out++ = char(c);
      continue;
    }
    if constexpr (sizeof(C) > 1) {
      if (is_surrogate(c)) return nullptr;
    }
    out = utf8::put(out, c);
  }
  return out;
}

template <class C>
char* encode(const C* p, size_t n, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  // Runs of ASCII go sixteen characters at a time: all sixteen are stored
  // and the cursor moves past the ASCII ones only.
  while (n - i >= 16) {
    _mm_prefetch(reinterpret_cast<const char*>(p + i) + kAhead, _MM_HINT_T0);
    __m128i bytes;
    const unsigned wide = pack16(p + i, bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    if (wide == 0) {
      i += 16;
      out += 16;
      continue;
    }
    const unsigned k = unsigned(__builtin_ctz(wide));
    i += k;
    out += k;
    const uint32_t c = p[i++];
    if constexpr (sizeof(C) > 1) {
      if (is_surrogate(c)) return nullptr;
    }
    out = utf8::put(out, c);
  }
#endif
  return encode_rest(p, i, n, out);
}

#if defined(FW_SIMD512)

// Sixteen 32-bit lanes, for plain arithmetic on them.
typedef uint32_t Lanes __attribute__((vector_size(64)));

// Sixteen characters at a time. A block that is not all ASCII takes no
// branch per character: each character is turned into its UTF-8 bytes in a
// 32-bit lane (lead byte lowest), the bytes each lane uses are marked, and
// one compress packs the marked bytes together. Text with a non-ASCII
// character every few dozen (accents, CJK, emoji in prose) would otherwise
// miss a branch on nearly every one.
template <class C>
[[FW_SIMD512_TARGET("avx512vbmi2")]] char* encode_wide(const C* p, size_t n, char* out) {
  const __m512i two_at = _mm512_set1_epi32(0x80), three_at = _mm512_set1_epi32(0x800);
  const __m512i four_at = _mm512_set1_epi32(0x10000);
  __mmask16 surrogates = 0;
  size_t i = 0;
  for (; n - i >= 16; i += 16) {
    _mm_prefetch(reinterpret_cast<const char*>(p + i) + kAhead, _MM_HINT_T0);
    __m512i v;
    if constexpr (sizeof(C) == 4) {
      v = _mm512_loadu_si512(p + i);
    } else if constexpr (sizeof(C) == 2) {
      v = _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    } else {
      v = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    }
    const __mmask16 two = _mm512_cmpge_epu32_mask(v, two_at);
    if (two == 0) {
      // A block of ASCII (most of them, in prose): the low bytes.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_maskz_cvtepi32_epi8(0xFFFF, v));
      out += 16;
      continue;
    }
    const __mmask16 three = _mm512_cmpge_epu32_mask(v, three_at);
    const __mmask16 four = _mm512_cmpge_epu32_mask(v, four_at);
    const Lanes c = Lanes(v);
    if constexpr (sizeof(C) > 1) surrogates |= _mm512_cmpeq_epi32_mask(__m512i(c >> 11), _mm512_set1_epi32(0x1B));
    // The trailing bytes: bits 0-5, 6-11 and 12-17, each as 10xxxxxx.
    const Lanes b0 = (c & 0x3F) | 0x80, b1 = ((c >> 6) & 0x3F) | 0x80, b2 = ((c >> 12) & 0x3F) | 0x80;
    const Lanes as2 = ((c >> 6) | 0xC0) | (b0 << 8);
    const Lanes as3 = ((c >> 12) | 0xE0) | (b1 << 8) | (b0 << 16);
    const Lanes as4 = ((c >> 18) | 0xF0) | (b2 << 8) | (b1 << 16) | (b0 << 24);
    __m512i bytes = _mm512_mask_mov_epi32(v, two, __m512i(as2));
    bytes = _mm512_mask_mov_epi32(bytes, three, __m512i(as3));
    bytes = _mm512_mask_mov_epi32(bytes, four, __m512i(as4));
    __m512i used = _mm512_set1_epi32(0xFF);
    used = _mm512_mask_mov_epi32(used, two, _mm512_set1_epi32(0xFFFF));
    used = _mm512_mask_mov_epi32(used, three, _mm512_set1_epi32(0xFFFFFF));
    used = _mm512_mask_mov_epi32(used, four, _mm512_set1_epi32(-1));
    const __mmask64 keep = _mm512_movepi8_mask(used);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, bytes));
    out += __builtin_popcountll(keep);
  }
  if (surrogates != 0) return nullptr;
  return encode_rest(p, i, n, out);
}
#endif

template <class C>
char* encode_any(const C* p, size_t n, char* out) {
#if defined(FW_SIMD512)
  if (simd512::has(simd512::kVbmi2)) return encode_wide(p, n, out);
#endif
  return encode(p, n, out);
}

}  // namespace

char* utf8_form(int kind, const void* data, std::size_t n, char* out) {
  switch (kind) {
    case 1: return encode_any(static_cast<const uint8_t*>(data), n, out);
    case 2: return encode_any(static_cast<const uint16_t*>(data), n, out);
    default: return encode_any(static_cast<const uint32_t*>(data), n, out);
  }
}

}  // namespace fw::py
