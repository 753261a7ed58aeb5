/*
 * Class definition for NodeType; define adds no members to it.
 */
#include "model/py_node_type.h"

namespace fw::py {

void PyNodeType::define([[maybe_unused]] ClassDef<PyNodeType>& c) {
}

}  // namespace fw::py
