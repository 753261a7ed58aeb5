/*
 * Builds a Name's string with one reference, and supplies the empty string.
 */
#include "model/name.h"

namespace fw::model {

Name::Name(std::string s) : rep_(new detail::NameRep{{1}, std::move(s)}) {}

const std::string& Name::empty_string() noexcept {
  static const std::string kEmpty;
  return kEmpty;
}

}  // namespace fw::model
