// Python class Editor: a stateful editor holding a document and its schema; only JSON text crosses the boundary.
#pragma once

#include "py/layer.h"

#include "bound/editor.h"

namespace fw::py {

struct PyEditor {
  static constexpr const char* kName = "folioweave_rs.Editor";
  static void define(ClassDef<PyEditor>& c);

  bound::Editor inner;
  // Length and width (utf8::kWidth*) of the last document text doc_json
  // wrote, in each form: room reserved and the str's kind guessed next time.
  mutable size_t last_json_size[2] = {0, 0};
  mutable unsigned last_json_width[2] = {0, 0};
};

}  // namespace fw::py
