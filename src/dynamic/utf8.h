// Small UTF-8 helpers: decoding, encoding and the escapes of debug forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fw::dyn::utf8 {

// Decodes the code point at byte `i` of `s` (i < s.size()) and stores its
// byte length in `len`. Malformed input decodes as U+FFFD, one byte long, so
// scanning always makes progress.
inline char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { len = 1; return b0; }
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) { n = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { n = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { n = 4; cp = b0 & 0x07; min = 0x10000; }
  else { len = 1; return 0xFFFD; }
  if (i + n > s.size()) { len = 1; return 0xFFFD; }
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) { len = 1; return 0xFFFD; }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Surrogate code points (as produced for lone surrogates) are passed through
  // so that they can be reported; overlong and out-of-range forms are not.
  if (cp < min || cp > 0x10FFFF) { len = 1; return 0xFFFD; }
  len = n;
  return cp;
}

inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Appends `c` escaped the way debug forms show characters and strings:
// quotes (the one delimiting the form) and backslashes escaped, control
// characters as \t \r \n \0 or \u{..}.
inline void append_debug_escaped(std::string& out, char32_t c, char quote) {
  static const char* hex = "0123456789abcdef";
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\0': out += "\\0"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\u{";
    if (c >= 0x10) out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0xF]);
    out.push_back('}');
    return;
  }
  append(out, c);
}

// Appends `s` in double quotes, each character escaped as above; malformed
// bytes show as U+FFFD.
inline void append_debug_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) append_debug_escaped(out, decode(s, i, len), '"');
  out.push_back('"');
}

}  // namespace fw::dyn::utf8
