#include "py_editor.h"

namespace fw::py {

void Editor::define([[maybe_unused]] ClassDef<Editor>& c) {
}

}  // namespace fw::py
