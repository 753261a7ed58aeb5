/*
 * Binds the Python class PyTransform; its define body registers no members.
 */
#include "transform/py_transform.h"

namespace fw::py {

void PyTransform::define([[maybe_unused]] ClassDef<PyTransform>& c) {
}

}  // namespace fw::py
