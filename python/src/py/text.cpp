#include "py/text.h"

#include "py/args.h"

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

// Appends the UTF-8 form of c (not a surrogate, at most U+10FFFF).
inline char* put_utf8(char* out, uint32_t c) {
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return out + 2;
  }
  if (c < 0x10000) {
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return out + 3;
  }
  out[0] = char(0xF0 | (c >> 18));
  out[1] = char(0x80 | ((c >> 12) & 0x3F));
  out[2] = char(0x80 | ((c >> 6) & 0x3F));
  out[3] = char(0x80 | (c & 0x3F));
  return out + 4;
}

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

// The UTF-8 form of n characters of type C into `out` (room for 4n + 16
// bytes); the end, or nullptr at a surrogate (no UTF-8 form).
template <class C>
char* encode(const C* p, size_t n, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  // Runs of ASCII go sixteen characters at a time: all sixteen are stored
  // and the cursor moves past the ASCII ones only.
  while (n - i >= 16) {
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
      if ((c >> 11) == 0x1B) return nullptr;
    }
    out = put_utf8(out, c);
  }
#endif
  for (; i < n; ++i) {
    const uint32_t c = p[i];
    if (c < 0x80) {
      *out++ = char(c);
      continue;
    }
    if constexpr (sizeof(C) > 1) {
      if ((c >> 11) == 0x1B) return nullptr;
    }
    out = put_utf8(out, c);
  }
  return out;
}

}  // namespace

Utf8Text::Utf8Text(PyObject* o) {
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
  own_.reset(new char[4 * n + 16]);
  char* end = nullptr;
  switch (PyUnicode_KIND(o)) {
    case PyUnicode_1BYTE_KIND: end = encode(static_cast<const uint8_t*>(data), n, own_.get()); break;
    case PyUnicode_2BYTE_KIND: end = encode(static_cast<const uint16_t*>(data), n, own_.get()); break;
    default: end = encode(static_cast<const uint32_t*>(data), n, own_.get()); break;
  }
  if (end == nullptr) {
    // A surrogate: the interpreter's encoder raises the error it raises.
    check(PyUnicode_AsUTF8String(o));
    raise(PyExc_UnicodeEncodeError, "surrogates not allowed");
  }
  view_ = {own_.get(), size_t(end - own_.get())};
}

namespace {
template <class C>
constexpr Py_UCS4 kMaxChar = sizeof(C) == 4 ? 0x10FFFF : sizeof(C) == 2 ? 0xFFFF : std::is_same_v<C, char> ? 0x7F : 0xFF;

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
}  // namespace

template <class C>
StrSink<C>::StrSink(size_t units) {
  str_ = check(PyUnicode_New(Py_ssize_t(units), kMaxChar<C>));
  this->data = static_cast<C*>(PyUnicode_DATA(str_.get()));
  this->capacity = units;
  ask_huge_pages(this->data, units * sizeof(C));
}

template <class C>
void StrSink<C>::grow(size_t used, size_t want) {
  (void)used;  // the str keeps all its units when it grows
  size_t cap = this->capacity + this->capacity / 2;
  if (cap < want) cap = want;
  PyObject* s = str_.release();
  if (PyUnicode_Resize(&s, Py_ssize_t(cap)) < 0) {
    // The str is left as it was: freed with the Ref, the failure reported
    // as the core reports running out of memory.
    str_ = Ref::steal(s);
    PyErr_Clear();
    throw std::bad_alloc();
  }
  str_ = Ref::steal(s);
  this->data = static_cast<C*>(PyUnicode_DATA(str_.get()));
  this->capacity = cap;
  ask_huge_pages(this->data, cap * sizeof(C));
}

template <class C>
Ref StrSink<C>::finish(size_t units) {
  PyObject* s = str_.release();
  if (PyUnicode_Resize(&s, Py_ssize_t(units)) < 0) {
    Py_XDECREF(s);
    throw Fail{};
  }
  return Ref::steal(s);
}

template class StrSink<char>;
template class StrSink<uint8_t>;
template class StrSink<uint16_t>;
template class StrSink<uint32_t>;

}  // namespace fw::py
