// The core's per-thread state (model/threads.h): the boundary prepares a
// thread before the core works on it, where a failure becomes MemoryError.
#pragma once

#include "model/threads.h"

namespace fw::bound {

using model::prepare_thread;
using model::thread_prepared;

}  // namespace fw::bound
