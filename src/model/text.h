// Text payloads of text nodes: UTF-8 with a cached UTF-16 length and width.
// All text positions count UTF-16 code units, so the length is counted once,
// when the text is made, and carried along from then on; a long text that is
// not ASCII also keeps UTF-16 counts per chunk of bytes, so that finding a
// position costs one chunk's scan, not the whole text's.
//
// A Text is a handle on an immutable, reference-counted block. The block has
// the layout of a text node (detail/text_rep.h): a text node keeps its bytes
// inline, in its own allocation, and the Text a node hands out shares that
// allocation. The empty text holds no block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/detail/rep_head.h"
#include "util/result.h"

namespace fw::model {

// A split point that would fall between the two halves of a surrogate pair.
struct SplitError {
  static constexpr const char* kMessage = "Can't split in the middle of a character";
  std::string message() const { return kMessage; }
  std::string debug() const { return "SplitError"; }
  friend bool operator==(const SplitError&, const SplitError&) { return true; }
};

struct Utf16Split {
  std::string_view head;
  std::string_view tail;
};

// Splits after n UTF-16 code units; an n at or past the end gives
// (whole, empty). Views point into `s`.
Result<Utf16Split, SplitError> split_at_utf16(std::string_view s, uint64_t n);

class Text;

// The units [from, to) of a text (to beyond its end: up to its end).
struct TextPiece {
  const Text* text;
  uint64_t from;
  uint64_t to;
};

class Text {
 public:

  Text() noexcept = default;  // the empty text
  // Counts the UTF-16 length of `s`.
  static Text from(std::string_view s);
  // Trusts the length and the width (utf8::kWidth*) the caller knows.
  static Text from_shaped(std::string_view s, uint64_t utf16_len, unsigned width);
  // a followed by b; lengths are added, not recounted.
  static Text join(const Text& a, const Text& b);
  // The pieces one after the other, copied once; a single piece that is a
  // whole text is that text. Fails when a piece's edge falls inside a
  // surrogate pair.
  static Result<Text, SplitError> concat(std::span<const TextPiece> pieces);

  // A copy of the bytes.
  std::string str() const { return std::string(view()); }
  std::string_view view() const noexcept;
  uint64_t utf16_len() const noexcept;
  uint64_t byte_len() const noexcept;
  bool empty() const noexcept { return byte_len() == 0; }
  // Every character is one byte and one code unit: splits are O(1).
  bool is_ascii() const noexcept { return utf16_len() == byte_len(); }
  // The class of the widest character (utf8::kWidth*: ASCII, Latin-1, BMP,
  // beyond), known from when the text was made.
  unsigned width() const noexcept;

  // The text between UTF-16 offsets from and min(to, length); empty when
  // from is not below that end.
  Result<Text, SplitError> slice(uint64_t from, uint64_t to) const;

  friend bool operator==(const Text& a, const Text& b) noexcept {
    return a.rep_ == b.rep_ || (a.utf16_len() == b.utf16_len() && a.view() == b.view());
  }

 private:
  friend class Node;
  friend struct TextAccess;
  static constexpr std::size_t kFewPieces = 4;
  explicit Text(const detail::RepHead* adopted) noexcept : rep_(adopted) {}
  detail::RepHandle rep_;
};
static_assert(sizeof(Text) == sizeof(void*));

}  // namespace fw::model

#include "model/detail/text_rep.h"  // the block layout, for the accessors below

namespace fw::model {

inline std::string_view Text::view() const noexcept {
  if (!rep_) return {};
  return {detail::text_data(rep_.get()), static_cast<std::size_t>(detail::text_bytes(rep_.get()))};
}
inline uint64_t Text::utf16_len() const noexcept { return rep_ ? detail::text_units(rep_.get()) : 0; }
inline uint64_t Text::byte_len() const noexcept { return rep_ ? detail::text_bytes(rep_.get()) : 0; }
inline unsigned Text::width() const noexcept { return rep_ ? detail::text_width(rep_.get()) : 0; }

}  // namespace fw::model
