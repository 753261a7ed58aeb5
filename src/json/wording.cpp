/*
 * Builds the text of error messages about values. describe() names a found value by its kind, and
 * the invalid_*, missing_field, duplicate_field and unknown_variant functions splice that wording
 * and an expected phrase into fixed templates. Arrays and objects are named only by kind, through
 * describe_container, so their contents never reach a message.
 */
#include "json/wording.h"

#include "json/number_format.h"
#include "util/utf8.h"

namespace fw::json {

std::string describe(const Value& found) {
  std::string out;
  switch (found.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(found.as_uint()) + "`";
    case Kind::Int: return "integer `" + std::to_string(found.as_int()) + "`";
    // Only the double and string cases fill `out`, because their formatters append to an existing
    // string; every other case returns its own string.
    case Kind::Double:
      out = "floating point `";
      detail::format_double_plain(out, found.as_double());
      out.push_back('`');
      return out;
    case Kind::String:
      out = "string ";
      utf8::append_debug_quoted(out, found.as_string());
      return out;
    case Kind::Array:
    case Kind::Object: return std::string(describe_container(found.kind()));
  }
  // Every Kind returns above, so `out` is still empty if control ever gets here.
  return out;
}

std::string_view describe_container(Kind kind) { return kind == Kind::Array ? "sequence" : "map"; }

std::string expected_struct(std::string_view name) {
  return std::string("struct ").append(name);
}

std::string expected_struct_len(std::string_view name, std::size_t fields) {
  std::string s = "struct ";
  s.append(name).append(" with ").append(std::to_string(fields));
  // Singular only for exactly one field; zero gives "0 elements".
  s.append(fields == 1 ? " element" : " elements");
  return s;
}

std::string expected_in_seq(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

std::string invalid_type_described(std::string_view found, std::string_view expected) {
  return std::string("invalid type: ").append(found).append(", expected ").append(expected);
}

// Same text as invalid_type_described, with the found value worded by describe() first.
std::string invalid_type(const Value& found, std::string_view expected) {
  return invalid_type_described(describe(found), expected);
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
  // An empty list still yields a full sentence: "unknown variant `x`, expected no variants".
  if (variants.empty()) {
    s.append("no variants");
  } else if (variants.size() == 1) {
    s.append("`").append(variants[0]).append("`");
  } else if (variants.size() == 2) {
    s.append("`").append(variants[0]).append("` or `").append(variants[1]).append("`");
  } else {
    s.append("one of ");
    // Three or more names are joined by commas alone, with no "or" before the last, e.g. "one of
    // `a`, `b`, `c`, `d`".
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) s.append(", ");
      s.append("`").append(variants[i]).append("`");
    }
  }
  return s;
}

}  // namespace fw::json
