// Progress of long file work as the user sees it: the "@Record:" count and the key that stops it,
// handed to the file logic as its progress callback.
#pragma once

#include "engine/progress.h"

#include <chrono>
#include <cstdint>
#include <string>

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
