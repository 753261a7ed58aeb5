/*
 * Class definition for Node; define only gives instances a per-object __dict__.
 */
#include "model/py_node.h"

namespace fw::py {

void PyNode::define(ClassDef<PyNode>& c) {
  c.with_dict();
}

}  // namespace fw::py
