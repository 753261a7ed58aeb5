/*
 * Binds the Python class PyStep; its define body registers no members.
 */
#include "transform/py_step.h"

namespace fw::py {

void PyStep::define([[maybe_unused]] ClassDef<PyStep>& c) {
}

}  // namespace fw::py
