// Screen tests of the terminal as it is: windows made smaller than the screen and larger again,
// resizes in the middle of every kind of wait, 24 lines and 25, and Ctrl-L.
#include "tavek.h"

#include <string>
#include <vector>

using namespace tavek_test;
using screen::Terminal;

namespace {

// The one line a terminal smaller than 80 x 24 shows, cut to its width, with every other row blank.
::testing::AssertionResult shows_only_the_notice(Terminal &term) {
    const std::string notice = "The screen must be at least 80 x 24; it is " +
                               std::to_string(term.cols()) + " x " + std::to_string(term.rows());
    std::vector<std::string> rows(static_cast<std::size_t>(term.rows()));
    rows[0] = notice.substr(0, static_cast<std::size_t>(term.cols()));
    return screen::shows_rows(term, 0, rows);
}

// Waits until the screen reads exactly as it did, the cursor where it was.
::testing::AssertionResult shows_again(Terminal &term, const std::string &before, screen::Pos at) {
    if (term.wait_until([&] {
            return term.snapshot() == before && term.cursor().row == at.row &&
                   term.cursor().col == at.col;
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "before:\n"
           << before << "cursor " << at.row << ", " << at.col << "\nnow:\n"
           << term.snapshot() << "cursor " << term.cursor().row << ", " << term.cursor().col;
}

// While the window is smaller than 80 x 24 it shows only the notice, and keys typed then wait;
// large enough again, the whole screen stands as it was at once, without a key, and the keys that
// waited run.
TEST(Resize, TooSmallShowsOnlyTheNoticeUntilItGrows) {
    struct Size {
        int rows, cols;
    } sizes[] = {{20, 60}, {24, 79}, {23, 80}, {10, 30}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(std::to_string(s.cols) + " x " + std::to_string(s.rows));
        const std::string file = counting_bytes(1000);
        Tavek t;
        Terminal &term = t.open(file);
        ASSERT_TRUE(command(term, "+"));
        term.settle();
        const std::string before = term.snapshot();
        const screen::Pos cursor = term.cursor();
        term.resize(s.rows, s.cols);
        ASSERT_TRUE(shows_only_the_notice(term));
        term.resize(25, 80);
        ASSERT_TRUE(shows_again(term, before, cursor));
        // A key typed while the screen is away waits for it, and then runs.
        term.resize(s.rows, s.cols);
        ASSERT_TRUE(shows_only_the_notice(term));
        term.type("+");
        term.settle();
        ASSERT_TRUE(shows_only_the_notice(term)) << "a key ran while the screen was too small";
        term.resize(25, 80);
        EXPECT_TRUE(shows_all(term, record_view(512, std::string_view(file).substr(512, 256)) +
                                        std::vector<At>{at_record(2), message_line("")}));
    }
}

// A resize that comes while a question, a popup or edit mode waits for a key loses nothing: too
// small and back, the screen reads as it did, the cursor where it was, and the wait goes on.
TEST(Resize, EveryWaitSurvivesTheScreenGoingAndComing) {
    struct Case {
        const char *name;
        const char *keys;     // into the wait
        const char *waitText; // on the screen once it waits
        int row;
        const char *after; // keys that end the wait
        std::vector<At> then;
    } cases[] = {
        {"a question", "n2", "Enter block number:2", ROW_PROMPT, "<Enter>", {at_record(2)}},
        {"the help popup", "?", "Review Mode Help", 1, " ", {{1, 0, " \u2502OFFSET"}}},
        {"edit mode",
         "e<Right><Right>",
         "Entering edit mode",
         ROW_STATUS + 2,
         "4<Esc>",
         {{ROW_FIRST_LINE, COL_HEX, "00 41 02"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tavek t;
        Terminal &term = t.open(counting_bytes(1000));
        term.keys(c.keys);
        ASSERT_TRUE(term.wait_until([&] {
            return term.row(c.row).find(c.waitText) != std::string::npos;
        })) << term.snapshot();
        term.settle();
        const std::string before = term.snapshot();
        const screen::Pos cursor = term.cursor();
        term.resize(20, 60);
        ASSERT_TRUE(shows_only_the_notice(term));
        term.resize(25, 80);
        ASSERT_TRUE(shows_again(term, before, cursor));
        term.keys(c.after);
        EXPECT_TRUE(shows_all(term, c.then));
    }
}

// Long work goes on while the screen is too small; large enough again, its progress shows, and a
// key stops it as always.
TEST(Resize, LongWorkGoesOnWhileTheScreenIsAway) {
    Tavek t;
    ASSERT_TRUE(endless_file(t.dir.path("zero.bin")));
    Terminal &term = t.start({"zero.bin"});
    term.type("sxyz\r");
    ASSERT_TRUE(record_count_passes(term, 100));
    term.resize(20, 60);
    ASSERT_TRUE(shows_only_the_notice(term));
    term.resize(25, 80);
    ASSERT_TRUE(shows_all(term, {status_value("Searching (string): XYZ"), frame_top()}));
    long long seen = 0, now = 0, records = 0;
    ASSERT_TRUE(term.wait_until([&] { return record_fields(term, &seen, &records); }));
    ASSERT_TRUE(term.wait_until([&] { return record_fields(term, &now, &records) && now > seen; }))
        << term.snapshot();
    ASSERT_TRUE(command(term, " "));
    EXPECT_TRUE(shows_all(term, {message_line("Search aborted")}));
}

// Between 24 lines and 25 the lower panels move: on 24 the blank line above the status panel is
// left out, on 25 and more it is back; the frame stays where it is on any larger window.
TEST(Resize, TwentyFourLinesLeaveOutTheBlankAboveTheStatusPanel) {
    const std::string file = counting_bytes(1000);
    Tavek t;
    Terminal &term = t.open(file);
    const auto lower = [](int statusRow) {
        return std::vector<At>{{statusRow, 7, "Open:data.bin"},
                               {statusRow + 1, 29, "@Record:1"},
                               {statusRow + 3, 0, "tavek>"},
                               {statusRow + 4, 0, message_row(UNKNOWN_REVIEW)}};
    };
    const std::vector<At> view = record_view(256, std::string_view(file).substr(256, 256));
    ASSERT_TRUE(command(term, "+"));
    term.resize(24, 80);
    term.type("l");
    EXPECT_TRUE(shows_all(term, view + lower(ROW_STATUS - 1)));
    term.resize(25, 80);
    EXPECT_TRUE(shows_all(term, view + lower(ROW_STATUS)));
    term.resize(24, 80);
    EXPECT_TRUE(shows_all(term, view + lower(ROW_STATUS - 1)));
    term.resize(30, 100);
    EXPECT_TRUE(shows_all(term, view + lower(ROW_STATUS)));
    EXPECT_TRUE(screen::shows_rows(term, 25, {"", "", "", "", ""}));
}

// Ctrl-L in review mode draws the whole screen again, after another program wrote over it.
TEST(Resize, ControlLDrawsTheScreenAgain) {
    Tavek t;
    Terminal &term = t.open(counting_bytes(1000));
    ASSERT_TRUE(command(term, "+"));
    term.settle();
    const std::string before = term.snapshot();
    const screen::Pos cursor = term.cursor();
    ASSERT_TRUE(term.other_program_writes("\x1b[H\x1b[2J\x1b[5;5Hmessage from another program"));
    ASSERT_TRUE(term.wait_until(
        [&] { return term.row(4).find("message from another") != std::string::npos; }));
    term.keys("<C-l>");
    EXPECT_TRUE(shows_again(term, before, cursor));
}

} // namespace
