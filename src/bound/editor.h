// The editor as the Python Editor class holds it: one document under one
// schema, steps in and the document out as JSON text. It installs its
// schema's type context around its own work, so it is its own bound face.
#pragma once

#include "editor/editor.h"

namespace fw::bound {

using Editor = editor::Editor;

}  // namespace fw::bound
