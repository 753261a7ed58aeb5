/*
 * Parses JSON text into Values and lets typed readers walk objects and arrays a piece at a time,
 * with fault messages that carry a line and column. Each TextReader call builds a short-lived Impl
 * over the reader's own fields, so the position, remaining depth, last error, scratch string and
 * value stack persist between calls while Impl keeps nothing of its own. Values are read by
 * recursive descent: value dispatches on the first byte, and array and object push finished
 * children onto the shared stack and build the container from their own slice of it. The streaming
 * calls must come in order: begin_object, then next_key with colon or value_as_value per member,
 * then end_object; arrays likewise with begin_array, next_element and end_array.
 */
#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "json/scan.h"
#include "json/wording.h"
#include "util/utf8.h"

namespace fw::json {

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string position_suffix(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string s = " at line ";
  s += std::to_string(line);
  s += " column ";
  s += std::to_string(offset - line_start);
  return s;
}

// The parser proper. Internal steps return false with the message stored in
// `r.error_`, so that no error string is built on the success path.
struct TextReader::Impl {
  TextReader& r;
  const char* s;  // text start
  std::size_t n;  // text length

  explicit Impl(TextReader& reader) : r(reader), s(reader.text_.data()), n(reader.text_.size()) {}

  // Stores the message with its position in the reader's error_ and returns false, so each step
  // can end with return fail_...; the public calls then move error_ into their err result.
  bool fail_at(std::string_view msg, std::size_t offset) {
    r.error_.assign(msg);
    r.error_ += position_suffix(r.text_, offset);
    return false;
  }
  // Fault at the bytes consumed so far.
  bool fail_here(std::string_view msg) { return fail_at(msg, r.pos_); }
  // Fault at the next byte (counted).
  bool fail_peek(std::string_view msg) { return fail_at(msg, std::min(r.pos_ + 1, n)); }

  // Only a byte up to the space character sends the scan on, so a value with no whitespace before
  // it costs one comparison.
  void skip_ws() {
    if (r.pos_ < n && static_cast<unsigned char>(s[r.pos_]) <= ' ')
      r.pos_ = static_cast<std::size_t>(scan::skip_ws(s + r.pos_, s + n) - s);
  }

  // Matches the rest of a literal after its first letter, one byte at a time; the fault is placed
  // after the byte that failed, e.g. "nul" at the end of the text fails with EOF at column 3.
  bool ident(const char* rest) {
    for (; *rest != '\0'; ++rest) {
      if (r.pos_ >= n) return fail_here("EOF while parsing a value");
      if (s[r.pos_++] != *rest) return fail_here("expected ident");
    }
    return true;
  }

  // depth_left_ counts the levels still allowed; the level that would bring it to zero is refused
  // and the count put back, so that level is never entered. Each successful enter is matched by a
  // leave when its container closes.
  bool enter() {
    if (--r.depth_left_ == 0) {
      ++r.depth_left_;
      return fail_peek(kRecursionLimitExceeded);
    }
    return true;
  }
  void leave() { ++r.depth_left_; }

  // Reads the escape after a backslash (consumed) into `out`.
  bool escape(std::string& out) {
    // pos_ moves past the escape's bytes before the fault is checked, so a fault's position
    // includes what scan::escape looked at.
    const scan::Escape x = scan::escape(s + r.pos_, s + n);
    r.pos_ += x.len;
    switch (x.fault) {
      case scan::EscapeFault::kNone: break;
      case scan::EscapeFault::kEof: return fail_here("EOF while parsing a string");
      case scan::EscapeFault::kInvalid: return fail_here("invalid escape");
      case scan::EscapeFault::kLoneSurrogate: return fail_here("lone leading surrogate in hex escape");
      case scan::EscapeFault::kUnexpectedEnd: return fail_here("unexpected end of hex escape");
    }
    utf8::append(out, x.cp);
    return true;
  }

  // Reads a string body (after the opening quote). `out` views either the
  // text or r.scratch_ and is valid until the next string is read.
  bool string(std::string_view& out) {
    std::size_t p = r.pos_;
    std::size_t run = p;
    bool escaped = false;
    unsigned top = 0;  // the largest plain byte: non-ASCII text is checked at the end
    for (;;) {
      // Stops at a quote, a backslash, a control character or the end, raising top to the largest
      // plain byte passed over.
      p = static_cast<std::size_t>(scan::string_stop(s + p, s + n, top) - s);
      if (p >= n) {
        r.pos_ = n;
        return fail_here("EOF while parsing a string");
      }
      const char c = s[p];
      if (c == '"') {
        r.pos_ = p + 1;
        if (!escaped) {
          // No escape seen: the result views the text itself and nothing is copied.
          out = std::string_view(s + run, p - run);
        } else {
          // With an escape, plain runs and decoded escapes gather in scratch_, which the next
          // string read clears, so the caller must copy the view before reading on.
          r.scratch_.append(s + run, p - run);
          out = r.scratch_;
        }
        // ASCII without escapes needs no check; otherwise the whole result, decoded escapes
        // included, is validated as UTF-8.
        if (top >= 0x80 || escaped) {
          std::uint64_t units;
          if (!utf8::validate(reinterpret_cast<const unsigned char*>(out.data()), out.size(), units)) {
            return fail_here("invalid unicode code point");
          }
        }
        return true;
      }
      if (c == '\\') {
        if (!escaped) {
          r.scratch_.clear();
          escaped = true;
        }
        r.scratch_.append(s + run, p - run);
        r.pos_ = p + 1;
        if (!escape(r.scratch_)) return false;
        p = run = r.pos_;
        continue;
      }
      // Any other stop is a raw control character; the position counts it.
      r.pos_ = p + 1;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  // A number; r.pos_ is at its first digit (after a '-').
  bool number(bool positive, std::size_t lit_start, Value& out) {
    if (r.pos_ >= n) return fail_here("EOF while parsing a value");
    const char first = s[r.pos_++];
    std::uint64_t sig = 0;
    bool overflow = false;
    bool nonzero = false;
    std::size_t int_digits = 0;  // significant integer digits
    // A leading zero must stand alone: "01" fails at the second digit, while "0" and "0.5" go on.
    if (first == '0') {
      if (r.pos_ < n && is_digit(s[r.pos_])) return fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
      sig = static_cast<std::uint64_t>(first - '0');
      nonzero = true;
      int_digits = 1;
      while (r.pos_ < n && is_digit(s[r.pos_])) {
        const auto d = static_cast<std::uint64_t>(s[r.pos_] - '0');
        if (!overflow) {
          // Tested before multiplying: with sig = 1844674407370955161, d = 6 exceeds (2^64-1-6)/10
          // = 1844674407370955160 and sets overflow, while d = 5 still fits as 2^64-1. After
          // overflow the digits are only counted and the literal is read as a double below.
          if (sig > (UINT64_MAX - d) / 10) overflow = true;
          else sig = sig * 10 + d;
        }
        ++int_digits;
        ++r.pos_;
      }
    } else {
      return fail_here("invalid number");
    }
    bool is_float = false;
    // frac_zeros and int_digits only serve to tell overflow from underflow when from_chars reports
    // out of range.
    std::size_t frac_zeros = 0;  // zeros after the point before the first non-zero digit
    if (r.pos_ < n && s[r.pos_] == '.') {
      ++r.pos_;
      if (r.pos_ >= n) return fail_peek("EOF while parsing a value");
      if (!is_digit(s[r.pos_])) return fail_peek("invalid number");
      bool seen_nonzero = false;
      while (r.pos_ < n && is_digit(s[r.pos_])) {
        if (s[r.pos_] != '0') {
          nonzero = true;
          seen_nonzero = true;
        } else if (!seen_nonzero) {
          ++frac_zeros;
        }
        ++r.pos_;
      }
      is_float = true;
    }
    long long exp = 0;
    if (r.pos_ < n && (s[r.pos_] == 'e' || s[r.pos_] == 'E')) {
      ++r.pos_;
      bool positive_exp = true;
      if (r.pos_ < n && (s[r.pos_] == '+' || s[r.pos_] == '-')) {
        positive_exp = s[r.pos_] == '+';
        ++r.pos_;
      }
      if (r.pos_ >= n) return fail_here("EOF while parsing a value");
      const char c = s[r.pos_++];
      if (!is_digit(c)) return fail_here("invalid number");
      int e = c - '0';
      while (r.pos_ < n && is_digit(s[r.pos_])) {
        const int d = s[r.pos_] - '0';
        ++r.pos_;
        // e*10+d would pass INT_MAX: a non-zero mantissa with a positive exponent is out of range;
        // a zero mantissa or a negative exponent gives a zero of the literal's sign once the
        // remaining digits are skipped.
        if (e > (INT_MAX - d) / 10) {
          // An exponent beyond 32 bits: infinite, or zero.
          if (nonzero && positive_exp) return fail_here("number out of range");
          while (r.pos_ < n && is_digit(s[r.pos_])) ++r.pos_;
          out = Value(positive ? 0.0 : -0.0);
          return true;
        }
        e = e * 10 + d;
      }
      exp = positive_exp ? e : -static_cast<long long>(e);
      is_float = true;
    }
    // Integers without fraction or exponent that fit 64 bits stay exact: non-negative ones
    // unsigned, negative ones signed down to -2^63, which 0 - sig reaches for sig = 2^63; "-0"
    // becomes a negative zero double and larger negatives a double.
    if (!is_float && !overflow) {
      if (positive) {
        out = Value(sig);
      } else if (sig == 0) {
        out = Value(-0.0);
      } else if (sig <= (1ull << 63)) {
        out = Value(static_cast<std::int64_t>(0 - sig));
      } else {
        out = Value(-static_cast<double>(sig));
      }
      return true;
    }
    double d = 0;
    // The whole literal, sign included from lit_start, is converted, so overflowed integers and
    // every float take this path.
    const auto res = std::from_chars(s + lit_start, s + r.pos_, d);
    if (res.ec == std::errc::result_out_of_range) {
      // Estimates the decimal exponent: "1e400" gives 1 + 400 > 0, an error; "1e-400" gives 1 -
      // 400, a signed zero. int_digits is 0 when the integer part is a lone 0.
      const long long magnitude =
          (int_digits > 0 ? static_cast<long long>(int_digits) : -static_cast<long long>(frac_zeros)) + exp;
      if (magnitude > 0) return fail_here("number out of range");
      d = positive ? 0.0 : -0.0;
    }
    out = Value(d);
    return true;
  }

  // One value at the current position (whitespace first).
  bool value(Value& out, bool keep_dups) {
    // keep_dups travels down to every nested object and is handed to make_object.
    skip_ws();
    if (r.pos_ >= n) return fail_peek("EOF while parsing a value");
    const char c = s[r.pos_];
    switch (c) {
      case 'n':
        ++r.pos_;
        if (!ident("ull")) return false;
        out = Value();
        return true;
      case 't':
        ++r.pos_;
        if (!ident("rue")) return false;
        out = Value(true);
        return true;
      case 'f':
        ++r.pos_;
        if (!ident("alse")) return false;
        out = Value(false);
        return true;
      case '-': {
        // start keeps the '-' so from_chars sees the sign.
        const std::size_t start = r.pos_++;
        return number(false, start, out);
      }
      case '"': {
        ++r.pos_;
        std::string_view sv;
        if (!string(sv)) return false;
        out = detail::make_string(sv);
        return true;
      }
      case '[': return array(out, keep_dups);
      case '{': return object(out, keep_dups);
      default:
        if (is_digit(c)) return number(true, r.pos_, out);
        return fail_peek("expected value");
    }
  }

  bool array(Value& out, bool keep_dups) {
    if (!enter()) return false;
    ++r.pos_;
    // This array's children sit on stack_ from base up; nested containers push above them and cut
    // the stack back to their own base, so at the close exactly this array's elements remain.
    const std::size_t base = r.stack_.size();
    bool first = true;
    for (;;) {
      const int st = element_start(first);
      if (st < 0) return false;
      if (st == 0) break;
      first = false;
      // Parsed into a local: nested values grow the stack under us.
      Value item;
      if (!value(item, keep_dups)) return false;
      r.stack_.push_back(std::move(item));
    }
    // element_start stopped at ']' without taking it.
    ++r.pos_;
    leave();
    out = detail::make_array(r.stack_.data() + base, r.stack_.size() - base);
    r.stack_.resize(base);
    return true;
  }

  bool key(std::string_view& k) {
    // r.pos_ is at the opening quote.
    ++r.pos_;
    return string(k);
  }

  bool colon() {
    skip_ws();
    if (r.pos_ >= n) return fail_peek("EOF while parsing an object");
    if (s[r.pos_] != ':') return fail_peek("expected `:`");
    ++r.pos_;
    return true;
  }

  // Before a key: 1 a key follows (at its quote), 0 at '}', -1 on error.
  int member_start(bool first) {
    skip_ws();
    if (r.pos_ >= n) { fail_peek("EOF while parsing an object"); return -1; }
    char c = s[r.pos_];
    if (c == '}') return 0;
    if (!first) {
      if (c != ',') { fail_peek("expected `,` or `}`"); return -1; }
      ++r.pos_;
      skip_ws();
      if (r.pos_ >= n) { fail_peek("EOF while parsing a value"); return -1; }
      c = s[r.pos_];
      if (c == '}') { fail_peek("trailing comma"); return -1; }
    }
    if (c != '"') { fail_peek("key must be a string"); return -1; }
    return 1;
  }

  // Before an element: 1 an element follows, 0 at ']', -1 on error.
  int element_start(bool first) {
    skip_ws();
    if (r.pos_ >= n) { fail_peek("EOF while parsing a list"); return -1; }
    const char c = s[r.pos_];
    if (c == ']') return 0;
    if (!first) {
      if (c != ',') { fail_peek("expected `,` or `]`"); return -1; }
      ++r.pos_;
      skip_ws();
      if (r.pos_ >= n) { fail_peek("EOF while parsing a value"); return -1; }
      if (s[r.pos_] == ']') { fail_peek("trailing comma"); return -1; }
    }
    return 1;
  }

  bool object(Value& out, bool keep_dups) {
    if (!enter()) return false;
    ++r.pos_;
    const std::size_t base = r.stack_.size();
    bool first = true;
    for (;;) {
      const int st = member_start(first);
      if (st < 0) return false;
      if (st == 0) break;
      first = false;
      std::string_view k;
      if (!key(k)) return false;
      // The key becomes a Value before the value is read, since reading the value may reuse the
      // scratch_ an escaped key views. Keys and values alternate on the stack, so the member count
      // is half the slice.
      r.stack_.push_back(detail::make_string(k));
      if (!colon()) return false;
      Value item;
      if (!value(item, keep_dups)) return false;
      r.stack_.push_back(std::move(item));
    }
    ++r.pos_;
    leave();
    out = detail::make_object(r.stack_.data() + base, (r.stack_.size() - base) / 2, keep_dups);
    r.stack_.resize(base);
    return true;
  }

  // The invalid-type message for the value that starts here, worded and
  // positioned as a typed reader reports it.
  std::string invalid_type_here(std::string_view expected) {
    // Containers are described without being read and located at their opening bracket; a scalar
    // is read in full and the message placed after it, and if it does not read, its own fault is
    // returned instead.
    skip_ws();
    if (r.pos_ >= n) {
      fail_peek("EOF while parsing a value");
      return std::move(r.error_);
    }
    const char c = s[r.pos_];
    Value found;
    if (c == '[') {
      return r.locate(invalid_type_described(describe_container(Kind::Array), expected));
    }
    if (c == '{') {
      return r.locate(invalid_type_described(describe_container(Kind::Object), expected));
    }
    if (c == 'n' || c == 't' || c == 'f' || c == '-' || c == '"' || is_digit(c)) {
      if (!value(found, false)) return std::move(r.error_);
      return r.locate(invalid_type(found, expected));
    }
    fail_peek("expected value");
    return std::move(r.error_);
  }
};

TextReader::TextReader(std::string_view text) : text_(text) {}

// Skips whitespace and shows the next byte without taking it; nullopt at the end.
std::optional<char> TextReader::peek() {
  Impl(*this).skip_ws();
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

Result<Value, std::string> TextReader::read_value(bool keep_duplicates) {
  Value v;
  if (!Impl(*this).value(v, keep_duplicates)) return err(std::move(error_));
  return v;
}

// Only whitespace may follow the last value.
Result<Unit, std::string> TextReader::finish() {
  Impl im(*this);
  im.skip_ws();
  if (pos_ < text_.size()) {
    im.fail_peek("trailing characters");
    return err(std::move(error_));
  }
  return Unit{};
}

// enter runs before the '{' is taken, so a depth fault is placed as when value reads a nested
// object; the matching leave is in end_object.
Result<Unit, std::string> TextReader::begin_object() {
  Impl im(*this);
  im.skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '{') return err(im.invalid_type_here("a map"));
  if (!im.enter()) return err(std::move(error_));
  ++pos_;
  first_ = true;
  return Unit{};
}

// Returns false at '}' without taking it, so end_object must still be called. The colon is left
// for colon or value_as_value.
Result<bool, std::string> TextReader::next_key(std::string_view& key) {
  Impl im(*this);
  const int st = im.member_start(first_);
  if (st < 0) return err(std::move(error_));
  if (st == 0) return false;
  first_ = false;
  if (!im.key(key)) return err(std::move(error_));
  return true;
}

Result<Value, std::string> TextReader::value_as_value(bool keep_duplicates) {
  Impl im(*this);
  if (!im.colon()) return err(std::move(error_));
  Value v;
  if (!im.value(v, keep_duplicates)) return err(std::move(error_));
  return v;
}

Result<Unit, std::string> TextReader::colon() {
  if (!Impl(*this).colon()) return err(std::move(error_));
  return Unit{};
}

Result<Unit, std::string> TextReader::end_object() {
  Impl im(*this);
  im.skip_ws();
  if (pos_ >= text_.size()) {
    im.fail_peek("EOF while parsing an object");
    return err(std::move(error_));
  }
  if (text_[pos_] != '}') {
    // A caller that stops before the members end meets ',' here and reports a trailing comma.
    im.fail_peek(text_[pos_] == ',' ? "trailing comma" : "trailing characters");
    return err(std::move(error_));
  }
  ++pos_;
  im.leave();
  first_ = false;
  return Unit{};
}

Result<Unit, std::string> TextReader::begin_array() {
  Impl im(*this);
  im.skip_ws();
  if (pos_ >= text_.size() || text_[pos_] != '[') return err(im.invalid_type_here("a sequence"));
  if (!im.enter()) return err(std::move(error_));
  ++pos_;
  first_ = true;
  return Unit{};
}

// first_ turns false even at ']', which stays for end_array to take.
Result<bool, std::string> TextReader::next_element() {
  Impl im(*this);
  const int st = im.element_start(first_);
  if (st < 0) return err(std::move(error_));
  first_ = false;
  return st == 1;
}

Result<Unit, std::string> TextReader::end_array() {
  Impl im(*this);
  im.skip_ws();
  if (pos_ >= text_.size()) {
    im.fail_peek("EOF while parsing a list");
    return err(std::move(error_));
  }
  if (text_[pos_] != ']') {
    // After a comma the fault is placed past it and its whitespace: a ']' there is a trailing
    // comma, anything else trailing characters.
    if (text_[pos_] == ',') {
      ++pos_;
      im.skip_ws();
      im.fail_peek(pos_ < text_.size() && text_[pos_] == ']' ? "trailing comma" : "trailing characters");
    } else {
      im.fail_peek("trailing characters");
    }
    return err(std::move(error_));
  }
  ++pos_;
  im.leave();
  first_ = false;
  return Unit{};
}

// The view is valid until the next string is read, as with string.
Result<std::string_view, std::string> TextReader::read_string(std::string_view expected) {
  Impl im(*this);
  im.skip_ws();
  if (pos_ >= text_.size()) {
    im.fail_peek("EOF while parsing a value");
    return err(std::move(error_));
  }
  if (text_[pos_] != '"') return err(im.invalid_type_here(expected));
  ++pos_;
  std::string_view sv;
  if (!im.string(sv)) return err(std::move(error_));
  return sv;
}

std::string TextReader::invalid_type_here(std::string_view expected) {
  return Impl(*this).invalid_type_here(expected);
}

std::string TextReader::locate(std::string_view message) const {
  std::string s(message);
  s += position_suffix(text_, pos_);
  return s;
}

std::string TextReader::locate_eof_value() const {
  return locate_at("EOF while parsing a value", std::min(pos_ + 1, text_.size()));
}

std::string TextReader::locate_at(std::string_view message, std::size_t offset) const {
  std::string s(message);
  s += position_suffix(text_, offset);
  return s;
}

// Steps over a following ']' or over ',' and its whitespace before locating, so the message points
// past the element's end.
std::string TextReader::locate_after_element(std::string_view message) {
  Impl im(*this);
  im.skip_ws();
  if (pos_ < text_.size()) {
    if (text_[pos_] == ']') {
      ++pos_;
    } else if (text_[pos_] == ',') {
      ++pos_;
      im.skip_ws();
    }
  }
  return locate(message);
}

// Reads one value with duplicate keys not kept, then rejects anything but whitespace after it.
Result<Value, std::string> parse(std::string_view text) {
  TextReader r(text);
  FW_TRY(Value v, r.read_value(false));
  FW_PROPAGATE(r.finish());
  return v;
}

}  // namespace fw::json
