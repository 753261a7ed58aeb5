// Python class Editor: a stateful editor holding a document and its schema; only JSON text crosses the boundary.
#pragma once

#include "py/layer.h"

namespace fw::py {

struct Editor {
  static constexpr const char* kName = "folioweave_rs.Editor";
  static void define(ClassDef<Editor>& c);
};

}  // namespace fw::py
