// Python class ContentMatch: a state of a content-expression automaton.
#pragma once

#include "py/layer.h"

#include "binding/schema.h"

namespace fw::py {

struct PyContentMatch {
  static constexpr const char* kName = "builtins.ContentMatch";
  static void define(ClassDef<PyContentMatch>& c);

  binding::BContentMatch inner;
};

}  // namespace fw::py
