/*
 * Class definition for ResolvedPos; define adds no members to it.
 */
#include "model/py_resolved_pos.h"

namespace fw::py {

void PyResolvedPos::define([[maybe_unused]] ClassDef<PyResolvedPos>& c) {
}

}  // namespace fw::py
