// Python class Editor: one document under one schema, with a version
// counter; steps come in and the document goes out as JSON text.
//
// Holds the editor itself (it runs its own work in its schema's type
// context) and the length of the last document text written. A batch of
// steps applies all or nothing; a failed reset leaves the editor as it was.
#include "classes/py_editor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw::py {

namespace {

// A document text as UTF-8. An ASCII str is its own UTF-8; for any other str
// the encoded copy lives only for the call, since the interpreter would
// otherwise cache it inside the caller's str for as long as that lives (a
// second copy of a whole document).
struct DocText {
  Ref bytes;
  std::string_view view;
};

DocText doc_text(PyObject* o) {
  if (!PyUnicode_Check(o) || PyUnicode_IS_ASCII(o)) return {Ref(), to_str(o)};
  // A str that already carries its UTF-8 form (an earlier call asked for it)
  // is read from there: nothing to encode and nothing new to keep.
  const auto* compact = reinterpret_cast<const PyCompactUnicodeObject*>(o);
  if (compact->utf8 != nullptr) return {Ref(), {compact->utf8, size_t(compact->utf8_length)}};
  DocText r{check(PyUnicode_AsUTF8String(o)), {}};
  r.view = {PyBytes_AS_STRING(r.bytes.get()), size_t(PyBytes_GET_SIZE(r.bytes.get()))};
  return r;
}

Editor new_editor(Args& a) {
  std::string_view schema_json = a.str(0);
  DocText doc = a.convert(1, doc_text);
  return Editor{unwrap(bound::Editor::create(schema_json, doc.view))};
}

bool apply_step(Editor& self, Args& a) {
  // A view of the str's own UTF-8 buffer: the text is not copied.
  std::string_view text = a.str(0);
  return unwrap(self.inner.apply_step(text));
}

// The items of `steps` as texts. The tuple keeps them alive for the call and
// is taken before the editor is touched, so a list the caller changes later
// cannot pull texts away from under the reader.
struct StepTexts {
  Ref items;
  std::vector<std::string_view> texts;
};

StepTexts read_step_texts(PyObject* o) {
  if (PyUnicode_Check(o)) type_error("a str is not accepted as a sequence of steps");
  if (!PySequence_Check(o)) type_error(std::string("'") + type_name(o) + "' object is not a sequence");
  StepTexts r{check(PySequence_Tuple(o)), {}};
  Py_ssize_t n = PyTuple_GET_SIZE(r.items.get());
  r.texts.reserve(size_t(n));
  for (Py_ssize_t i = 0; i < n; ++i) r.texts.push_back(to_str(PyTuple_GET_ITEM(r.items.get(), i)));
  return r;
}

bool apply_steps(Editor& self, Args& a) {
  StepTexts steps = a.convert(0, read_step_texts);
  return unwrap(self.inner.apply_steps(steps.texts));
}

bool apply_steps_json(Editor& self, Args& a) {
  std::string_view text = a.str(0);
  return unwrap(self.inner.apply_steps_json(text));
}

void reset(Editor& self, Args& a) {
  DocText doc = a.convert(0, doc_text);
  unwrap(self.inner.reset(doc.view));
}

// Characters and widest kind of a UTF-8 text. The count is the number of
// bytes that are not continuation bytes (10xxxxxx); the kind follows from the
// largest byte, which is a lead byte whenever it is 0xC0 or more: F0.. four
// bytes (beyond U+FFFF), C4..EF a character from U+0100 to U+FFFF, and
// C2/C3 or continuation bytes alone Latin-1.
struct Utf8Shape {
  size_t chars = 0;
  Py_UCS4 maxchar = 0x7F;
};

Utf8Shape utf8_shape(const unsigned char* p, size_t n) {
  size_t cont = 0;
  unsigned top = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i kContLimit = _mm_set1_epi8(-64);  // 0xC0: continuation bytes are below it, as signed bytes
  __m128i vmax = _mm_setzero_si128();
  while (n - i >= 16) {
    // Per-byte counters, folded into `cont` before any of them can wrap.
    __m128i counts = _mm_setzero_si128();
    const size_t blocks = std::min<size_t>((n - i) / 16, 255);
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      vmax = _mm_max_epu8(vmax, v);
      counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(v, kContLimit));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    cont += size_t(_mm_cvtsi128_si64(sums)) + size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  alignas(16) unsigned char lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), vmax);
  for (unsigned char c : lanes) top = std::max<unsigned>(top, c);
#endif
  for (; i < n; ++i) {
    top = std::max<unsigned>(top, p[i]);
    cont += (p[i] & 0xC0) == 0x80;
  }
  Utf8Shape shape;
  shape.chars = n - cont;
  shape.maxchar = top >= 0xF0 ? 0x10FFFF : top >= 0xC4 ? 0xFFFF : top >= 0x80 ? 0xFF : 0x7F;
  return shape;
}

// Stores the 16 bytes of v as 16 characters of type C.
#if defined(__SSE2__)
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

// Decodes one multi-byte sequence whose lead byte is p[0] from the four
// bytes at p (all readable), without a branch on its length; false when it
// is not well-formed or does not fit the kind.
template <class C>
inline bool decode_seq(const unsigned char*& p, C*& out) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  const uint32_t b0 = w & 0xFF;
  const unsigned len = unsigned(__builtin_clz(~(b0 << 24)));  // leading one bits
  if (len < 2 || len > 4) return false;
  const unsigned drop = 4 - len;  // bytes of w beyond the sequence
  const uint32_t cp4 = ((b0 & (0x7Fu >> len)) << 18) | (((w >> 8) & 0x3F) << 12) | (((w >> 16) & 0x3F) << 6) |
                       ((w >> 24) & 0x3F);
  const uint32_t cp = cp4 >> (6 * drop);
  const uint32_t keep = 0xFFFFFFFFu >> (8 * drop);
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  constexpr uint32_t kMax = sizeof(C) == 1 ? 0xFF : sizeof(C) == 2 ? 0xFFFF : 0x10FFFF;
  const bool bad = ((w & 0xC0C0C000u & keep) != (0x80808000u & keep)) | (cp < kMin[len]) | (cp > kMax) |
                   ((cp >> 11) == 0x1B);  // surrogates
  if (bad) return false;
  *out++ = C(cp);
  p += len;
  return true;
}

// Decodes `n` bytes into exactly `count` characters of type C. Runs of ASCII
// are widened sixteen bytes at a time; each multi-byte sequence is decoded
// and checked (continuation bytes, overlong forms, surrogates, the kind's
// range). False, with the str's contents undefined, at the first sequence
// that is not well-formed or when the count does not come out.
template <class C>
bool utf8_fill(const unsigned char* p, size_t n, C* out, size_t count) {
  const unsigned char* const end = p + n;
  C* const out_end = out + count;
#if defined(__SSE2__)
  // Room for a whole block after any ASCII prefix of it, and for the four
  // bytes a sequence is read from.
  while (end - p >= 32 && out_end - out >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    widen16(out, v);  // all sixteen stored; the ASCII ones kept
    const unsigned m = unsigned(_mm_movemask_epi8(v));
    if (m == 0) {
      p += 16;
      out += 16;
      continue;
    }
    const unsigned k = unsigned(__builtin_ctz(m));
    p += k;
    out += k;
    if (!decode_seq(p, out)) return false;
  }
#endif
  while (p != end) {
    const unsigned b = *p;
    if (out == out_end) return false;
    if (b < 0x80) {
      *out++ = C(b);
      ++p;
      continue;
    }
    if (end - p >= 4) {
      if (!decode_seq(p, out)) return false;
      continue;
    }
    // The last few bytes: copied out so that four can be read.
    unsigned char tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, p, size_t(end - p));
    const unsigned char* q = tail;
    if (!decode_seq(q, out) || q - tail > end - p) return false;
    p += q - tail;
  }
  return out == out_end;
}

// The str for the writer's UTF-8 output. The generic decoder starts narrow
// and widens its result as wider characters appear; here one quick pass
// finds the length and kind and a second fills a str of exactly that kind.
// Text that is not well-formed UTF-8 goes to the interpreter's decoder,
// which reports it.
Ref str_from_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const Utf8Shape shape = utf8_shape(p, n);
  Ref str = check(PyUnicode_New(Py_ssize_t(shape.chars), shape.maxchar));
  void* data = PyUnicode_DATA(str.get());
  bool ok;
  if (shape.maxchar == 0x7F) {
    ok = shape.chars == n;
    if (ok) std::memcpy(data, p, n);
  } else if (shape.maxchar == 0xFF) {
    ok = utf8_fill(p, n, static_cast<Py_UCS1*>(data), shape.chars);
  } else if (shape.maxchar == 0xFFFF) {
    ok = utf8_fill(p, n, static_cast<Py_UCS2*>(data), shape.chars);
  } else {
    ok = utf8_fill(p, n, static_cast<Py_UCS4*>(data), shape.chars);
  }
  if (ok) return str;
  return check(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(n), "strict"));
}

// A buffer that a document grew beyond this is let go after the call: a
// thread keeps at most this much between calls.
constexpr size_t kKeptBufferBytes = size_t(1) << 20;

Ref doc_json(const Editor& self, Args& a) {
  bool skip_defaults = a.flag_or(0, false);
  // One buffer per thread, reused by every call: a document is written
  // without growing a fresh buffer each time, and the str is built once.
  thread_local std::string buffer;
  struct Trim {
    ~Trim() {
      if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
    }
  } trim;
  buffer.clear();
  // Grown once to about the size last written rather than doubled step by step.
  buffer.reserve(self.last_json_size + self.last_json_size / 8);
  self.inner.write_doc_json(buffer, skip_defaults);
  self.last_json_size = buffer.size();
  return str_from_utf8(buffer);
}

uint64_t version(const Editor& self) { return self.inner.version(); }

constexpr const char* kClassDoc =
    "A stateful editor: one document under one schema, with a version counter.\n"
    "\n"
    "Schema and document stay inside the module; only JSON strings cross the\n"
    "boundary. Steps come in as a JSON string and are parsed and applied inside\n"
    "the module; the document leaves as a plain ``str``.\n"
    "\n"
    "The parsed schema is cached, keyed by the exact schema JSON string, so many\n"
    "``Editor`` objects sharing one schema pay the parse cost once.";

constexpr const char* kApplyStepDoc =
    "Apply a single step to the document.\n"
    "\n"
    "Args:\n"
    "    step_json: the step as a JSON string.\n"
    "\n"
    "Returns:\n"
    "    ``True`` if the step was applied, ``False`` if it cannot be applied\n"
    "    (the document is left unchanged).\n"
    "\n"
    "Raises:\n"
    "    ValueError: the text is not valid JSON or not a recognised step type.";

constexpr const char* kApplyStepsDoc =
    "Apply a batch of steps from a Python list of JSON strings, atomically.\n"
    "\n"
    "Use this method for steps built or changed in Python; for steps that arrive\n"
    "from a network client, prefer ``apply_steps_json``.\n"
    "\n"
    "All steps are parsed before any is applied, so a bad string raises\n"
    "``ValueError`` without changing the document. The batch is atomic: on any\n"
    "failure the document and the version counter are rolled back.\n"
    "\n"
    "Args:\n"
    "    steps: a list of step JSON strings.\n"
    "\n"
    "Returns:\n"
    "    ``True`` if every step was applied, ``False`` if the batch was rolled back.\n"
    "\n"
    "Raises:\n"
    "    ValueError: a string is not valid JSON or not a recognised step type.";

constexpr const char* kApplyStepsJsonDoc =
    "Apply a batch of steps supplied as a single JSON array string, atomically.\n"
    "\n"
    "The preferred method for steps from a network client: the whole string is\n"
    "parsed inside the module in one pass, with no Python JSON machinery and no\n"
    "intermediate Python objects.\n"
    "\n"
    "All steps are parsed before any is applied, so a bad string raises\n"
    "``ValueError`` without changing the document. The batch is atomic: on any\n"
    "failure the document and the version counter are rolled back.\n"
    "\n"
    "Args:\n"
    "    steps_json: a JSON array of step objects, for example\n"
    "        ``\"[{\\\"stepType\\\":\\\"replace\\\",...},...]\"``.\n"
    "\n"
    "Returns:\n"
    "    ``True`` if every step was applied, ``False`` if the batch was rolled back.\n"
    "\n"
    "Raises:\n"
    "    ValueError: the text is not a JSON array of valid steps.";

constexpr const char* kResetDoc =
    "Reset the document to a new state, reusing the already-parsed schema.\n"
    "\n"
    "Cheaper than creating a new ``Editor`` when restoring a snapshot (for\n"
    "instance after an unrecoverable conflict): only the document JSON is\n"
    "processed. The version counter is reset to zero.\n"
    "\n"
    "Args:\n"
    "    doc_json: the document as a JSON string.\n"
    "\n"
    "Raises:\n"
    "    ValueError: the text is not valid JSON or does not conform to the schema.";

constexpr const char* kDocJsonDoc =
    "Serialize the current document to a JSON string.\n"
    "\n"
    "The text is produced inside the module and only the finished string reaches\n"
    "Python, which suits saving the document straight to a database.\n"
    "\n"
    "Args:\n"
    "    skip_defaults: when ``True``, attributes equal to their schema default\n"
    "        are left out (\"mini\" JSON).\n"
    "\n"
    "Returns:\n"
    "    A compact JSON string.";

constexpr const char* kVersionDoc =
    "Number of steps successfully applied since construction (or last\n"
    "``reset``).\n"
    "\n"
    "Use it as the document version counter of a collaborative-editing protocol:\n"
    "clients send the version their steps were made against, and the service\n"
    "accepts a batch only when it matches.";

}  // namespace

void Editor::define(ClassDef<Editor>& c) {
  c.constructor<"Editor(schema_json, doc_json)", &new_editor>(kClassDoc);
  c.method<"apply_step($self, step_json)", &apply_step>(kApplyStepDoc);
  c.method<"apply_steps($self, steps)", &apply_steps>(kApplyStepsDoc);
  c.method<"apply_steps_json($self, steps_json)", &apply_steps_json>(kApplyStepsJsonDoc);
  c.method<"reset($self, doc_json)", &reset>(kResetDoc);
  c.method<"doc_json($self, skip_defaults=False)", &doc_json>(kDocJsonDoc);
  c.getter<&version>("version", kVersionDoc);
}

}  // namespace fw::py
