// Type names of nodes and marks: immutable, reference-counted strings.
//
// A document repeats a handful of type names thousands of times; nodes and
// marks hold a Name (one pointer) so that all the nodes a reader or a schema
// makes with one name share one string. Nothing is interned process-wide:
// sharing comes from whoever hands the same Name out again (a schema's type
// records, a reader's NameCache), and a Name lives as long as its holders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/detail/name_rep.h"
#include "util/immortal.h"

namespace fw::model {

class Name {
 public:
  Name() noexcept = default;  // ""
  explicit Name(std::string s);
  explicit Name(std::string_view s) : Name(std::string(s)) {}
  explicit Name(const char* s) : Name(std::string_view(s)) {}

  const std::string& str() const noexcept { return rep_ ? rep_->s : empty_string(); }
  std::string_view view() const noexcept { return str(); }
  bool empty() const noexcept { return str().empty(); }
  bool same_object(const Name& o) const noexcept { return rep_ == o.rep_; }
  // What same_object compares, as a key for tables of names.
  const void* identity() const noexcept { return rep_.get(); }

  // "text", the type name of text nodes, shared by every text node made
  // without a name of its own. Made at compile time: node accessors that may
  // not fail hand it out.
  static const Name& text() noexcept;

  friend bool operator==(const Name& a, const Name& b) noexcept { return a.rep_ == b.rep_ || a.str() == b.str(); }
  friend bool operator==(const Name& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  constexpr explicit Name(const detail::NameRep* adopted) noexcept : rep_(adopted) {}
  static const std::string& empty_string() noexcept;
  detail::Handle<detail::NameRep, detail::NameRefs> rep_;
};
static_assert(sizeof(Name) == sizeof(void*));

namespace detail {
inline constinit util::Immortal<NameRep> text_name_rep{NameRep{{1}, std::string("text")}};
}  // namespace detail

// Inline: every text node's name() that has no name of its own comes here.
inline const Name& Name::text() noexcept {
  static constinit const util::Immortal<Name> text{Name(&detail::text_name_rep.value)};
  return text.value;
}

// Hands out one Name per distinct string among those asked for: a reader
// keeps one so that the nodes and marks it makes share their type names.
// It remembers a bounded number of names (documents use a handful) and
// forgets them with the reader.
class NameCache {
 public:
  Name get(std::string_view s) {
    for (const Name& n : names_)
      if (n.view() == s) return n;
    Name made(s);
    if (names_.size() < kMaxNames) names_.push_back(made);
    return made;
  }

 private:
  static constexpr std::size_t kMaxNames = 32;
  std::vector<Name> names_;
};

}  // namespace fw::model
