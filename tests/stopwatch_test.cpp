#include "stopwatch.h"

#include "run_error.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

using testing_support::console_capture;

TEST(SecondsOfDay, ReadsTheFourFieldsOfTheTimeText) {
    struct reading {
        const char* text;
        double seconds;
    };
    const reading cases[] = {
        {"101530.250", 36930.25},
        {"235930.000", 86370.0},
        {"000015.500", 15.5},
        {"000000.000", 0.0},
        {"235959.999", ((23 * 3600.0 + 59 * 60.0) + 59.0) + 999 * 0.001},
        // Blanks count for nothing wherever they stand: "9 " is 9, "  7" is 7.
        {"9 5 3 .  7", ((9 * 3600.0 + 5 * 60.0) + 3.0) + 7 * 0.001},
        {"          ", 0.0},
        // One sign may come before the digits of a field.
        {"+1-2+3.-07", ((1 * 3600.0 + -2 * 60.0) + 3.0) + -7 * 0.001},
        // The point is not read: any character may stand there.
        {"101530x250", 36930.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(seconds_of_day(c.text), c.seconds);
    }
}

TEST(SecondsOfDay, AnyOtherCharacterInAFieldIsAConversionError) {
    for (const char* text : {"10:530.250", "1a1530.250", "101530.2x0", "1-1530.250", "++1530.250", "10.530.250"}) {
        SCOPED_TRACE(text);
        try {
            seconds_of_day(text);
            ADD_FAILURE() << "no error raised";
        } catch (const run_error& failure) {
            EXPECT_EQ(failure.status(), exit_status::conversion_error);
        }
    }
}

TEST(StageTime, WritesTheElapsedMinutesAndTheSegmentCount) {
    struct interval {
        std::int32_t segments;
        const char* start;
        const char* end;
        const char* record;
    };
    const interval cases[] = {
        {200, "101530.250", "101745.750", "          N =      200       2.26 min   \r\n"},
        // Across midnight: no date is taken, so the figure is negative.
        {40, "235930.000", "000015.500", "          N =       40   -1439.24 min   \r\n"},
        {0, "120000.001", "120000.001", "          N =        0       0.00 min   \r\n"},
        {-3, "000000.000", "235959.999", "          N =       -3    1440.00 min   \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        console_capture console;
        write_stage_time_between(c.segments, seconds_of_day(c.start), seconds_of_day(c.end));
        EXPECT_EQ(console.text, c.record);
    }
}

TEST(StageTime, ReadsTheClockForTheEndOfTheStage) {
    run_state state;
    state.segment_count = 7;
    console_capture console;
    const double start = clock_seconds();
    EXPECT_GE(start, 0.0);
    EXPECT_LT(start, 86400.0);
    write_stage_time(state, start);
    // Just now: 0.00 minutes (or a day less, should the test straddle midnight).
    const std::string record = console.text;
    EXPECT_TRUE(record == "          N =        7       0.00 min   \r\n" ||
                record.find("-1439.") != std::string::npos || record.find("-1440.00") != std::string::npos)
        << record;
}

}  // namespace
}  // namespace quorvane
