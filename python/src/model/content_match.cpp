/*
 * Class definition for ContentMatch; define adds no members to it.
 */
#include "model/py_content_match.h"

namespace fw::py {

void PyContentMatch::define([[maybe_unused]] ClassDef<PyContentMatch>& c) {
}

}  // namespace fw::py
