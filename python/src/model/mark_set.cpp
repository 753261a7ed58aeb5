/*
 * Class definition for MarkSet; define adds no members to it.
 */
#include "model/py_mark_set.h"

namespace fw::py {

void PyMarkSet::define([[maybe_unused]] ClassDef<PyMarkSet>& c) {
}

}  // namespace fw::py
