#include "transform/py_functions.h"

namespace fw::py {

// In registration order: lift_target, can_split, find_wrapping, can_join,
// join_point, insert_point, drop_point, each as
//   t.add<"can_join(doc, pos)", &can_join>();
void define_module_functions([[maybe_unused]] FunctionTable& t) {}

}  // namespace fw::py
