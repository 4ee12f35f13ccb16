// The first screen: frame, headers, record 0 and the status fields.
#include "tavek.h"

using namespace tavek_test;

TEST(Smoke, FirstScreenShowsRecordZeroAndQQuits) {
    Tavek t;
    auto &term = t.open(counting_bytes(300));
    EXPECT_SCREEN_TEXT(term, ROW_HEADERS, 2, "OFFSET   00 01 02");
    EXPECT_SCREEN_TEXT(term, ROW_FIRST_LINE, COL_OFFSET, "000000   00 01 02 03");
    EXPECT_SCREEN_TEXT(term, ROW_STATUS + 2, 5, "Status:TAVEK 1.5/33044");
    term.keys("q");
    EXPECT_EXIT_CODE(term, 0);
}
