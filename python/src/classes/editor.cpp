// Python class Editor: one document under one schema, with a version
// counter; steps come in and the document goes out as JSON text.
//
// Holds the editor itself (it runs its own work in its schema's type
// context) and the length and width of the last document text written in
// each form (with and without defaults). A batch of steps applies all or
// nothing; a failed reset leaves the editor as it was.
#include "classes/py_editor.h"

#include "py/text.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw::py {

namespace {

// Documents and steps are read through Utf8Text: a str's UTF-8 form is made
// for the call and never kept in the caller's str, where it would stay for as
// long as the str lives (a service that keeps the texts it receives would
// hold each one twice).
Utf8Text utf8_text(Args& a, size_t i) {
  return a.convert(i, [](PyObject* o) { return Utf8Text(o); });
}

PyEditor new_editor(Args& a) {
  std::string_view schema_json = a.str(0);
  Utf8Text doc = utf8_text(a, 1);
  return PyEditor{unwrap(bound::Editor::create(schema_json, doc.view(), true))};
}

bool apply_step(PyEditor& self, Args& a) {
  Utf8Text step = utf8_text(a, 0);
  return unwrap(self.inner.apply_step(step.view()));
}

// The items of `steps` as texts. The tuple keeps them alive for the call and
// is taken before the editor is touched, so a list the caller changes later
// cannot pull texts away from under the reader.
struct StepTexts {
  Ref items;
  std::vector<Utf8Text> utf8;
  std::vector<std::string_view> texts;
};

StepTexts read_step_texts(PyObject* o) {
  if (PyUnicode_Check(o)) type_error("a str is not accepted as a sequence of steps");
  if (!PySequence_Check(o)) type_error(std::string("'") + type_name(o) + "' object is not a sequence");
  StepTexts r{check(PySequence_Tuple(o)), {}, {}};
  Py_ssize_t n = PyTuple_GET_SIZE(r.items.get());
  r.utf8.reserve(size_t(n));
  r.texts.reserve(size_t(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    r.utf8.emplace_back(PyTuple_GET_ITEM(r.items.get(), i));
    r.texts.push_back(r.utf8.back().view());
  }
  return r;
}

bool apply_steps(PyEditor& self, Args& a) {
  StepTexts steps = a.convert(0, read_step_texts);
  return unwrap(self.inner.apply_steps(steps.texts));
}

bool apply_steps_json(PyEditor& self, Args& a) {
  Utf8Text steps = utf8_text(a, 0);
  return unwrap(self.inner.apply_steps_json(steps.view()));
}

void reset(PyEditor& self, Args& a) {
  Utf8Text doc = utf8_text(a, 0);
  unwrap(self.inner.reset(doc.view(), true));
}

Ref doc_json(const PyEditor& self, Args& a) {
  bool skip_defaults = a.flag_or(0, false);
  // Written straight into the str, in the kind the last text came out in or
  // the document's widest text needs, whichever is wider (an attribute or a
  // name can be wider than every text: it is then not written twice on every
  // call); room for about the size last written is reserved up front.
  size_t& size = self.last_json_size[skip_defaults];
  unsigned& width = self.last_json_width[skip_defaults];
  width = std::max(width, self.inner.doc_text_width());
  return write_str(width, size, [&](json::Out& o) { self.inner.write_doc_json(o, skip_defaults); });
}

uint64_t version(const PyEditor& self) { return self.inner.version(); }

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

void PyEditor::define(ClassDef<PyEditor>& c) {
  c.constructor<"Editor(schema_json, doc_json)", &new_editor>(kClassDoc);
  c.method<"apply_step($self, step_json)", &apply_step>(kApplyStepDoc);
  c.method<"apply_steps($self, steps)", &apply_steps>(kApplyStepsDoc);
  c.method<"apply_steps_json($self, steps_json)", &apply_steps_json>(kApplyStepsJsonDoc);
  c.method<"reset($self, doc_json)", &reset>(kResetDoc);
  c.method<"doc_json($self, skip_defaults=False)", &doc_json>(kDocJsonDoc);
  c.getter<&version>("version", kVersionDoc);
}

}  // namespace fw::py
