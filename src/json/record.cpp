#include "json/record.h"

#include <charconv>

#include "json/number_format.h"
#include "util/utf8.h"

namespace fw::json {

namespace {

// Characters that the debug form of a string writes as \u{...}: control
// characters, separators other than the space, format characters, private
// use, noncharacters and the commonest combining marks.
bool debug_escaped(std::uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0xA0) return false;
  switch (c) {
    case 0xA0: case 0xAD: case 0x061C: case 0x06DD: case 0x070F: case 0x180E:
    case 0x1680: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default: break;
  }
  if (c >= 0x0300 && c <= 0x036F) return true;   // combining diacritical marks
  if (c >= 0x0600 && c <= 0x0605) return true;
  if (c >= 0x2000 && c <= 0x200F) return true;   // spaces, zero-width, marks
  if (c >= 0x2028 && c <= 0x202E) return true;   // separators, embeddings
  if (c >= 0x2060 && c <= 0x206F) return true;
  if (c >= 0xFE00 && c <= 0xFE0F) return true;   // variation selectors
  if (c >= 0xFFF9 && c <= 0xFFFB) return true;
  if (c >= 0xE000 && c <= 0xF8FF) return true;   // private use
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;   // noncharacters
  if ((c & 0xFFFE) == 0xFFFE) return true;
  if (c >= 0xE0000 && c <= 0xE0FFF) return true; // tags, supplementary selectors
  if (c >= 0xF0000) return true;                 // supplementary private use
  return false;
}

void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    const std::uint32_t c = utf8::decode(s, i, len);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case 0: out.append("\\0"); break;
      default:
        if (debug_escaped(c)) {
          char buf[16];
          const auto r = std::to_chars(buf, buf + sizeof buf, c, 16);
          out.append("\\u{");
          out.append(buf, static_cast<std::size_t>(r.ptr - buf));
          out.push_back('}');
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
}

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

std::string describe(const Value& found) {
  std::string out;
  switch (found.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(found.as_uint()) + "`";
    case Kind::Int: return "integer `" + std::to_string(found.as_int()) + "`";
    case Kind::Double:
      out = "floating point `";
      detail::format_double_plain(out, found.as_double());
      out.push_back('`');
      return out;
    case Kind::String:
      out = "string ";
      append_debug_string(out, found.as_string());
      return out;
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return out;
}

std::string expected_struct(std::string_view name) {
  return std::string("struct ").append(name);
}

std::string expected_struct_len(std::string_view name, std::size_t fields) {
  std::string s = "struct ";
  s.append(name).append(" with ").append(std::to_string(fields));
  s.append(fields == 1 ? " element" : " elements");
  return s;
}

std::string expected_in_seq(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t len, std::string_view expected) {
  return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string duplicate_field(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> variants) {
  std::string s = "unknown variant `";
  s.append(variant).append("`, expected ");
  if (variants.empty()) {
    s.append("no variants");
  } else if (variants.size() == 1) {
    s.append("`").append(variants[0]).append("`");
  } else if (variants.size() == 2) {
    s.append("`").append(variants[0]).append("` or `").append(variants[1]).append("`");
  } else {
    s.append("one of ");
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) s.append(", ");
      s.append("`").append(variants[i]).append("`");
    }
  }
  return s;
}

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
  if (src == Source::Parsed) return v;
  return collapse(v);
}

namespace {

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
    kv.reserve(2 * v.size());
    for (const Member& m : v.members()) {
      if (m.key() == spec.key) {
        if (tag != nullptr) return err(duplicate_field(spec.key));
        FW_TRY(t.variant, match_tag(m.value(), spec));
        tag = &m.value();
      } else {
        kv.push_back(m.key_value());
        kv.push_back(m.value());
      }
    }
    if (tag == nullptr) return err(missing_field(spec.key));
    t.body = detail::make_object(kv.data(), kv.size() / 2, true);
    return t;
  }
  if (v.is_array()) {
    const auto items = v.items();
    if (items.empty()) return err(missing_field(spec.key));
    FW_TRY(t.variant, match_tag(items[0], spec));
    t.body = Value::array(std::vector<Value>(items.begin() + 1, items.end()));
    return t;
  }
  return err(invalid_type(v, spec.expecting));
}

Result<Tagged, std::string> read_tagged(TextReader& r, const TagSpec& spec) {
  Tagged t;
  const auto first = r.peek();
  if (!first) return err(r.locate_eof_value());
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
        kv.emplace_back(key);
        FW_TRY(Value val, r.value_as_value(true));
        kv.push_back(std::move(val));
      }
    }
    FW_PROPAGATE(r.end_object());
    if (!have_tag) return err(r.locate(missing_field(spec.key)));
    t.body = detail::make_object(kv.data(), kv.size() / 2, true);
    return t;
  }
  if (*first == '[') {
    FW_PROPAGATE(r.begin_array());
    FW_TRY(bool any, r.next_element());
    if (!any) {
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
  FW_TRY(Value scalar, r.read_value(false));
  return err(r.locate(invalid_type(scalar, spec.expecting)));
}

}  // namespace fw::json
