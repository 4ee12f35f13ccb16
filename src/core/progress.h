// Progress of long file work: the callback that file layers call, and its screen side.
#pragma once

#include <cstdint>

// Called now and then by long file work (scans, copies, dumps) with the offset reached so far;
// returns true when the work must stop. File layers know only this type, never the screen.
using ProgressFn = bool (*)(void *ctx, std::int64_t offset);
