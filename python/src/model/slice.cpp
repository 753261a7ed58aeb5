/*
 * Class definition for Slice; define adds no members to it.
 */
#include "model/py_slice.h"

namespace fw::py {

void PySlice::define([[maybe_unused]] ClassDef<PySlice>& c) {
}

}  // namespace fw::py
