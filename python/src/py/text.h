// Whole documents crossing the boundary as text.
#pragma once

#include "py/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "json/out.h"
#include "util/utf8.h"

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

// A str being written in place: the str's own buffer is the sink, grown as
// the writer asks and cut to length at the end. Units of type C are the
// str's kind: char (ASCII, written as UTF-8 bytes), uint8_t (Latin-1),
// uint16_t, uint32_t.
template <class C>
class StrSink final : public json::Sink<C> {
 public:
  explicit StrSink(size_t units);
  void grow(size_t used, size_t want) override;
  // The str, cut to its first `units` units.
  Ref finish(size_t units);

 private:
  Ref str_;
};

// A str holding what write(json::Out<C>&) writes, written straight into its
// buffer. The kind is chosen from `width` (the widest text's, known before
// anything is written); when the writer meets a wider character (a name or
// an attribute) or none as wide, the str is written again in the kind the
// text needs, so the str is always of the narrowest kind that holds it, as
// the interpreter's own strs are. `size` is a guess of the units written
// (0: none) and becomes the number written.
//
// The guess is taken as it is: a str as large as the one a caller dropped
// since reuses its memory, where asking for more than was freed would get
// fresh pages (above a size, the allocator maps large blocks anew).
template <class Write>
Ref write_str(unsigned width, size_t& size, Write&& write) {
  auto attempt = [&]<class C>(unsigned& widest) {
    StrSink<C> sink(size > 0 ? size : 4096);
    json::Out<C> out(sink);
    write(out);
    widest = out.widest();
    size = out.pos();
    return sink.finish(size);
  };
  for (int tries = 0;; ++tries) {
    unsigned widest = 0;
    Ref s;
    if (tries == 2) width = utf8::kWidthAstral;  // never twice: see below
    switch (width) {
      case utf8::kWidthAscii: s = attempt.template operator()<char>(widest); break;
      case utf8::kWidthLatin1: s = attempt.template operator()<uint8_t>(widest); break;
      case utf8::kWidthBmp: s = attempt.template operator()<uint16_t>(widest); break;
      default: s = attempt.template operator()<uint32_t>(widest); break;
    }
    if (widest == width) return s;
    if (tries == 2) {
      // The widths disagreed twice: take the widest form as it came out and
      // let the interpreter find its kind.
      return check(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, PyUnicode_DATA(s.get()), PyUnicode_GET_LENGTH(s.get())));
    }
    width = widest;
  }
}

}  // namespace fw::py
