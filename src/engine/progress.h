// The callback through which long file work (scans, copies, rebuilds, dumps) reports how far it
// has come, and is told to stop.
#pragma once

#include <cstdint>
#include <functional>

// Called now and then by long file work with the offset reached so far; returns true when the
// work must stop. An empty one is not called. The file logic knows only this type, never the
// screen. The work calls it at most once per block (64 KiB or more), so the indirect call costs
// nothing next to the reads.
using ProgressFn = std::function<bool(std::int64_t offset)>;
