// The Editor: one document under one schema with a version counter, changed
// by steps that arrive as JSON text and handed back as JSON text, so that a
// document service never turns documents or steps into Python objects.
//
// Schemas are shared through a process-wide cache keyed by the exact schema
// text: editors made from the same text share one parsed schema.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dynamic/schema.h"
#include "json/out.h"
#include "model/node.h"
#include "transform/step.h"
#include "util/result.h"

namespace fw::editor {

using dyn::SchemaRef;

// The schema for `schema_json` from the process-wide cache, parsed and
// inserted on the first request for that exact text (all bytes, embedded NULs
// included). Entries are never removed. Errors: "Invalid schema JSON: {}",
// "Invalid schema: {}"; a failed text leaves nothing in the cache.
Result<SchemaRef, std::string> get_or_create_schema(std::string_view schema_json);

class Editor {
 public:
  // Errors: those of get_or_create_schema, "Invalid document JSON: {}",
  // "Invalid document: {}". The document is read, not validated.
  // `doc_utf8_known`: the caller knows the text to be well-formed UTF-8 (it
  // was made from a str), so it is not checked again.
  static Result<Editor, std::string> create(std::string_view schema_json, std::string_view doc_json,
                                            bool doc_utf8_known = false);

  // A new document under the same schema; version back to 0. On error the
  // editor is unchanged.
  Result<Unit, std::string> reset(std::string_view doc_json, bool doc_utf8_known = false);

  // true: applied, version + 1. false: the step does not apply (or its result
  // would be too deep to read back); nothing changed. Error: "Invalid step
  // JSON: {}".
  Result<bool, std::string> apply_step(std::string_view step_json);
  // All texts are read before any step is applied; all steps apply or none
  // (document and version stay as they were). Error: "Invalid step JSON: {}"
  // for the first text that does not read.
  Result<bool, std::string> apply_steps(std::span<const std::string_view> steps);
  // The same for one JSON array of steps, read in one pass. Error: "Invalid
  // steps JSON: {}".
  Result<bool, std::string> apply_steps_json(std::string_view steps_json);

  // Writes the document as compact node JSON through `out` (with
  // skip_defaults, attributes equal to their declared defaults are left
  // out).
  void write_doc_json(json::Out& out, bool skip_defaults) const;
  // The width (utf8::kWidth*) of the document's widest text.
  unsigned doc_text_width() const { return doc_.text_width(); }

  uint64_t version() const { return version_; }
  const model::Node& doc() const { return doc_; }
  const SchemaRef& schema() const { return schema_; }

 private:
  Editor(model::Node doc, SchemaRef schema) : doc_(std::move(doc)), schema_(std::move(schema)) {}

  // Applies the steps in order to the current document; commits the result
  // only when every step applied.
  bool apply_all(std::span<const transform::Step> steps);

  model::Node doc_;
  SchemaRef schema_;
  uint64_t version_ = 0;
};

}  // namespace fw::editor
