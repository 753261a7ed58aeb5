#include "model/py_schema.h"

namespace fw::py {

void PySchema::define([[maybe_unused]] ClassDef<PySchema>& c) {
}

}  // namespace fw::py
