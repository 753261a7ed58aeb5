/*
 * Binds the Python class PyMapResult; its define body registers no members.
 */
#include "transform/py_map_result.h"

namespace fw::py {

void PyMapResult::define([[maybe_unused]] ClassDef<PyMapResult>& c) {
}

}  // namespace fw::py
