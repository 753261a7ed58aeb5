#include "editor/editor.h"

#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "dynamic/node_json.h"
#include "editor/doc_reader.h"
#include "json/reader.h"
#include "transform/step_json.h"

namespace fw::editor {

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

struct SchemaCache {
  std::mutex lock;
  std::unordered_map<std::string, SchemaRef, TextHash, TextEq> map;
  // The entry asked for last: a program mostly asks for one schema over and
  // over, and comparing bytes with it is cheaper than hashing them.
  const std::pair<const std::string, SchemaRef>* last = nullptr;
};

// Created empty on first use and never torn down: a schema that once entered
// it lives until the process ends.
SchemaCache& schema_cache() {
  static SchemaCache* cache = new SchemaCache();
  return *cache;
}

Result<model::Node, std::string> read_document(const dyn::DynamicSchema& schema, std::string_view text,
                                               bool utf8_known) {
  // The editor's own store, whatever another caller installed on the thread.
  if (auto fast = schema.with_own_types([&] { return read_document_text(text, utf8_known); })) return std::move(*fast);
  // Everything the one-pass reader does not take, faults included.
  auto value = json::parse(text);
  if (!value.ok()) return err("Invalid document JSON: " + value.error());
  auto node = schema.with_own_types([&] { return schema.node_from_json(*value); });
  if (!node.ok()) return err("Invalid document: " + node.error().message());
  return std::move(node).value();
}

}  // namespace

Result<SchemaRef, std::string> get_or_create_schema(std::string_view schema_json) {
  SchemaCache& cache = schema_cache();
  // Held for the whole lookup, parsing included: a text is parsed once.
  std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.last != nullptr && std::string_view(cache.last->first) == schema_json) return cache.last->second;
  if (auto it = cache.map.find(schema_json); it != cache.map.end()) {
    cache.last = &*it;
    return it->second;
  }
  auto value = json::parse(schema_json);
  if (!value.ok()) return err("Invalid schema JSON: " + value.error());
  auto schema = dyn::DynamicSchema::from_json(*value);
  if (!schema.ok()) return err("Invalid schema: " + schema.error().message());
  // The key is a copy of all the text's bytes, embedded NULs included.
  cache.last = &*cache.map.emplace(std::string(schema_json), *schema).first;
  return std::move(schema).value();
}

Result<Editor, std::string> Editor::create(std::string_view schema_json, std::string_view doc_json,
                                           bool doc_utf8_known) {
  FW_TRY(SchemaRef schema, get_or_create_schema(schema_json));
  FW_TRY(model::Node doc, read_document(*schema, doc_json, doc_utf8_known));
  return Editor(std::move(doc), std::move(schema));
}

Result<Unit, std::string> Editor::reset(std::string_view doc_json, bool doc_utf8_known) {
  FW_TRY(model::Node doc, read_document(*schema_, doc_json, doc_utf8_known));
  doc_ = std::move(doc);
  version_ = 0;
  return Unit{};
}

bool Editor::apply_all(std::span<const transform::Step> steps) {
  // Nodes are immutable and shared, so holding the document before the batch
  // is one reference: the batch works on `cur` and commits at the end, which
  // leaves document and version untouched when any step fails.
  model::Node cur = doc_;
  for (const transform::Step& step : steps) {
    auto next = step.apply(cur);
    if (!next.ok()) return false;
    cur = std::move(next).value();
  }
  doc_ = std::move(cur);
  version_ += steps.size();
  return true;
}

Result<bool, std::string> Editor::apply_step(std::string_view step_json) {
  return schema_->with_own_types([&]() -> Result<bool, std::string> {
    auto step = transform::step_from_text(step_json);
    if (!step.ok()) return err("Invalid step JSON: " + step.error());
    return apply_all(std::span<const transform::Step>(&*step, 1));
  });
}

Result<bool, std::string> Editor::apply_steps(std::span<const std::string_view> texts) {
  return schema_->with_own_types([&]() -> Result<bool, std::string> {
    std::vector<transform::Step> steps;
    steps.reserve(texts.size());
    for (std::string_view text : texts) {
      auto step = transform::step_from_text(text);
      if (!step.ok()) return err("Invalid step JSON: " + step.error());
      steps.push_back(std::move(step).value());
    }
    return apply_all(steps);
  });
}

Result<bool, std::string> Editor::apply_steps_json(std::string_view steps_json) {
  return schema_->with_own_types([&]() -> Result<bool, std::string> {
    auto steps = transform::steps_from_text_array(steps_json);
    if (!steps.ok()) return err("Invalid steps JSON: " + steps.error());
    return apply_all(*steps);
  });
}

void Editor::write_doc_json(json::Out& out, bool skip_defaults) const {
  // The compact form reads the declared defaults from the type context.
  schema_->with_own_types([&] { dyn::write_node(out, doc_, skip_defaults); });
}

}  // namespace fw::editor
