// Python class MapResult: a mapped position with its deletion flags.
#pragma once

#include "py/layer.h"

#include "bound/transform.h"

namespace fw::py {

struct PyMapResult {
  static constexpr const char* kName = "builtins.MapResult";
  static void define(ClassDef<PyMapResult>& c);
  bound::MapResult inner;
};

}  // namespace fw::py
