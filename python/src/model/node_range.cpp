/*
 * Class definition for NodeRange; define adds no members to it.
 */
#include "model/py_node_range.h"

namespace fw::py {

void PyNodeRange::define([[maybe_unused]] ClassDef<PyNodeRange>& c) {
}

}  // namespace fw::py
