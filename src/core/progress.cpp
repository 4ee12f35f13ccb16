// Progress of long file work: the callback that file layers call, and its screen side.
#include "core/progress.h"

#include "core/message.h"
#include "core/state.h"
#include "core/status.h"
#include "screen/screen.h"

namespace {

// Often enough that a key stops the work at once and the count moves smoothly, rarely enough that
// the screen never costs more than the work.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);
constexpr auto DRAW_INTERVAL = std::chrono::milliseconds(33);

bool progress_tick(Progress &p, std::int64_t offset) {
    if (p.aborted) return true;
    const Progress::Clock::time_point now = Progress::Clock::now();
    if (now - p.lastPoll >= POLL_INTERVAL) {
        p.lastPoll = now;
        if (screen().key_waiting()) {
            p.aborted = true;
            return true;
        }
    }
    if (now - p.lastDraw >= DRAW_INTERVAL) {
        p.lastDraw = now;
        status_show_record(offset / p.recordSize);
    }
    return false;
}

} // namespace

Progress progress_start() {
    Progress p;
    p.recordSize = editor().recordSize;
    p.lastPoll = p.lastDraw = Progress::Clock::now();
    return p;
}

ProgressFn progress_callback(Progress &p) {
    return [&p](std::int64_t offset) { return progress_tick(p, offset); };
}

bool progress_draw_due(Progress &p) {
    const Progress::Clock::time_point now = Progress::Clock::now();
    if (now - p.lastDraw < DRAW_INTERVAL) return false;
    p.lastDraw = now;
    return true;
}

bool progress_finish(Progress &p, const char *abortMessage, const std::string &failure) {
    if (!failure.empty())
        show_message(failure);
    else if (p.aborted)
        show_message(abortMessage);
    update_status();
    return p.aborted;
}
