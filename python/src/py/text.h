// Whole documents crossing the boundary as text.
#pragma once

#include "py/error.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace fw::py {

// The UTF-8 form of a str for the length of a call. An ASCII str is its own
// UTF-8, and a str that already carries its UTF-8 form (something asked for
// it before) is read from there; any other str is encoded into a buffer of
// this object's, never into the str, where the interpreter would keep a
// second copy of a whole document for as long as the str lives. A str with
// no UTF-8 form (a lone surrogate) raises as the interpreter's encoder does;
// anything but a str raises TypeError as every text argument does.
class Utf8Text {
 public:
  explicit Utf8Text(PyObject* o);
  std::string_view view() const { return view_; }

 private:
  std::string_view view_;
  std::unique_ptr<char[]> own_;
};

}  // namespace fw::py
