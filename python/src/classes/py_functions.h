// The module's functions (the structure queries), registered after the classes.
#pragma once

#include "py/layer.h"

namespace fw::py {

// Adds the module functions to `t` in registration order.
void define_module_functions(FunctionTable& t);

}  // namespace fw::py
