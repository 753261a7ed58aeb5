// The error values of the bound API: Result<T, E> of the core. The Python
// layer raises the error of a failed call as an exception.
#pragma once

#include "util/result.h"
