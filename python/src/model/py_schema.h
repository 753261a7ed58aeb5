// Python class Schema: a run-time schema built from a specification.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct PySchema {
  static constexpr const char* kName = "builtins.Schema";
  static void define(ClassDef<PySchema>& c);
};

}  // namespace fw::py
