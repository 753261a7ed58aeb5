// Python class Editor: a stateful editor holding a document and its schema; only JSON text crosses the boundary.
#pragma once

#include "py/layer.h"

#include "bound/editor.h"

namespace fw::py {

struct Editor {
  static constexpr const char* kName = "folioweave_rs.Editor";
  static void define(ClassDef<Editor>& c);

  bound::Editor inner;
  // Length of the last document text doc_json wrote: room reserved up front
  // next time, since a large buffer is not kept between calls.
  mutable size_t last_json_size = 0;
};

}  // namespace fw::py
