/*
 * Binds the Python class PyStepMap; its define body registers no members.
 */
#include "transform/py_step_map.h"

namespace fw::py {

void PyStepMap::define([[maybe_unused]] ClassDef<PyStepMap>& c) {
}

}  // namespace fw::py
