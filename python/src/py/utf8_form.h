// The UTF-8 form of a str's characters, for a call that reads the str as
// UTF-8 text.
#pragma once

#include <cstddef>

namespace fw::py {

// The bytes `out` must have for n characters of `kind` bytes each: the
// longest UTF-8 form they can have (two bytes for a character below U+0100,
// three below U+10000, else four), and room for the encoder's wide stores
// past the last.
inline std::size_t utf8_form_room(int kind, std::size_t n) {
  return (kind == 1 ? 2 : kind == 2 ? 3 : 4) * n + 64;
}

// Writes the UTF-8 form of n characters of `kind` bytes each (1, 2 or 4, as
// a str stores them) to `out` (utf8_form_room bytes) and returns its end;
// nullptr at a surrogate, which has no UTF-8 form.
char* utf8_form(int kind, const void* data, std::size_t n, char* out);

}  // namespace fw::py
