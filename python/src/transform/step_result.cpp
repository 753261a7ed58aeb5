/*
 * Binds the Python class PyStepResult; its define body registers no members.
 */
#include "transform/py_step_result.h"

namespace fw::py {

void PyStepResult::define([[maybe_unused]] ClassDef<PyStepResult>& c) {
}

}  // namespace fw::py
