// Documents and steps crossing the boundary as text.
#pragma once

#include "bound/text.h"
#include "py/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace fw::py {

// The UTF-8 form of a str for the length of a call. An ASCII str is its own
// UTF-8, and a str that already carries its UTF-8 form (something asked for
// it before) is read from there; any other str is encoded into a buffer of
// this object's, never into the str, where the interpreter would keep a
// second copy of a whole document or batch of steps for as long as the str
// lives. A str with no UTF-8 form (a lone surrogate) raises as the
// interpreter's encoder does; anything but a str raises TypeError as every
// text argument does.
class Utf8Text {
 public:
  explicit Utf8Text(PyObject* o);
  std::string_view view() const { return view_; }

 private:
  std::string_view view_;
  std::unique_ptr<char[]> own_;
};

// An ASCII str written in place: its buffer is the sink, grown as the writer
// asks and cut to length at the end.
class AsciiStrSink final : public json::Sink {
 public:
  explicit AsciiStrSink(size_t chars);
  size_t make_room(size_t used, size_t want) override;
  // The str, cut to its first `chars` characters.
  Ref finish(size_t chars);

 private:
  Ref str_;
};

// A str of wider characters (units of type C: uint8_t for Latin-1, uint16_t,
// uint32_t) from UTF-8 that the writer puts in a small buffer: each time the
// buffer fills, its whole characters are decoded into the str in one pass,
// while they are still in the cache. The str grows as needed and is cut to
// length at the end; the width of the widest character met is recorded.
template <class C>
class WideStrSink final : public json::Sink {
 public:
  explicit WideStrSink(size_t chars);
  size_t make_room(size_t used, size_t want) override;
  // Decodes the rest (`used` bytes) and gives the str.
  Ref finish(size_t used);
  size_t chars() const { return written_; }
  unsigned widest() const { return widest_; }

 private:
  void decode(size_t bytes);
  static constexpr size_t kBuffer = size_t(32) << 10;
  // Readable bytes past the end of what is decoded (block loads).
  static constexpr size_t kSlack = 16;
  std::unique_ptr<char[]> buf_;
  Ref str_;
  size_t str_capacity_;
  size_t written_ = 0;
  unsigned widest_ = 0;
};

// A str holding the UTF-8 text that write(json::Out&) writes, made with no
// second copy: written straight into an ASCII str, or decoded into a wider
// one a buffer at a time. The kind is chosen from `width`, a guess made
// before anything is written; when the text turns out wider (a name or an
// attribute) or not as wide, it is written again in the kind it needs, so
// the str is always of the narrowest kind that holds it, as the
// interpreter's own strs are. `width` becomes the width of the text
// written, and `size`, a guess of the characters written (0: none), the
// number written: a caller that keeps both guesses right the next time.
//
// The guess is taken as it is: a str as large as the one a caller dropped
// since reuses its memory, where asking for more than was freed would get
// fresh pages (above a size, the allocator maps large blocks anew).
template <class Write>
Ref write_str(unsigned& width, size_t& size, Write&& write) {
  const size_t hint = size > 0 ? size : 4096;
  auto wide = [&]<class C>(unsigned& widest) {
    WideStrSink<C> sink(hint);
    json::Out out(sink);
    write(out);
    Ref s = sink.finish(out.pos());
    widest = sink.widest();
    size = sink.chars();
    return s;
  };
  for (int tries = 0;; ++tries) {
    unsigned widest = 0;
    Ref s;
    if (tries == 2) width = utf8::kWidthAstral;  // never twice: see below
    switch (width) {
      case utf8::kWidthAscii: {
        AsciiStrSink sink(hint);
        json::Out out(sink);
        write(out);
        widest = out.widest();
        size = out.pos();
        s = sink.finish(size);
        break;
      }
      case utf8::kWidthLatin1: s = wide.template operator()<uint8_t>(widest); break;
      case utf8::kWidthBmp: s = wide.template operator()<uint16_t>(widest); break;
      default: s = wide.template operator()<uint32_t>(widest); break;
    }
    if (widest == width) return s;
    if (tries == 2) {
      // The widths disagreed twice: take the widest form as it came out and
      // let the interpreter find its kind.
      width = widest;
      return check(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, PyUnicode_DATA(s.get()), PyUnicode_GET_LENGTH(s.get())));
    }
    width = widest;
  }
}

}  // namespace fw::py
