// Progress of long file work: the callback that file layers call, and its screen side.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Called now and then by long file work (scans, copies, rebuilds, dumps) with the offset reached
// so far; returns true when the work must stop. An empty one is not called. File layers know only
// this type, never the screen. The work calls it at most once per block (64 KiB or more), so the
// indirect call costs nothing next to the reads.
using ProgressFn = std::function<bool(std::int64_t offset)>;

// The screen side of long work. Given to a file layer through progress_callback, it shows the
// record reached in "@Record:" at most about 30 times a second and looks at the keyboard every few
// milliseconds; a key stops the work and is consumed.
struct Progress {
    using Clock = std::chrono::steady_clock;
    int recordSize = 256;       // turns offsets into record numbers
    Clock::time_point lastPoll; // when the keyboard was last looked at
    Clock::time_point lastDraw; // when "@Record:" (or a match) was last drawn
    bool aborted = false;       // a key stopped the work
};

// A Progress for work that starts now, counting in the editor's record size.
Progress progress_start();
// The callback that reports to p, which must outlive the work. It says stop once a key was pressed.
ProgressFn progress_callback(Progress &p);
// True when a redraw is due (at most about 30 a second); the draw clock then starts again.
bool progress_draw_due(Progress &p);
// After the work: shows its one message on the message line, failure when the work failed (it
// stands before a stop), else abortMessage when a key stopped it; then redraws the status fields,
// so that "@Record:" shows the current record again. Returns whether a key stopped the work.
bool progress_finish(Progress &p, const char *abortMessage, const std::string &failure = {});
