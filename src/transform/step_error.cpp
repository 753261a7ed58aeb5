/*
 * Turns step errors into text. message() gives each StepError kind a fixed string and ignores any
 * payload. debug() gives the kind's name and, for the five kinds with a payload, that payload's
 * debug form in parentheses. debug_quoted builds the escaped, quoted form used for the attribute
 * message.
 */
#include "transform/step_error.h"

#include "util/utf8.h"

namespace fw::transform {

std::string SliceError::debug() const {
  // Only a Resolve payload has a debug form; any other kind prints as Unknown.
  if (kind == Kind::Resolve) return "Resolve(" + resolve.debug() + ")";
  return "Unknown";
}

std::string_view StepError::message() const {
  switch (kind_) {
    case Kind::WouldOverwrite: return "Structure replace would overwrite content";
    case Kind::GapWouldOverwrite: return "Structure gap-replace would overwrite content";
    case Kind::GapNotFlat: return "Gap is not a flat range";
    case Kind::GapNotFit: return "Content does not fit in gap";
    case Kind::Resolve: return "Invalid indices";
    case Kind::Replace: return "Invalid resolve";
    case Kind::Slice: return "Invalid slice";
    case Kind::Insert: return "Insert error";
    case Kind::NoNodeAtPosition: return "No node at the step's position";
    case Kind::InvalidAttr: return "Invalid attribute value";
  }
  // Every enumerator returns above, so this is reached only when kind_ holds a value outside Kind.
  return "";
}

std::string StepError::debug() const {
  switch (kind_) {
    case Kind::WouldOverwrite: return "WouldOverwrite";
    case Kind::GapWouldOverwrite: return "GapWouldOverwrite";
    case Kind::GapNotFlat: return "GapNotFlat";
    case Kind::GapNotFit: return "GapNotFit";
    // Only the payload of the current kind is read; the other payload members stay default-built
    // and are never shown.
    case Kind::Resolve: return "Resolve(" + resolve_.debug() + ")";
    case Kind::Replace: return "Replace(" + replace_.debug() + ")";
    case Kind::Slice: return "Slice(" + slice_.debug() + ")";
    case Kind::Insert: return "Insert(" + insert_.debug() + ")";
    case Kind::NoNodeAtPosition: return "NoNodeAtPosition";
    // The message is escaped and quoted, so a message a"b prints as InvalidAttr("a\"b").
    case Kind::InvalidAttr: return "InvalidAttr(" + debug_quoted(attr_message_) + ")";
  }
  return "";
}

std::string debug_quoted(std::string_view s) {
  std::string out;
  // Two extra bytes for the quotes; escapes can still grow the string past this.
  out.reserve(s.size() + 2);
  utf8::append_debug_quoted(out, s);
  return out;
}

}  // namespace fw::transform
