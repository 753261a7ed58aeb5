#include "py_editor.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fw::py {

namespace {

Editor new_editor(Args& a) {
  std::string_view schema_json = a.str(0);
  std::string_view doc_json = a.str(1);
  return Editor{unwrap(::fw::editor::Editor::create(schema_json, doc_json))};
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
  std::string_view text = a.str(0);
  unwrap(self.inner.reset(text));
}

constexpr uint64_t kHigh = 0x8080808080808080ull;

// Characters and widest kind of a UTF-8 text, eight bytes at a time: the
// count is the number of bytes that are not continuation bytes (10xxxxxx);
// the kind follows from the lead bytes present (F0.. four bytes, E0.. three,
// C4..DF two bytes beyond Latin-1, C2/C3 Latin-1).
struct Utf8Shape {
  size_t chars = 0;
  Py_UCS4 maxchar = 0x7F;
};

Utf8Shape utf8_shape(const unsigned char* p, size_t n) {
  size_t cont = 0;
  uint64_t any = 0, lead4 = 0, lead3 = 0, wide2 = 0;
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t high = w & kHigh;
    if (high == 0) continue;
    any |= high;
    const uint64_t b6 = w << 1, b5 = w << 2, b4 = w << 3;
    // one bit per continuation byte, summed across the word by a multiply
    cont += size_t((((high & ~b6) >> 7) * 0x0101010101010101ull) >> 56);
    lead4 |= high & b6 & b5 & b4;
    lead3 |= high & b6 & b5;
    wide2 |= high & b6 & ~b5 & (b4 | (w << 4) | (w << 5));
  }
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (c < 0x80) continue;
    any = 1;
    if ((c & 0xC0) == 0x80) ++cont;
    if (c >= 0xF0) lead4 = 1;
    else if (c >= 0xE0) lead3 = 1;
    else if (c >= 0xC4) wide2 = 1;
  }
  Utf8Shape shape;
  shape.chars = n - cont;
  shape.maxchar = lead4 ? 0x10FFFF : (lead3 || wide2) ? 0xFFFF : any ? 0xFF : 0x7F;
  return shape;
}

// Decodes `n` bytes into exactly `count` characters of type C, checking each
// multi-byte sequence; false (nothing more written) at the first sequence
// that is not well-formed or when the count does not come out.
template <class C>
bool utf8_fill(const unsigned char* p, size_t n, C* out, size_t count) {
  C* const end = out + count;
  size_t j = 0;
  while (j < n) {
    if (n - j >= 8 && end - out >= 8) {
      uint64_t w;
      std::memcpy(&w, p + j, 8);
      if ((w & kHigh) == 0) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) out[k] = C((w >> (8 * k)) & 0xFF);
        out += 8;
        j += 8;
        continue;
      }
    }
    if (out == end) return false;
    const unsigned char b = p[j];
    uint32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1Fu;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0Fu;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07u;
      len = 4;
    } else {
      return false;
    }
    if (n - j < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char c = p[j + k];
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and code points beyond the kind's range.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    if (sizeof(C) == 1 && cp > 0xFF) return false;
    if (sizeof(C) == 2 && cp > 0xFFFF) return false;
    *out++ = C(cp);
    j += len;
  }
  return out == end;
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

Ref doc_json(const Editor& self, Args& a) {
  bool skip_defaults = a.flag_or(0, false);
  // One buffer per thread, reused by every call: a large document is written
  // without growing a fresh buffer each time, and the str is built once.
  thread_local std::string buffer;
  buffer.clear();
  self.inner.write_doc_json(buffer, skip_defaults);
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
