// Python class ContentMatch: a state of a content-expression automaton.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PyContentMatch {
  static constexpr const char* kName = "builtins.ContentMatch";
  static void define(ClassDef<PyContentMatch>& c);
};

}  // namespace fw::py
