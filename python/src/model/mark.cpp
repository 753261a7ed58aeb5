/*
 * Class definition for Mark; define adds no members to it.
 */
#include "model/py_mark.h"

namespace fw::py {

void PyMark::define([[maybe_unused]] ClassDef<PyMark>& c) {
}

}  // namespace fw::py
