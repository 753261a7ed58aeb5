// The wording of the messages about values, shared by the record readers
// (record.h) and the text reader (reader.h): "invalid type: {}, expected {}",
// "missing field `{}`", and the rest.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace fw::json {

// The value found: "null", "boolean `true`", "integer `3`", "integer `-3`",
// "floating point `2.0`" (plain decimal), "string \"x\"" (debug escapes),
// "sequence", "map".
std::string describe(const Value& found);
// describe() of an array or an object, whose contents it does not show.
std::string_view describe_container(Kind kind);
// "struct Slice"
std::string expected_struct(std::string_view name);
// "struct Slice with 3 elements" ("1 element" for one)
std::string expected_struct_len(std::string_view name, std::size_t fields);
// "3 elements in sequence" ("1 element in sequence")
std::string expected_in_seq(std::size_t n);

// "invalid type: {found}, expected {expected}", `found` as describe() words it.
std::string invalid_type_described(std::string_view found, std::string_view expected);
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t len, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// "unknown variant `x`, expected one of `a`, `b`, `c`" / "`a` or `b`" / "`a`"
std::string unknown_variant(std::string_view variant,
                            std::span<const std::string_view> variants);

}  // namespace fw::json
