// A process-wide value made at compile time and never destroyed.
//
// Declared constinit, it costs no allocation and cannot fail, so code that
// may not fail (a noexcept accessor) can hand it out; it is never destroyed,
// so references to it stay good while the process ends. A counted block
// held this way is never freed: the holder's own reference is never given
// back.
#pragma once

namespace fw::util {

template <class T>
union Immortal {
  T value;
  ~Immortal() {}
};

}  // namespace fw::util
