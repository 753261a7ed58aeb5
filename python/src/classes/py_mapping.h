// Python class Mapping: a list of step maps, changed in place.
#pragma once

#include "py/layer.h"

#include "bound/transform.h"

namespace fw::py {

struct PyMapping {
  static constexpr const char* kName = "builtins.Mapping";
  static void define(ClassDef<PyMapping>& c);
  bound::Mapping inner;
};

}  // namespace fw::py
