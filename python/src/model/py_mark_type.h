// Python class MarkType: one mark type of a schema.
#pragma once

#include "py/layer.h"

#include "binding/schema.h"

namespace fw::py {

struct PyMarkType {
  static constexpr const char* kName = "builtins.MarkType";
  static void define(ClassDef<PyMarkType>& c);

  binding::BMarkType inner;
};

}  // namespace fw::py
