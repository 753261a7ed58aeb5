#include "model/name.h"

#include "util/immortal.h"

namespace fw::model {

Name::Name(std::string s) : rep_(new detail::NameRep{{1}, std::move(s)}) {}

const std::string& Name::empty_string() noexcept {
  static const std::string kEmpty;
  return kEmpty;
}

const Name& Name::text() noexcept {
  static constinit util::Immortal<detail::NameRep> rep{detail::NameRep{{1}, std::string("text")}};
  static constinit const util::Immortal<Name> text{Name(&rep.value)};
  return text.value;
}

}  // namespace fw::model
