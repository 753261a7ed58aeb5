// Python class ResolvedPos: a position resolved against a document.
#pragma once

#include "py/layer.h"

#include "binding/positions.h"

namespace fw::py {

struct PyResolvedPos {
  static constexpr const char* kName = "builtins.ResolvedPos";
  static void define(ClassDef<PyResolvedPos>& c);
  binding::BResolvedPos inner;
};

}  // namespace fw::py
