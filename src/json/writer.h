// Values to compact JSON text (no whitespace, keys in stored order).
//
// The write_* functions append to a caller's buffer so that a large
// document can be streamed out without building a value tree first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace fw::json {

void write_value(std::string& out, const Value& v);
// A string with its quotes: `"` and `\` escaped, \b \f \n \r \t, other
// control characters as \u00xx; everything else, non-ASCII too, raw.
void write_string_escaped(std::string& out, std::string_view s);
void write_u64(std::string& out, std::uint64_t n);
void write_i64(std::string& out, std::int64_t n);
// Shortest digits that read back: 1.0, 1e20, 1000000000000000.0, 0.001234,
// 1.5e-7, -0.0. A non-finite double (never read from text) is written null.
void write_double(std::string& out, double d);

// The compact text of a value.
std::string to_string(const Value& v);

}  // namespace fw::json
