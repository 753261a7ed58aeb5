/*
 * Binds the Python class PyMapping; its define body registers no members.
 */
#include "transform/py_mapping.h"

namespace fw::py {

void PyMapping::define([[maybe_unused]] ClassDef<PyMapping>& c) {
}

}  // namespace fw::py
