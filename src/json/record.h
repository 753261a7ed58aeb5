// Reading records (schema specs, nodes, marks, slices, steps) from JSON.
//
// One mechanism for every record form: a keyed object or a positional array,
// aliases, defaults, unknown keys skipped, and the standard record messages
// ("missing field `{}`", "invalid type: {}, expected {}", ...). Errors come in
// document order: the first fault met ends the read.
//
// Records are read from a Value. Text is read into a Value first: either by
// parse() (later keys win) or, for records read straight from text, as a
// buffered copy that keeps repeated keys, so that the record reader reports
// them as "duplicate field `{}`". Messages about values carry no position;
// the text readers below append the position where the reader stands.
#pragma once

#include <bitset>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/wording.h"
#include "util/result.h"

namespace fw::json {

// Where a record's value comes from. It changes one message: a positional
// form that is too long says "fewer elements in array" for a parsed value
// and "{n} elements in sequence" for a buffered copy. Everything inside a
// tagged record (a step, its slice, its nodes and marks) is buffered, also
// when the step came as a parsed value.
enum class Source : std::uint8_t { Parsed, Buffered };

// ---- typed field readers ---------------------------------------------------

// A string (else invalid type, "a string"); the view lives as long as `v`.
Result<std::string_view, std::string> read_string(const Value& v);
// null reads as none; otherwise as read_string.
Result<std::optional<std::string_view>, std::string> read_opt_string(const Value& v);
// A boolean (else invalid type, "a boolean").
Result<bool, std::string> read_bool(const Value& v);
// A non-negative integer: a negative integer is "invalid value", anything
// else "invalid type"; `expected` is "u64" or "usize".
Result<std::uint64_t, std::string> read_u64(const Value& v,
                                            std::string_view expected = "u64");
// Any JSON value. From a buffered copy, repeated keys collapse the way
// parse() collapses them (later value, first position), at any depth.
Value read_any(const Value& v, Source src);

// An array, each element handed to each(index, value) -> Result<Unit, std::string>;
// anything else is invalid type, "a sequence".
template <class F>
Result<Unit, std::string> read_seq(const Value& v, F&& each) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::size_t i = 0;
  for (const Value& item : v.items()) {
    FW_PROPAGATE(each(i, item));
    ++i;
  }
  return Unit{};
}

// An object, each member handed to each(key, value) -> Result<Unit, std::string>
// in stored order; anything else is invalid type, "a map".
template <class F>
Result<Unit, std::string> read_map(const Value& v, F&& each) {
  if (!v.is_object()) return err(invalid_type(v, "a map"));
  for (const Member& m : v.members()) FW_PROPAGATE(each(m.key(), m.value()));
  return Unit{};
}

// ---- records -----------------------------------------------------------------

struct Field {
  std::string_view name;        // the key, and the field's name in messages
  std::string_view alias = {};  // a second accepted key ("topNode" for top_node)
  bool required = false;        // absent: "missing field `name`"
};

struct Record {
  std::string_view name;          // "Slice" gives "struct Slice"
  std::span<const Field> fields;  // declaration order, also the positional order (at most 64)
  bool positional = true;         // whether the array form is accepted
};

// Index of the field that `key` names (name or alias), or -1.
inline int field_index(const Record& rec, std::string_view key) noexcept {
  for (std::size_t i = 0; i < rec.fields.size(); ++i) {
    const Field& f = rec.fields[i];
    if (f.name == key || (!f.alias.empty() && f.alias == key)) return static_cast<int>(i);
  }
  return -1;
}

inline constexpr auto skip_other = [](std::string_view, const Value&) -> Result<Unit, std::string> {
  return Unit{};
};

// Reads one record from `v`:
//  - object: members in stored order; a member naming field i calls
//    on_field(i, value) -> Result<Unit, std::string>; a field met twice is
//    "duplicate field `name`"; other members go to on_other(key, value)
//    (skipped by default). After the last member the required fields are
//    checked in declaration order ("missing field `name`").
//  - array (when rec.positional): element i is field i; a short array leaves
//    the rest at their defaults unless one is required ("invalid length i,
//    expected struct X with n elements"); a long one fails after its first n
//    elements were read ("invalid length len, expected fewer elements in
//    array" / "... n elements in sequence").
//  - anything else: "invalid type: {found}, expected struct X".
// Fields never met keep whatever the caller stored in them beforehand.
template <class OnField, class OnOther>
Result<Unit, std::string> read_record(const Value& v, const Record& rec, Source src,
                                      OnField&& on_field, OnOther&& on_other) {
  const std::size_t n = rec.fields.size();
  assert(n <= 64);
  if (v.is_object()) {
    std::bitset<64> seen;
    for (const Member& m : v.members()) {
      const int i = field_index(rec, m.key());
      if (i < 0) {
        FW_PROPAGATE(on_other(m.key(), m.value()));
        continue;
      }
      if (seen[static_cast<std::size_t>(i)]) {
        return err(duplicate_field(rec.fields[static_cast<std::size_t>(i)].name));
      }
      seen[static_cast<std::size_t>(i)] = true;
      FW_PROPAGATE(on_field(static_cast<std::size_t>(i), m.value()));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (rec.fields[i].required && !seen[i]) return err(missing_field(rec.fields[i].name));
    }
    return Unit{};
  }
  if (v.is_array() && rec.positional) {
    const auto items = v.items();
    for (std::size_t i = 0; i < n; ++i) {
      if (i < items.size()) {
        FW_PROPAGATE(on_field(i, items[i]));
      } else if (rec.fields[i].required) {
        return err(invalid_length(i, expected_struct_len(rec.name, n)));
      }
    }
    if (items.size() > n) {
      return err(invalid_length(items.size(), src == Source::Parsed
                                                  ? std::string("fewer elements in array")
                                                  : expected_in_seq(n)));
    }
    return Unit{};
  }
  return err(invalid_type(v, expected_struct(rec.name)));
}

template <class OnField>
Result<Unit, std::string> read_record(const Value& v, const Record& rec, Source src,
                                      OnField&& on_field) {
  return read_record(v, rec, src, std::forward<OnField>(on_field), skip_other);
}

// ---- internally tagged records (steps) ------------------------------------------

struct TagSpec {
  std::string_view key;                        // "stepType"
  std::string_view expecting;                  // "internally tagged enum Step"
  std::span<const std::string_view> variants;  // tag strings in declaration order
};

struct Tagged {
  std::size_t variant = 0;  // index into TagSpec::variants
  // Object form: every other member in source order, repeated keys kept.
  // Array form: the elements after the tag. Read it with Source::Buffered.
  Value body;
};

// From a value: the tag may stand anywhere in an object, first in an array.
// Faults: not an object/array ("invalid type: {}, expected internally
// tagged enum Step"), no tag or an empty array ("missing field `stepType`"),
// a tag that is not a string ("..., expected variant identifier"), an unknown
// tag ("unknown variant ...").
Result<Tagged, std::string> read_tagged(const Value& v, const TagSpec& spec);
// The same at the reader's position in a text, with positions: a tag fault
// after the tag value, a repeated tag "duplicate field `stepType`" after the
// key, a missing tag after the closing brace.
Result<Tagged, std::string> read_tagged(TextReader& r, const TagSpec& spec);

// One tagged record that is the whole text. read_body(variant, body) ->
// Result<T, std::string> reads the body (Source::Buffered); its messages get
// the position after the record. Then only whitespace may follow.
template <class T, class F>
Result<T, std::string> read_tagged_text(std::string_view text, const TagSpec& spec,
                                        F&& read_body) {
  TextReader r(text);
  FW_TRY(Tagged t, read_tagged(r, spec));
  auto body = read_body(t.variant, t.body);
  if (!body.ok()) return err(r.locate(body.error()));
  FW_PROPAGATE(r.finish());
  return std::move(body).value();
}

// A text holding an array of tagged records, read in one pass (not an
// array: "invalid type: {}, expected a sequence"). A body message gets the
// position where the array reader stands after that element.
template <class T, class F>
Result<std::vector<T>, std::string> read_tagged_text_array(std::string_view text,
                                                           const TagSpec& spec,
                                                           F&& read_body) {
  TextReader r(text);
  std::vector<T> out;
  const auto first = r.peek();
  if (!first || *first != '[') {
    if (!first) return err(r.locate_eof_value());
    return err(r.invalid_type_here("a sequence"));
  }
  FW_PROPAGATE(r.begin_array());
  for (;;) {
    FW_TRY(bool more, r.next_element());
    if (!more) break;
    FW_TRY(Tagged t, read_tagged(r, spec));
    auto body = read_body(t.variant, t.body);
    if (!body.ok()) return err(r.locate_after_element(body.error()));
    out.push_back(std::move(body).value());
  }
  FW_PROPAGATE(r.end_array());
  FW_PROPAGATE(r.finish());
  return out;
}

}  // namespace fw::json
