// Model internals: the one handle type behind every shared model value
// (Name, MarkSet, Text, Fragment, Node), counted as util/refcount.h counts.
//
// Included by the model's public headers, which hold a Handle as their only
// member; nothing outside src/model names anything in here.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "util/refcount.h"

namespace fw::model::detail {

using util::rc_dec;
using util::rc_inc;

// One counted reference to an immutable block `Rep`, or none (null).
// `Policy` says how a reference is taken and given back:
//   static void retain(const Rep*) noexcept;
//   static void release(const Rep*) noexcept;  // frees the block with the last one
// Copying retains, moving leaves the source null, destroying releases; all
// of it inline, so a value class holding a Handle costs what a raw pointer
// with hand-written copy and move costs.
template <class Rep, class Policy>
class Handle {
 public:
  constexpr Handle() noexcept = default;
  // Takes over a reference the caller owns.
  constexpr explicit Handle(const Rep* adopted) noexcept : p_(adopted) {}
  // A new reference to `r` (not null).
  static Handle share(const Rep* r) noexcept {
    Policy::retain(r);
    return Handle(r);
  }

  Handle(const Handle& o) noexcept : p_(o.p_) {
    if (p_) Policy::retain(p_);
  }
  Handle(Handle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Handle& operator=(const Handle& o) noexcept {
    Handle tmp(o);
    swap(tmp);
    return *this;
  }
  Handle& operator=(Handle&& o) noexcept {
    Handle tmp(std::move(o));
    swap(tmp);
    return *this;
  }
  ~Handle() {
    if (p_) Policy::release(p_);
  }
  void swap(Handle& o) noexcept { std::swap(p_, o.p_); }

  const Rep* get() const noexcept { return p_; }
  const Rep* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to the caller and leaves this handle null.
  const Rep* take() noexcept { return std::exchange(p_, nullptr); }

  // The same block (or both null).
  friend bool operator==(const Handle& a, const Handle& b) noexcept { return a.p_ == b.p_; }

 private:
  const Rep* p_ = nullptr;
};

}  // namespace fw::model::detail
