/*
 * Class definition for MarkType; define adds no members to it.
 */
#include "model/py_mark_type.h"

namespace fw::py {

void PyMarkType::define([[maybe_unused]] ClassDef<PyMarkType>& c) {
}

}  // namespace fw::py
