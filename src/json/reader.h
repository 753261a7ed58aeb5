// JSON text to values: strict grammar, one pass, nesting limited (kMaxNesting).
//
// Every message produced here ends with " at line {} column {}"; the column
// counts bytes on the line up to and including the byte where the fault is
// found (an early end of input reports the length of the last line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "util/result.h"

namespace fw::json {

// Arrays/objects that may be open at once; opening one more fails with
// kRecursionLimitExceeded (positioned). Converters that hold values to the
// reader's limit refuse with the same words.
inline constexpr int kMaxNesting = 127;
inline constexpr const char* kRecursionLimitExceeded = "recursion limit exceeded";

// Reads a whole text as one value; only whitespace may follow it. A key
// repeated in one object: the later value wins, at the first key's position.
Result<Value, std::string> parse(std::string_view text);

// A pull reader over one text, for readers that map text straight onto
// records (a step read from text). It shares the grammar, the messages, the
// positions and the nesting count of parse().
//
// Error positions follow one rule: error_here() counts the bytes consumed so
// far, error_peek() also counts the next byte. Messages that the caller
// builds (record messages) take locate(), which is the consumed position.
class TextReader {
 public:
  explicit TextReader(std::string_view text);

  // Skips whitespace and returns the next byte, or nullopt at the end.
  std::optional<char> peek();

  // Reads one value at the current position. With keep_duplicates, objects
  // keep every key in source order (a buffered copy for record readers,
  // which report a repeated field); otherwise later keys win as in parse().
  Result<Value, std::string> read_value(bool keep_duplicates = false);

  // Checks that only whitespace is left ("trailing characters").
  Result<Unit, std::string> finish();

  // Object stepping. begin_object() consumes '{' (anything else is "invalid
  // type: ..., expected a map"; it counts one nesting level). next_key() gives the next key (false
  // at '}', which it leaves for end_object()); the key's text is valid until
  // the next call. Then value_*() consumes ':' and the value.
  Result<Unit, std::string> begin_object();
  Result<bool, std::string> next_key(std::string_view& key);
  Result<Value, std::string> value_as_value(bool keep_duplicates = false);
  // Consumes the ':' after a key alone (then read the value with
  // read_value(), read_string(), ...).
  Result<Unit, std::string> colon();
  Result<Unit, std::string> end_object();

  // Array stepping: begin_array() consumes '[' (else "invalid type: ...,
  // expected a sequence"); next_element() is true when
  // an element follows (read it with read_value() or the other readers),
  // false at ']' (left for end_array()).
  Result<Unit, std::string> begin_array();
  Result<bool, std::string> next_element();
  Result<Unit, std::string> end_array();

  // Reads a string value at the current position. Anything else is "invalid
  // type: {found}, expected {expected}" worded and positioned as record
  // readers word it (a scalar is consumed first; at '[' or '{' the position
  // stays before the bracket).
  Result<std::string_view, std::string> read_string(std::string_view expected);
  // The same invalid-type message for whatever value starts here (peeked
  // byte already known not to be what the caller wants).
  std::string invalid_type_here(std::string_view expected);

  // `message` plus " at line {} column {}" at the consumed position.
  std::string locate(std::string_view message) const;
  // "EOF while parsing a value" at the end of the text.
  std::string locate_eof_value() const;
  // `message` plus the position after the first `offset` bytes.
  std::string locate_at(std::string_view message, std::size_t offset) const;
  // After an element of an array failed with a message that has no
  // position: moves on as an array reader does before it reports (past
  // whitespace and a following ',' and whitespace, or past ']'), then locates.
  std::string locate_after_element(std::string_view message);

  std::size_t offset() const noexcept { return pos_; }
  std::string_view text() const noexcept { return text_; }

  // Implementation state (shared with the parser).
  struct Impl;

 private:
  friend struct Impl;
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = kMaxNesting + 1;
  bool first_ = true;  // stepping: no element/member read yet at this level
  std::string error_;
  std::string scratch_;
  std::vector<Value> stack_;
};

// " at line {} column {}" for the first `offset` bytes of `text`.
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace fw::json
