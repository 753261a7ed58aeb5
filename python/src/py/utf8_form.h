// The UTF-8 form of a str's characters, for a call that reads the str as
// UTF-8 text.
#pragma once

#include <cstddef>

namespace fw::py {

// The bytes `out` must have for n characters: four each, and room for the
// encoder's wide stores past the last.
inline std::size_t utf8_form_room(std::size_t n) { return 4 * n + 64; }

// Writes the UTF-8 form of n characters of `kind` bytes each (1, 2 or 4, as
// a str stores them) to `out` and returns its end; nullptr at a surrogate,
// which has no UTF-8 form.
char* utf8_form(int kind, const void* data, std::size_t n, char* out);

}  // namespace fw::py
