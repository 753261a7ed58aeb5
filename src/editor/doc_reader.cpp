#include "editor/doc_reader.h"

#include <string>
#include <iterator>
#include <utility>
#include <vector>

#include "dynamic/store.h"
#include "json/reader.h"
#include "model/limits.h"

namespace fw::editor {

namespace {

const json::Value& empty_object() {
  static const json::Value v = json::ObjectBuilder().build();
  return v;
}

json::Value attrs_or_empty(json::Value attrs) {
  if (attrs.is_null()) return empty_object();
  return attrs;
}

class DocReader {
 public:
  explicit DocReader(std::string_view text) : r_(text), store_(dyn::current_store()) {}

  std::optional<model::Node> document() {
    auto node = read_node(1);
    if (!node || !r_.finish().ok() || !node->within_limits()) return std::nullopt;
    return node;
  }

 private:
  // Each key once; a repeated key goes to the general reader, where the
  // later value wins.
  static bool first_time(bool& seen) { return !std::exchange(seen, true); }

  std::optional<model::Node> read_node(std::uint32_t level) {
    if (level > model::kMaxNodeLevels || r_.peek() != '{' || !r_.begin_object().ok()) return std::nullopt;
    std::string type_name;
    json::Value attrs;
    // This node's children are read onto the shared stack from here on.
    const std::size_t children_base = stack_.size();
    std::optional<std::string> text;
    std::uint64_t text_units = 0;  // counted by the reader as it checked the text
    model::MarkSet marks;
    bool seen_type = false, seen_attrs = false, seen_content = false, seen_text = false, seen_marks = false;
    std::string_view key;
    for (;;) {
      auto more = r_.next_key(key);
      if (!more.ok()) return std::nullopt;
      if (!*more) break;
      if (key == "type") {
        if (!first_time(seen_type) || !r_.colon().ok()) return std::nullopt;
        auto s = r_.read_string("a string");
        if (!s.ok()) return std::nullopt;
        type_name.assign(*s);
      } else if (key == "attrs") {
        if (!first_time(seen_attrs)) return std::nullopt;
        auto v = r_.value_as_value();
        if (!v.ok()) return std::nullopt;
        attrs = std::move(v).value();
      } else if (key == "content") {
        if (!first_time(seen_content) || !r_.colon().ok() || r_.peek() != '[' || !r_.begin_array().ok())
          return std::nullopt;
        for (;;) {
          auto next = r_.next_element();
          if (!next.ok()) return std::nullopt;
          if (!*next) break;
          auto child = read_node(level + 1);
          if (!child) return std::nullopt;
          stack_.push_back(std::move(*child));
        }
        if (!r_.end_array().ok()) return std::nullopt;
      } else if (key == "text") {
        if (!first_time(seen_text) || !r_.colon().ok()) return std::nullopt;
        auto c = r_.peek();
        if (c == '"') {
          auto s = r_.read_string("a string");
          if (!s.ok()) return std::nullopt;
          text.emplace(*s);
          text_units = r_.last_utf16_len();
        } else {
          // Only null counts as absent.
          auto v = r_.read_value();
          if (!v.ok() || !v->is_null()) return std::nullopt;
        }
      } else if (key == "marks") {
        if (!first_time(seen_marks) || !r_.colon().ok() || r_.peek() != '[' || !r_.begin_array().ok())
          return std::nullopt;
        for (;;) {
          auto next = r_.next_element();
          if (!next.ok()) return std::nullopt;
          if (!*next) break;
          if (!read_mark(marks)) return std::nullopt;
        }
        if (!r_.end_array().ok()) return std::nullopt;
      } else {
        // Other keys are skipped with their values.
        if (!r_.value_as_value().ok()) return std::nullopt;
      }
    }
    if (!seen_type || !r_.end_object().ok()) return std::nullopt;
    const std::size_t idx = type_index(type_name);
    attrs = attrs_or_empty(std::move(attrs));
    // Nodes share their type names, equal mark sets and small equal attribute
    // objects (model/name.h, marks.h).
    marks = mark_sets_.share(std::move(marks));
    attrs = attrs_.share(std::move(attrs));
    if (text) {
      stack_.resize(children_base);  // a text node keeps no content
      return model::Node::text_node(shared_name(type_name, idx), model::NodeType{idx}, std::move(attrs),
                                    std::move(marks), model::Text::from_counted(*text, text_units));
    }
    // One list of exactly the right size per element, not one grown child
    // by child.
    std::vector<model::Node> children(std::make_move_iterator(stack_.begin() + std::ptrdiff_t(children_base)),
                                      std::make_move_iterator(stack_.end()));
    stack_.resize(children_base);
    return model::Node::element(shared_name(type_name, idx), model::NodeType{idx}, std::move(attrs),
                                std::move(marks), model::Fragment::from(std::move(children)));
  }

  bool read_mark(model::MarkSet& marks) {
    if (r_.peek() != '{' || !r_.begin_object().ok()) return false;
    std::string type_name;
    json::Value attrs;
    bool seen_type = false, seen_attrs = false;
    std::string_view key;
    for (;;) {
      auto more = r_.next_key(key);
      if (!more.ok()) return false;
      if (!*more) break;
      if (key == "type") {
        if (!first_time(seen_type) || !r_.colon().ok()) return false;
        auto s = r_.read_string("a string");
        if (!s.ok()) return false;
        type_name.assign(*s);
      } else if (key == "attrs") {
        if (!first_time(seen_attrs)) return false;
        auto v = r_.value_as_value();
        if (!v.ok()) return false;
        attrs = std::move(v).value();
      } else if (!r_.value_as_value().ok()) {
        return false;
      }
    }
    if (!seen_type || !r_.end_object().ok()) return false;
    // An unknown mark name is a fault: the general reader words it.
    if (store_ && !store_->mark_type_by_name(type_name)) return false;
    const auto mark_idx = store_ ? store_->mark_type_by_name(type_name) : std::nullopt;
    model::Name name = mark_idx ? store_->mark_types[*mark_idx].shared_name : names_.get(type_name);
    marks.add(model::Mark(std::move(name), attrs_or_empty(std::move(attrs))));
    return true;
  }

  // The store's name for a type it holds under this name, else one shared
  // within this read.
  model::Name shared_name(std::string_view name, std::size_t idx) {
    const dyn::DynamicNodeTypeData* rec = store_ ? store_->node_type(idx) : nullptr;
    if (rec && rec->name == name) return rec->shared_name;
    return names_.get(name);
  }

  // A document uses a handful of type names over and over: a short list of
  // the names seen so far answers most lookups without hashing the name.
  std::size_t type_index(std::string_view name) {
    for (const auto& [seen, idx] : recent_)
      if (seen == name) return idx;
    std::size_t idx = 0;
    if (store_) idx = store_->node_type_by_name(name).value_or(0);
    if (recent_.size() < 16) recent_.emplace_back(std::string(name), idx);
    return idx;
  }

  json::TextReader r_;
  const dyn::DynTypeStore* store_;
  model::NameCache names_;
  model::MarkSetCache mark_sets_;
  model::AttrsCache attrs_;
  std::vector<model::Node> stack_;  // children of the open elements, innermost last
  std::vector<std::pair<std::string, std::size_t>> recent_;
};

}  // namespace

std::optional<model::Node> read_document_text(std::string_view text) { return DocReader(text).document(); }

}  // namespace fw::editor
