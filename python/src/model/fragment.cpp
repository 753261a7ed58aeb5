/*
 * Class definition for Fragment; define adds no members to it.
 */
#include "model/py_fragment.h"

namespace fw::py {

void PyFragment::define([[maybe_unused]] ClassDef<PyFragment>& c) {
}

}  // namespace fw::py
