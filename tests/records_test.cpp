// Record layout: every field and record byte for byte.
#include "records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "text_io.h"

namespace quorvane {
namespace {

// Quiet NaN and infinity feed the rows and tests that check the words a non-finite value prints
// as.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Builds the padding of an expected field, e.g. blanks(3) + "100" is the six-character I6 field of
// 100.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// One table row: the expected text is blanks_before, then characters, then blanks_after; for
// layout items its length is the item width, e.g. I6 of -5 gives 4 + 2 = 6.
struct field_case {
    const char* item;  // a one-item layout, or "free" for the free-format number
    record_value value;
    int blanks_before;
    const char* characters;
    // Zero by default; only free-format rows set it, since those numbers also carry blanks after
    // them.
    int blanks_after = 0;
};

// The field through its renderer and, for layout items, as a whole record.
TEST(Records, FieldsComeOutByteForByte) {
    // Values too wide for their field come out as asterisks filling the width. A small negative
    // value that rounds to zero loses its sign (-0.004 gives "0.00"). The exact halves 0.125 and
    // 0.375 go to the even digit. Exponents of three digits drop the E. Free format switches to E
    // form for 0.05 and for 1e15.
    const field_case cases[] = {
        {"I6", 100, 3, "100"},
        {"I6", 0, 5, "0"},
        {"I6", -5, 4, "-5"},
        {"I3", 999, 0, "999"},
        {"I3", 1000, 0, "***"},
        {"I3", -100, 0, "***"},
        {"I6", 1000000, 0, "******"},
        {"I6", -100000, 0, "******"},
        {"F9.3", 300.0, 2, "300.000"},
        {"F9.3", 0.5, 4, "0.500"},
        {"F9.3", 1e5, 0, "*********"},
        {"F9.2", 0.0166666666666667, 5, "0.02"},
        {"F9.2", 0.125, 5, "0.12"},
        {"F9.2", 0.375, 5, "0.38"},
        {"F9.2", 2.675, 5, "2.67"},
        {"F9.2", -0.004, 5, "0.00"},
        {"F9.2", -0.0, 5, "0.00"},
        {"F9.2", -0.005, 4, "-0.01"},
        {"F9.2", -1439.98, 1, "-1439.98"},
        {"F9.2", 999999.995, 0, "999999.99"},
        {"F9.2", 999999.996, 0, "*********"},
        {"F8.2", 99999.999, 0, "********"},
        {"F8.2", -infinity, 4, "-Inf"},
        {"F8.2", nan_value, 5, "NaN"},
        {"F9.2", infinity, 1, "Infinity"},
        {"E12.5", 1.0, 1, "0.10000E+01"},
        {"E12.5", -123.456, 0, "-0.12346E+03"},
        {"E12.5", 0.0, 1, "0.00000E+00"},
        {"E12.5", -0.0, 1, "0.00000E+00"},
        {"E12.5", 299792458.0, 1, "0.29979E+09"},
        {"E12.5", 9.999995, 1, "0.10000E+02"},
        {"E12.5", 1.03125, 1, "0.10312E+01"},
        {"E12.5", 1.09375, 1, "0.10938E+01"},
        {"E12.5", 1e-100, 1, "0.10000E-99"},
        {"E12.5", 1e-300, 1, "0.10000-299"},
        {"E12.5", -1e-300, 0, "-0.10000-299"},
        {"E12.5", 1e100, 1, "0.10000+101"},
        {"E12.5", std::numeric_limits<double>::denorm_min(), 1, "0.49407-323"},
        {"E12.5", infinity, 4, "Infinity"},
        {"E12.5", -infinity, 3, "-Infinity"},
        {"E12.5", nan_value, 9, "NaN"},
        {"free", 87.5, 3, "87.5000000000000", 5},
        {"free", 7.5, 3, "7.50000000000000", 5},
        {"free", 100.0, 3, "100.000000000000", 5},
        {"free", 11.11111111111111, 3, "11.1111111111111", 5},
        {"free", -87.5, 2, "-87.5000000000000", 5},
        {"free", 0.15, 2, "0.150000000000000", 5},
        {"free", 0.09999999999999999, 2, "0.100000000000000", 5},
        {"free", 0.05, 2, "5.000000000000000E-002"},
        {"free", 0.0, 2, "0.000000000000000E+000"},
        {"free", -0.0, 2, "0.000000000000000E+000"},
        {"free", 123456789012345.6, 3, "123456789012346.", 5},
        {"free", 999999999999999.5, 2, "9.999999999999995E+014"},
        {"free", 1e15, 2, "1.000000000000000E+015"},
        {"free", -1e-5, 1, "-1.000000000000000E-005"},
        {"free", nan_value, 1, "NaN", 20},
    };
    // Free rows check render_free_real only. Layout rows are parsed, rendered by the renderer for
    // their kind, then checked again as a whole record.
    for (const field_case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " of row giving \"" + c.characters + "\"");
        const std::string expected = blanks(c.blanks_before) + c.characters + blanks(c.blanks_after);
        if (std::string(c.item) == "free") {
            EXPECT_EQ(render_free_real(std::get<double>(c.value)), expected);
            continue;
        }
        const layout format(c.item);
        // ASSERT stops the test on a row whose text does not give exactly one item, before
        // items()[0] is read.
        ASSERT_EQ(format.items().size(), 1u);
        const layout::item& item = format.items()[0];
        std::string field;
        switch (item.what) {
        case layout::kind::integer: field = render_integer(std::get<std::int32_t>(c.value), item.width); break;
        case layout::kind::fixed: field = render_fixed(std::get<double>(c.value), item.width, item.digits); break;
        // The table holds only I, F and E items, so every other kind here is an E item.
        default: field = render_exponent(std::get<double>(c.value), item.width, item.digits); break;
        }
        EXPECT_EQ(field, expected);
        // A record is its fields followed by CR LF.
        EXPECT_EQ(format_layout(format, {c.value}), expected + "\r\n");
    }
}

TEST(Records, NonFiniteNumbersInNarrowFields) {
    // A word prints only if it fits: width 3 holds "NaN" but width 2 gives asterisks; width 7
    // gives "Inf" right-justified where width 8 holds "Infinity".
    EXPECT_EQ(render_fixed(nan_value, 3, 1), "NaN");
    EXPECT_EQ(render_fixed(nan_value, 2, 1), "**");
    EXPECT_EQ(render_exponent(infinity, 8, 1), "Infinity");
    EXPECT_EQ(render_exponent(infinity, 7, 1), "    Inf");
    EXPECT_EQ(render_fixed(infinity, 2, 0), "**");
    EXPECT_EQ(render_fixed(-infinity, 9, 1), "-Infinity");
    EXPECT_EQ(render_fixed(-infinity, 3, 1), "***");
    // The integer 0 is dropped before anything is lost to asterisks.
    EXPECT_EQ(render_fixed(0.5, 4, 3), ".500");
    // "-0.25" needs 5 characters, so in width 4 the leading 0 goes instead.
    EXPECT_EQ(render_fixed(-0.25, 4, 2), "-.25");
    EXPECT_EQ(render_fixed(1e308, 9, 2), "*********");
}

TEST(Records, RecordsOfTheProgram) {
    // Each "/" ends a record, so the text sits between an empty record and a final empty one.
    EXPECT_EQ(format_layout(layout("/, A, /"), {"<< Quorvane >> v1.0 June 2015"}),
              "\r\n<< Quorvane >> v1.0 June 2015\r\n\r\n");

    // The trailing TR2 adds no blanks: the record is 10+4+2+6+2+9+7 = 40 characters before CR LF.
    const std::string timing =
        format_layout(layout("TR10, A, TR2, I6, TR2, F9.2, A, TR2"), {"N = ", 100, 0.0166666666666667, " min   "});
    EXPECT_EQ(timing, blanks(10) + "N = " + blanks(5) + "100" + blanks(7) + "0.02" + " min   " + "\r\n");
    EXPECT_EQ(timing.size(), 40u + 2u);

    EXPECT_EQ(format_layout(layout("TR2, E12.5, TR2, E12.5"), {1.0, -1.0}), "   0.10000E+01  -0.10000E+01\r\n");

    // A free record starts with a blank, drops the blank that ends a text before a number, and
    // pads the number after it.
    EXPECT_EQ(format_free({"Z1: ", 87.5, " %"}), " Z1:" + blanks(4) + "87.5000000000000" + blanks(7) + "%\r\n");
    EXPECT_EQ(format_free({"Z2: ", 0.05, " %"}), " Z2:" + blanks(3) + "5.000000000000000E-002" + blanks(2) + "%\r\n");

    // An empty text still makes a record, and so does a layout of blanks only.
    EXPECT_EQ(format_layout(layout("A"), {""}), "\r\n");
    // Skips alone write nothing; the "/" still splits the output into two empty records.
    EXPECT_EQ(format_layout(layout("TR3, /, TR4"), {}), "\r\n\r\n");
    EXPECT_EQ(format_layout(layout("2X, A, 15X, A"), {"%", "f"}), "  %" + blanks(15) + "f\r\n");
}

TEST(Records, WritesGoToTheUnitRecordByRecord) {
    std::string console;
    // Console output goes into the string from here until capture is set to nullptr.
    text_io::capture_console(&console);
    write_layout(text_io::console_unit, layout("/, TR5, A, F9.3, A, /"), {"f = ", 300.0, " MHz"});
    write_free(text_io::console_unit, {"Z1: ", 87.5, " %"});
    // Values that do not match the layout are refused before anything is written.
    const std::string before = console;
    // A real where I3 wants an integer, too few values, too many values, and an integer in a free
    // record are each refused.
    EXPECT_THROW(write_layout(text_io::console_unit, layout("/, A, I3"), {"x", 1.0}), std::invalid_argument);
    EXPECT_THROW(write_layout(text_io::console_unit, layout("/, A, I3"), {"x"}), std::invalid_argument);
    EXPECT_THROW(write_layout(text_io::console_unit, layout("/, A"), {"x", "y"}), std::invalid_argument);
    EXPECT_THROW(write_free(text_io::console_unit, {"n", 3}), std::invalid_argument);
    text_io::capture_console(nullptr);
    EXPECT_EQ(before, console);
    // Both good writes appear in order, each record ending in CR LF.
    EXPECT_EQ(console, "\r\n     f =   300.000 MHz\r\n\r\n Z1:    87.5000000000000       %\r\n");
}

TEST(Records, LayoutTexts) {
    using kind = layout::kind;
    // The repeat count expands the group in place, so items alternate between skip and exponent.
    const layout row("7(TR2, E12.5)");
    ASSERT_EQ(row.items().size(), 14u);
    for (std::size_t i = 0; i < 14; i += 2) {
        EXPECT_EQ(row.items()[i].what, kind::skip);
        EXPECT_EQ(row.items()[i].width, 2);
        EXPECT_EQ(row.items()[i + 1].what, kind::exponent);
        EXPECT_EQ(row.items()[i + 1].width, 12);
        EXPECT_EQ(row.items()[i + 1].digits, 5);
    }
    // Blanks anywhere are ignored. The group gives 2 × (1 + 2) = 6 items, so index 2 is a 15X and
    // index 6 is the F item.
    const layout nested(" 2 ( A , 2(15X) ), F 9 . 0 ");
    ASSERT_EQ(nested.items().size(), 7u);
    EXPECT_EQ(nested.items()[2].what, kind::skip);
    EXPECT_EQ(nested.items()[2].width, 15);
    EXPECT_EQ(nested.items()[6].what, kind::fixed);
    EXPECT_EQ(nested.items()[6].digits, 0);

    // Refused texts include empty ones, missing or zero widths, digits or counts, lowercase
    // letters, unbalanced parentheses, stray commas, a group without a count, and counts too
    // large.
    for (const char* bad : {"", "Q", "I", "I0", "F9", "F9.", "E12.0", "TR", "T5", "X", "0X", "7(A", "2(A))", "A,",
                            ",A", "A A", "3A", "(A)", "0(A)", "i6", "I999999", "99999(99999(A))"}) {
        EXPECT_THROW(layout{bad}, std::invalid_argument) << '"' << bad << '"';
    }
}

}  // namespace
}  // namespace quorvane
