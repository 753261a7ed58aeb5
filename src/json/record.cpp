/*
 * Reads record pieces out of JSON values. The typed field readers produce the standard record
 * messages, and read_any collapses kept duplicate keys the way parse() does. read_tagged reads
 * internally tagged records in two ways: over a built Value, or by stepping a TextReader so that
 * each fault carries a position. Both ways check the tag against the spec's variants where it is
 * met. Everything else goes into a body that callers read as a buffered copy: the other members
 * with their repeated keys kept, or the elements after the tag.
 */
#include "json/record.h"


namespace fw::json {

namespace {

// Only a value that has_duplicate_keys flags is rebuilt, and that flag covers kept duplicates at
// any depth below; an unflagged value is returned unchanged. Objects go through ObjectBuilder,
// whose build() lets the later value win at the first key's position, so a:1, b:2, a:3 becomes
// a:3, b:2.
Value collapse(const Value& v) {
  if (!detail::has_duplicate_keys(v)) return v;
  if (v.is_array()) {
    std::vector<Value> items;
    items.reserve(v.size());
    for (const Value& item : v.items()) items.push_back(collapse(item));
    return Value::array(std::move(items));
  }
  ObjectBuilder b;
  b.reserve(v.size());
  for (const Member& m : v.members()) b.set_key(m.key_value(), collapse(m.value()));
  return b.build();
}

}  // namespace

Result<std::string_view, std::string> read_string(const Value& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.as_string();
}

Result<std::optional<std::string_view>, std::string> read_opt_string(const Value& v) {
  if (v.is_null()) return std::optional<std::string_view>();
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return std::optional<std::string_view>(v.as_string());
}

Result<bool, std::string> read_bool(const Value& v) {
  if (!v.is_bool()) return err(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<std::uint64_t, std::string> read_u64(const Value& v, std::string_view expected) {
  if (v.is_uint()) return v.as_uint();
  if (v.is_int()) return err(invalid_value(v, expected));
  return err(invalid_type(v, expected));
}

Value read_any(const Value& v, Source src) {
  // parse() already collapsed repeated keys in a parsed value, so only a buffered copy needs the
  // rebuild.
  if (src == Source::Parsed) return v;
  return collapse(v);
}

namespace {

// A linear search of the spec's variants; the first equal string gives the index.
Result<std::size_t, std::string> match_tag(const Value& tag, const TagSpec& spec) {
  if (!tag.is_string()) return err(invalid_type(tag, "variant identifier"));
  const std::string_view s = tag.as_string();
  for (std::size_t i = 0; i < spec.variants.size(); ++i) {
    if (spec.variants[i] == s) return i;
  }
  return err(unknown_variant(s, spec.variants));
}

}  // namespace

Result<Tagged, std::string> read_tagged(const Value& v, const TagSpec& spec) {
  Tagged t;
  if (v.is_object()) {
    const Value* tag = nullptr;
    std::vector<Value> kv;
    // Room for every member as a key and value pair; the tag member leaves two slots unused.
    kv.reserve(2 * v.size());
    for (const Member& m : v.members()) {
      if (m.key() == spec.key) {
        // A second tag is refused before its value is checked.
        if (tag != nullptr) return err(duplicate_field(spec.key));
        FW_TRY(t.variant, match_tag(m.value(), spec));
        tag = &m.value();
      } else {
        kv.push_back(m.key_value());
        kv.push_back(m.value());
      }
    }
    if (tag == nullptr) return err(missing_field(spec.key));
    // Passing true keeps a repeated non-tag key in the body, so that the record reader can report
    // it as a duplicate field.
    t.body = detail::make_object(kv.data(), kv.size() / 2, true);
    return t;
  }
  if (v.is_array()) {
    const auto items = v.items();
    if (items.empty()) return err(missing_field(spec.key));
    FW_TRY(t.variant, match_tag(items[0], spec));
    // The first element is the tag and the body copies the rest, e.g. ["a", 1, 2] gives the index
    // of "a" and the body [1, 2].
    t.body = Value::array(std::vector<Value>(items.begin() + 1, items.end()));
    return t;
  }
  return err(invalid_type(v, spec.expecting));
}

Result<Tagged, std::string> read_tagged(TextReader& r, const TagSpec& spec) {
  Tagged t;
  const auto first = r.peek();
  if (!first) return err(r.locate_eof_value());
  // A non-string tag fails inside read_string, already positioned; an unknown tag is located after
  // its closing quote.
  auto tag_from = [&](std::string_view expected) -> Result<std::size_t, std::string> {
    FW_TRY(std::string_view s, r.read_string(expected));
    for (std::size_t i = 0; i < spec.variants.size(); ++i) {
      if (spec.variants[i] == s) return i;
    }
    return err(r.locate(unknown_variant(s, spec.variants)));
  };
  if (*first == '{') {
    FW_PROPAGATE(r.begin_object());
    bool have_tag = false;
    std::vector<Value> kv;
    for (;;) {
      std::string_view key;
      FW_TRY(bool more, r.next_key(key));
      if (!more) break;
      if (key == spec.key) {
        if (have_tag) {
          r.peek();  // the reader has passed the whitespace after the key
          return err(r.locate(duplicate_field(spec.key)));
        }
        FW_PROPAGATE(r.colon());
        FW_TRY(t.variant, tag_from("variant identifier"));
        have_tag = true;
      } else {
        // The key is copied into a Value now, because next_key's view is valid only until the next
        // reader call.
        kv.emplace_back(key);
        // This call consumes the ':' as well; true keeps repeated keys in nested objects for the
        // record reader.
        FW_TRY(Value val, r.value_as_value(true));
        kv.push_back(std::move(val));
      }
    }
    FW_PROPAGATE(r.end_object());
    // end_object has already consumed the '}', so the message points after it.
    if (!have_tag) return err(r.locate(missing_field(spec.key)));
    t.body = detail::make_object(kv.data(), kv.size() / 2, true);
    return t;
  }
  if (*first == '[') {
    FW_PROPAGATE(r.begin_array());
    FW_TRY(bool any, r.next_element());
    if (!any) {
      // The ']' is consumed first so that the missing tag is reported after it.
      FW_PROPAGATE(r.end_array());
      return err(r.locate(missing_field(spec.key)));
    }
    FW_TRY(t.variant, tag_from("variant identifier"));
    std::vector<Value> rest;
    for (;;) {
      FW_TRY(bool more, r.next_element());
      if (!more) break;
      FW_TRY(Value item, r.read_value(true));
      rest.push_back(std::move(item));
    }
    FW_PROPAGATE(r.end_array());
    t.body = Value::array(std::move(rest));
    return t;
  }
  // The scalar is consumed first so that the message points past it.
  FW_TRY(Value scalar, r.read_value(false));
  return err(r.locate(invalid_type(scalar, spec.expecting)));
}

}  // namespace fw::json
