// Text as the boundary writes it: the JSON writer and its sink, and the
// character widths a str is made in.
#pragma once

#include "json/out.h"
#include "util/utf8.h"
