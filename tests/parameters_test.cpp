// The parameter file reader: the free-format reads of input.dat, the whole
// line of the output directory, the angle conversion, and how each kind of
// bad input ends the run (status and message).
#include "parameters.h"
#include "run_error.h"
#include "run_state.h"
#include "test_support.h"
#include "text_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using namespace quorvane;
using namespace quorvane::testing_support;

// The ten lines of a plain parameter file, and what they give.
const std::vector<std::string> base_lines = {"0.5", "40", "1e8", "3e8", "3", "0", "0", "2.0 0.0", "out", "1"};

struct parameters {
    double radius = 0.5;
    std::int32_t segment_count = 40;
    double freq_min = 1e8;
    double freq_max = 3e8;
    std::int32_t freq_count = 3;
    double incidence_angle = 0.0;
    std::int32_t spare_parameter = 0;
    double receiver_x = 2.0;
    double receiver_y = 0.0;
    std::string output_dir = "out";  // before the blank padding
    // The directory line's length without its trailing blanks, when it is
    // not that of output_dir (a line longer than output_dir keeps).
    std::optional<std::uint64_t> output_dir_line_length;
    std::int32_t solve_method = 1;
};

// Appends `end` after every line, the last included, so a joined file always ends with a line end;
// a case that needs a last line without one cuts the final byte off itself.
std::string join(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string bytes;
    for (const auto& line : lines) bytes += line + end;
    return bytes;
}

// The base file with line `number` (counted from 1) replaced by `text`,
// which may itself hold several lines.
std::string with_line(int number, const std::string& text) {
    // `number` must lie in 1..10 for the index to be valid; because `text` may hold line feeds,
    // one entry can stand for several lines of the file while the other nine stay as in
    // base_lines.
    std::vector<std::string> lines = base_lines;
    lines[static_cast<std::size_t>(number - 1)] = text;
    return join(lines);
}

// Every field is compared exactly, doubles included, so an expected real must be the very value
// the reader rounds to, not merely a close one.
void expect_parameters(const run_state& state, const parameters& want) {
    EXPECT_EQ(state.radius, want.radius);
    EXPECT_EQ(state.segment_count, want.segment_count);
    EXPECT_EQ(state.freq_min, want.freq_min);
    EXPECT_EQ(state.freq_max, want.freq_max);
    EXPECT_EQ(state.freq_count, want.freq_count);
    EXPECT_EQ(state.incidence_angle, want.incidence_angle);
    EXPECT_EQ(state.spare_parameter, want.spare_parameter);
    EXPECT_EQ(state.receiver_x, want.receiver_x);
    EXPECT_EQ(state.receiver_y, want.receiver_y);
    // The state keeps the directory in padded form, so the expected text is passed through the
    // same padded_output_dir before the comparison.
    EXPECT_EQ(state.output_dir, padded_output_dir(want.output_dir));
    // Only blanks count as trailing here, not tabs: for "out" the last kept index is 2 and the
    // length is 3; an empty or all-blank directory gives npos and so a length of 0.
    const std::size_t kept = want.output_dir.find_last_not_of(' ');
    EXPECT_EQ(state.output_dir_line_length, want.output_dir_line_length.value_or(kept == std::string::npos ? 0 : kept + 1));
    EXPECT_EQ(state.solve_method, want.solve_method);
}

// One file that must parse: `change` is applied to a default-built parameters to give the expected
// result, so an empty lambda means the base values.
struct accepted_case {
    const char* name;
    std::string bytes;
    std::function<void(parameters&)> change;  // from the base parameters to the expected ones
};

// Each case is parsed three times with different piece sizes, and a throw is reported as a failure
// for that size only.
TEST(ParseParameters, AcceptedFilesGiveTheirParameters) {
    // 1000 + 1048 = 2048, so a cut after 2048 characters keeps exactly the a and b runs and drops
    // all 952 c's, which shows where the cut fell.
    const std::string long_directory = std::string(1000, 'a') + std::string(1048, 'b') + std::string(952, 'c');
    const std::vector<accepted_case> cases = {
        {"plain file", join(base_lines), [](parameters&) {}},
        {"last line without a line feed", join(base_lines).substr(0, join(base_lines).size() - 1), [](parameters&) {}},
        {"comments after the values",
         "0.5 radius, metres\n40\tsegments\n1e8,first\n3e8/last\n3 , count\n0 deg\n0 unused\n"
         "2.0 0.0 receiver\nout\n1 direct\n",
         [](parameters&) {}},
        {"blank before a letter", with_line(1, "0.5 m"), [](parameters&) {}},
        {"empty and blank lines before a value", with_line(3, "\n   \n\t\n  1e8"), [](parameters&) {}},
        {"lines after the method are never read", join(base_lines) + "0.5m\n'text'\nT\n", [](parameters&) {}},
        {"second value on a one-value line ignored", with_line(2, "40 50"), [](parameters&) {}},
        {"second value after a comma ignored", with_line(2, "40,50"), [](parameters&) {}},
        {"integer truncated from a real", with_line(2, "40.9"), [](parameters&) {}},
        {"negative integer truncated toward zero", with_line(7, "-2.5"), [](parameters& p) { p.spare_parameter = -2; }},
        {"integer from an exponent", with_line(2, "3e1"), [](parameters& p) { p.segment_count = 30; }},
        {"method given as a real", with_line(10, "3.0"), [](parameters& p) { p.solve_method = 3; }},
        {"integer with sign and leading zeros", with_line(2, "+0040"), [](parameters&) {}},
        {"smallest integer", with_line(7, "-2147483648"), [](parameters& p) { p.spare_parameter = INT32_MIN; }},
        {"largest integer", with_line(7, "2147483647"), [](parameters& p) { p.spare_parameter = INT32_MAX; }},
        {"largest integer truncated", with_line(7, "2147483647.9"), [](parameters& p) { p.spare_parameter = INT32_MAX; }},
        {"smallest integer truncated", with_line(7, "-2147483648.9"),
         [](parameters& p) { p.spare_parameter = INT32_MIN; }},
        {"exponent letters E and D in either case", with_line(3, "1.5D8"), [](parameters& p) { p.freq_min = 1.5e8; }},
        {"lower-case d with a signed exponent", with_line(1, "5d-1"), [](parameters&) {}},
        {"upper-case E with a plus sign", with_line(4, "+3.E+8"), [](parameters&) {}},
        {"point first", with_line(1, ".5"), [](parameters&) {}},
        {"whole number for a real", with_line(8, "2 0"), [](parameters&) {}},
        {"correctly rounded: halfway rounds to even",
         with_line(1, "1.00000000000000011102230246251565404236316680908203125"),
         [](parameters& p) { p.radius = 1.0; }},
        {"correctly rounded: just above halfway",
         with_line(1, "1.00000000000000011102230246251565404236316680908203126"),
         [](parameters& p) { p.radius = std::nextafter(1.0, 2.0); }},
        {"below the smallest subnormal gives zero", with_line(8, "1e-400 -1e-400"),
         [](parameters& p) {
             // 1e-400 lies below the smallest subnormal double, so it reads as zero instead of
             // being rejected as out of range like 1e400 is.
             p.receiver_x = 0.0;
             p.receiver_y = -0.0;
         }},
        {"three degrees", with_line(6, "3"), [](parameters& p) { p.incidence_angle = 0.05235987755982988; }},
        {"receiver y on a later line", with_line(8, "2.0\n\n   \n5.0"), [](parameters& p) { p.receiver_y = 5.0; }},
        {"receiver values separated by a tab", with_line(8, "2.0\t5.0"), [](parameters& p) { p.receiver_y = 5.0; }},
        {"receiver values around a comma", with_line(8, "2.0 , 5.0"), [](parameters& p) { p.receiver_y = 5.0; }},
        {"comma on the next line separates", with_line(8, "2.0\n,5.0"), [](parameters& p) { p.receiver_y = 5.0; }},
        {"slash after x", with_line(8, "1.0 / 7.0"), [](parameters& p) { p.receiver_x = 1.0; }},
        {"comma and slash after x", with_line(8, "1.0,/ 7.0"), [](parameters& p) { p.receiver_x = 1.0; }},
        {"slash right after x", with_line(8, "1.0/7.0"), [](parameters& p) { p.receiver_x = 1.0; }},
        {"slash alone", with_line(1, "/ 0.7"), [](parameters& p) { p.radius = 0.0; }},
        {"empty value between commas", with_line(8, "1.0,,2.0"), [](parameters& p) { p.receiver_x = 1.0; }},
        {"comma before the first value is an empty value", with_line(8, ",2.5"),
         [](parameters& p) {
             // The leading comma is an empty value for x, which then holds 0.0 rather than the
             // base file's 2.0, while y is taken from the value after the comma.
             p.receiver_x = 0.0;
             p.receiver_y = 2.5;
         }},
        {"comma alone on a one-value line", with_line(10, ", 3"), [](parameters& p) { p.solve_method = 0; }},
        {"repeat count", with_line(8, "2*0.5"),
         [](parameters& p) {
             p.receiver_x = 0.5;
             p.receiver_y = 0.5;
         }},
        {"repeat count beyond the need", with_line(1, "3*0.25"), [](parameters& p) { p.radius = 0.25; }},
        {"large repeat count", with_line(2, "99999999999999999999*7"), [](parameters& p) { p.segment_count = 7; }},
        {"repeated empty values", with_line(8, "2* 9.0"),
         [](parameters& p) { p.receiver_x = 0.0; }},
        {"one empty value, then a value", with_line(8, "1*,3.0"),
         [](parameters& p) {
             // "1*" is one empty value, so x gets 0.0; the comma then ends it and 3.0 goes to y.
             p.receiver_x = 0.0;
             p.receiver_y = 3.0;
         }},
        {"repeat of one, then a second value", with_line(8, "1*4.0 3.0"),
         [](parameters& p) {
             // A count of one simply gives 4.0 to x; the next value, 3.0, is read normally for y.
             p.receiver_x = 4.0;
             p.receiver_y = 3.0;
         }},
        {"repeated integer from a real", with_line(5, "2*7.9"), [](parameters& p) { p.freq_count = 7; }},
        {"repeated empty value at the end of a line, the read goes on", with_line(8, "1*\n5.0"),
         [](parameters& p) {
             // An empty value at the end of a line does not end the read: y is still looked for on
             // the next line and found there as 5.0.
             p.receiver_x = 0.0;
             p.receiver_y = 5.0;
         }},
        {"slash after repeated empty values", with_line(8, "2*/ 7.0"), [](parameters& p) { p.receiver_x = 0.0; }},
        {"comma at the start of the next line after a comma is an empty value", with_line(8, "1.0,\n,2.0"),
         [](parameters& p) { p.receiver_x = 1.0; }},
        {"directory with blanks, commas, slashes and quotes", with_line(9, " a, b/c 'd' \"e\"\t!"),
         [](parameters& p) { p.output_dir = " a, b/c 'd' \"e\"\t!"; }},
        {"quoted directory keeps its quotation marks", with_line(9, "\"C:\\runs\\one\""),
         [](parameters& p) { p.output_dir = "\"C:\\runs\\one\""; }},
        {"directory line of 3000 characters is cut, and measured", with_line(9, long_directory),
         [&](parameters& p) {
             // The kept directory is cut, but the measured length is the whole 3000 characters,
             // which differs from the kept text's length and so is set explicitly.
             p.output_dir = long_directory.substr(0, output_dir_length);
             p.output_dir_line_length = 3000;
         }},
        {"directory line of 2048 characters", with_line(9, std::string(2048, 'x')),
         [](parameters& p) { p.output_dir = std::string(2048, 'x'); }},
        {"directory line with blanks beyond 2048 characters", with_line(9, std::string(2048, 'x') + "   "),
         [](parameters& p) { p.output_dir = std::string(2048, 'x'); }},
        {"short directory with blanks far beyond 2048 characters", with_line(9, "out" + std::string(3000, ' ')),
         [](parameters&) {}},
        {"short directory with a character beyond 2048", with_line(9, "out" + std::string(2045, ' ') + "X"),
         [](parameters& p) { p.output_dir_line_length = 2049; }},
        {"directory with a tab beyond 2048 characters", with_line(9, "out" + std::string(2045, ' ') + "\t  "),
         [](parameters& p) { p.output_dir_line_length = 2049; }},
        {"empty directory line", with_line(9, ""), [](parameters& p) { p.output_dir = ""; }},
        {"carriage return inside a directory line is kept", with_line(9, "out\rx"),
         [](parameters& p) { p.output_dir = "out\rx"; }},
        {"bytes after a value are not looked at", with_line(1, std::string("0.5 \0\xff\xfe", 5)), [](parameters&) {}},
        // Lines longer than a piece of the reads.
        {"long run of blanks before a value", with_line(1, std::string(200000, ' ') + "0.5"), [](parameters&) {}},
        {"many empty lines before a value", with_line(4, std::string(100000, '\n') + "3e8"), [](parameters&) {}},
        {"long comment after a value", with_line(2, "40 " + std::string(200000, '#')), [](parameters&) {}},
        {"directory line longer than a piece", with_line(9, std::string(3000, 'd') + std::string(200000, 'e')),
         [](parameters& p) {
             // 3000 d's plus 200000 e's give a measured length of 203000, yet only the first 2048
             // characters, all d's, are kept.
             p.output_dir = std::string(2048, 'd');
             p.output_dir_line_length = 203000;
         }},
    };
    for (const auto& c : cases) {
        parameters want;
        // The change is made once per case, before the loop over piece sizes, since the expected
        // values do not depend on the size.
        c.change(want);
        // Whatever the size of the pieces the bytes pass in.
        for (const std::size_t piece : {input_piece_length, std::size_t{1}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            run_state state;
            try {
                parse_parameters(c.bytes, state, piece);
            } catch (const run_error& failure) {
                ADD_FAILURE() << "status " << failure.status() << ": " << failure.what();
                continue;
            }
            expect_parameters(state, want);
        }
    }
}

// The same thirteen lines are parsed with line-feed and with carriage-return-line-feed ends, and
// both results must match one expectation.
TEST(ParseParameters, CarriageReturnLineFeedReadsLikeLineFeed) {
    // Here the empty line before 40, the angle of 30, the receiver split over two lines and a
    // blank inside the directory all differ from base_lines, and the last line is never read.
    const std::vector<std::string> lines = {"  0.5 radius", "", "40", "1e8", "3e8", "3", "30", "0", "1.5", "-2.0",
                                            "C:\\out dir", "2", "ignored"};
    run_state unix_state;
    run_state windows_state;
    parse_parameters(join(lines), unix_state);
    parse_parameters(join(lines, "\r\n"), windows_state);
    parameters want;
    // Multiplied by pi before the division by 180, the same order the reader uses, so the exact
    // comparison holds.
    want.incidence_angle = 30 * 3.141592653589793 / 180;
    want.receiver_x = 1.5;
    want.receiver_y = -2.0;
    // The carriage return before the line feed must not stay in the directory, though a carriage
    // return inside the line is kept.
    want.output_dir = "C:\\out dir";
    want.solve_method = 2;
    expect_parameters(unix_state, want);
    expect_parameters(windows_state, want);
}

// The bytes are read in pieces of 64 KiB: a carriage return that is the last
// byte of one piece, its line feed the first of the next, is a line end too.
TEST(ParseParameters, CarriageReturnLineFeedAcrossPiecesReadsLikeLineFeed) {
    std::vector<std::string> lines = base_lines;
    for (std::size_t line = 0; line < lines.size(); ++line) {
        SCOPED_TRACE("line " + std::to_string(line + 1));
        // Blank lines before the line, sized so that its carriage return is
        // byte 65536 of the file.
        std::string before;
        // All earlier lines are written with CRLF ends, before the padding that places the line
        // under test.
        for (std::size_t i = 0; i < line; ++i) before += lines[i] + "\r\n";
        const std::string pad(65535 - before.size() - lines[line].size() - 2, ' ');
        // A blank line in front of the directory line is not possible here, so the padding goes as
        // trailing blanks onto the receiver line, which are passed over after its two values; the
        // sizes still add up as in the other branch.
        if (line == 8)  // the directory line takes no line before it: the line before is padded
            before = before.substr(0, before.size() - 2) + pad + "  \r\n";
        else
            before += pad + "\r\n";
        std::string bytes = before + lines[line] + "\r\n";
        // Confirms the arithmetic above: the CR ends the first 64 KiB piece and the LF starts the
        // next.
        ASSERT_EQ(bytes.size(), 65537u);
        for (std::size_t i = line + 1; i < lines.size(); ++i) bytes += lines[i] + "\r\n";
        run_state state;
        parse_parameters(bytes, state);
        // Each placement must still give the base parameters unchanged.
        expect_parameters(state, parameters{});
    }
}

// The angle is multiplied by pi before the division by 180: the other order
// differs in the last bit for 3 degrees.
TEST(ParseParameters, AngleIsMultipliedThenDivided) {
    run_state state;
    parse_parameters(with_line(6, "3"), state);
    // The exact value of 3 * pi / 180 computed as (3 * pi) / 180; the next line shows that 3 * (pi
    // / 180) is a different double.
    EXPECT_EQ(state.incidence_angle, 0.05235987755982988);
    EXPECT_NE(state.incidence_angle, 3 * (3.141592653589793 / 180));
}

// One file that must be refused: the status it must end with, where the read stood, and text the
// message must hold.
struct rejected_case {
    const char* name;
    std::string bytes;
    int status;
    std::string place;  // "read N (parameter)"
    std::string found;  // a piece of the message, "" for none
};

// Statuses by kind: 24 for an end of file before a value, 59 for text that is not a well-formed
// value, 64 for a well-formed value of the wrong kind or out of range.
TEST(ParseParameters, RejectedFilesEndWithStatusAndMessage) {
    // The UTF-8 byte-order mark, put before an otherwise valid file to show the reader does not
    // pass over it.
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<rejected_case> cases = {
        // End of file.
        {"empty file", "", 24, "read 1 (radius)", "end of file"},
        {"blank lines only", "\n  \n\t\r\n", 24, "read 1 (radius)", "end of file"},
        {"no method line", join({base_lines.begin(), base_lines.end() - 1}), 24, "read 10 (solve_method)", "end of file"},
        {"no directory line", join({base_lines.begin(), base_lines.end() - 2}), 24, "read 9 (output_dir)",
         "end of file"},
        {"receiver y missing at the end", join({base_lines.begin(), base_lines.begin() + 7}) + "2.0\n\n", 24,
         "read 8 (receiver_y)", "end of file"},
        {"receiver y taken from the directory line leaves no directory",
         join({base_lines.begin(), base_lines.begin() + 7}) + "2.0\n0.0\n", 24, "read 9 (output_dir)", "end of file"},
        // Syntax.
        {"letter after the number", with_line(1, "0.5m"), 59, "read 1 (radius)", "\"0.5m\" is not a number"},
        {"word", with_line(3, "abc"), 59, "read 3 (freq_min)", "\"abc\""},
        {"two signs", with_line(1, "+-1"), 59, "read 1 (radius)", "two signs"},
        {"two signs in the exponent", with_line(1, "1e+-1"), 59, "read 1 (radius)", "two signs"},
        {"second decimal point", with_line(4, "1.5.2"), 59, "read 4 (freq_max)", "second decimal point"},
        {"second exponent letter", with_line(4, "1e5d2"), 59, "read 4 (freq_max)", "second exponent letter"},
        {"point in the exponent", with_line(4, "1e5.0"), 59, "read 4 (freq_max)", "decimal point in the exponent"},
        {"exponent letter before any digit", with_line(1, "e5"), 59, "read 1 (radius)", "before any digit"},
        {"exponent letter after a lone point", with_line(1, ".e5"), 59, "read 1 (radius)", "before any digit"},
        {"lone sign", with_line(2, "-"), 59, "read 2 (segment_count)", "sign alone"},
        {"lone point", with_line(1, "."), 59, "read 1 (radius)", "point alone"},
        {"signed lone point", with_line(1, "-."), 59, "read 1 (radius)", "point alone"},
        {"exponent letter without digits", with_line(1, "1.5e"), 59, "read 1 (radius)", "no digits after it"},
        {"exponent sign without digits", with_line(1, "1.5e-"), 59, "read 1 (radius)", "no digits after it"},
        {"sign inside the digits", with_line(1, "1-5"), 59, "read 1 (radius)", "sign inside the digits"},
        {"sign inside the integer digits", with_line(2, "1+5"), 59, "read 2 (segment_count)", "sign inside the digits"},
        {"Q exponent", with_line(1, "1.5q2"), 59, "read 1 (radius)", "letter Q"},
        {"infinity", with_line(1, "inf"), 59, "read 1 (radius)", "infinity"},
        {"signed infinity word", with_line(3, "-Infinity"), 59, "read 3 (freq_min)", "infinity"},
        {"not-a-number", with_line(1, "NaN"), 59, "read 1 (radius)", "not-a-number"},
        {"not-a-number with a payload", with_line(1, "-nan(0x1)"), 59, "read 1 (radius)", "not-a-number"},
        // Values that begin with I or N but are no such word: a stray character.
        {"N where a number belongs", with_line(2, "N=200"), 59, "read 2 (segment_count)",
         "\"N=200\" is not a number (the character \"N\" cannot stand in a number)"},
        {"word beginning with n", with_line(1, "none"), 59, "read 1 (radius)", "the character \"n\" cannot stand"},
        {"signed word beginning with I", with_line(3, "-Infinite"), 59, "read 3 (freq_min)",
         "the character \"I\" cannot stand"},
        {"closing parenthesis after a value", with_line(1, "0.5)"), 59, "read 1 (radius)", "closing parenthesis"},
        {"closing parenthesis where a value is expected", with_line(1, ")"), 59, "read 1 (radius)",
         "a closing parenthesis where a value is expected"},
        {"closing parenthesis where the second value is expected", with_line(8, "1.0, ) 2.0"), 59,
         "read 8 (receiver_y)", "a closing parenthesis where a value is expected"},
        {"closing parenthesis after the second value", with_line(8, "1.0 2.0)"), 59, "read 8 (receiver_y)",
         "closing parenthesis"},
        {"opening parenthesis", with_line(8, "(1.0,2.0)"), 59, "read 8 (receiver_x)", "\"(\""},
        {"zero repeat count", with_line(8, "0*1.0"), 59, "read 8 (receiver_x)", "repeat count of zero"},
        {"asterisk without a count", with_line(1, "*1.0"), 59, "read 1 (radius)", "\"*\""},
        {"bad value after a repeat count", with_line(8, "2*x"), 59, "read 8 (receiver_x)", "\"x\""},
        {"byte-order mark", bom + join(base_lines), 59, "read 1 (radius)", "byte-order mark"},
        {"control byte", with_line(1, std::string("0.5\x0c", 4)), 59, "read 1 (radius)", "\\x0C"},
        {"NUL byte where a value is expected", with_line(2, std::string("\0\0\0", 3)), 59, "read 2 (segment_count)",
         "\"\\x00\" is not a number (the byte \\x00 cannot stand in a number)"},
        {"NUL byte inside a value", with_line(1, std::string("0.5\0", 4)), 59, "read 1 (radius)",
         "\"0.5\\x00\" is not a number"},
        {"NUL byte after a logical letter", with_line(5, std::string("T\0", 2)), 59, "read 5 (freq_count)",
         "the byte \\x00"},
        {"value longer than any number", with_line(3, std::string(4097, '1')), 59, "read 3 (freq_min)",
         "is not a number (it is longer than any number: more than 4096 characters)"},
        {"empty line after the receiver line, then a directory",
         join({base_lines.begin(), base_lines.begin() + 8}) + "\nout\\run1\n1\n", 59, "read 10 (solve_method)",
         "\"out\\run1\""},
        // Conversion.
        {"quoted text", with_line(4, "'abc'"), 64, "read 4 (freq_max)", "\"'abc'\" is a quoted text"},
        {"quoted text with blanks", with_line(4, "\"1 2\" 3"), 64, "read 4 (freq_max)", "\"\"1 2\"\" is a quoted text"},
        {"quoted text after a repeat count", with_line(8, "2*'a'"), 64, "read 8 (receiver_x)", "quoted text"},
        {"logical T", with_line(5, "T"), 64, "read 5 (freq_count)", "\"T\" is a logical value"},
        {"logical .false.", with_line(1, ".false."), 64, "read 1 (radius)", "logical value"},
        {"logical word true", with_line(10, "true"), 64, "read 10 (solve_method)", "logical value"},
        {"logical .f", with_line(6, ".f"), 64, "read 6 (incidence_angle)", "logical value"},
        {"integer above the range", with_line(2, "2147483648"), 64, "read 2 (segment_count)", "32-bit integer"},
        {"integer below the range", with_line(7, "-2147483649"), 64, "read 7 (spare_parameter)", "32-bit integer"},
        {"long integer", with_line(5, "123456789012345678901234567890"), 64, "read 5 (freq_count)", "32-bit integer"},
        {"truncated real above the integer range", with_line(2, "2147483648.0"), 64, "read 2 (segment_count)",
         "32-bit integer"},
        {"exponent above the integer range", with_line(10, "1e10"), 64, "read 10 (solve_method)", "32-bit integer"},
        {"real beyond the range of a double", with_line(1, "1e400"), 64, "read 1 (radius)", "range of a 64-bit real"},
        {"negative real beyond the range", with_line(8, "0 -2.5D308"), 64, "read 8 (receiver_y)", "64-bit real"},
    };
    // Every rejected file must fail in the same way, with the same status and message, whatever
    // size the pieces are.
    for (const auto& c : cases) {
        for (const std::size_t piece : {input_piece_length, std::size_t{1}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            run_state state;
            try {
                parse_parameters(c.bytes, state, piece);
                // Reached only when parse_parameters returned without throwing.
                ADD_FAILURE() << "accepted";
            } catch (const run_error& failure) {
                const std::string message = failure.what();
                EXPECT_EQ(failure.status(), c.status) << message;
                // rfind from position 0 checks that the message starts with the file, unit and
                // read prefix, not just that it holds it somewhere.
                EXPECT_EQ(message.rfind("input.dat, unit 11, " + c.place + ": ", 0), 0u) << message;
                EXPECT_NE(message.find(c.found), std::string::npos) << message;
                // The message must stay on one line, even when the value it quotes held control
                // bytes or line feeds.
                EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            }
        }
    }
}

TEST(ParseParameters, LongValueIsCutInTheMessage) {
    run_state state;
    try {
        // 5000 digits and a letter, over the 4096-character bound, so the read fails with 59; the
        // message must still stay short.
        parse_parameters(with_line(1, std::string(5000, '7') + "x"), state);
        FAIL() << "accepted";
    } catch (const run_error& failure) {
        EXPECT_EQ(failure.status(), 59);
        // The 5001-byte value must not be copied whole into the message.
        EXPECT_LT(std::string(failure.what()).size(), 300u);
    }
}

// read_parameters on real files in a working directory.
class ReadParameters : public ::testing::Test {
protected:
    // read_parameters opens input.dat by a relative name, so each test runs with the scratch
    // directory as working directory.
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // The old directory is restored here, before dir_ is destroyed with the fixture, so the
    // scratch directory is never removed while it is the working directory.
    void TearDown() override { std::filesystem::current_path(previous_); }

    scratch_directory dir_;
    std::filesystem::path previous_;
};

// Uses a fixture with comments and CRLF line ends, read through the real file path rather than
// from a string.
TEST_F(ReadParameters, ReadsInputDatAndLeavesItUnchanged) {
    const std::string bytes = read_bytes(fixture("params/commented_crlf.dat"));
    write_bytes("input.dat", bytes);
    run_state state;
    read_parameters(state);
    parameters want;
    want.radius = 0.25;
    want.segment_count = 64;
    want.freq_min = 1.5e8;
    want.freq_max = 4.5e8;
    want.freq_count = 4;
    want.incidence_angle = 45 * 3.141592653589793 / 180;
    want.spare_parameter = 7;
    want.receiver_x = 3.0;
    want.receiver_y = -1.5;
    want.output_dir = "results";
    want.solve_method = 3;
    expect_parameters(state, want);
    // Unit 11 must be closed once the read has succeeded.
    EXPECT_FALSE(text_io::is_connected(11));
    // The reader must not rewrite or cut input.dat.
    EXPECT_EQ(read_bytes("input.dat"), bytes);
    // Which file it was, so that no result file can be it.
    struct stat info {};
    // The device and inode of input.dat, taken from stat, are what the state must have recorded.
    ASSERT_EQ(::stat("input.dat", &info), 0);
    EXPECT_TRUE(state.parameter_file.known);
    EXPECT_EQ(state.parameter_file.device, static_cast<std::uint64_t>(info.st_dev));
    EXPECT_EQ(state.parameter_file.inode, static_cast<std::uint64_t>(info.st_ino));
}

// A read that fails ends with its status and a message naming input.dat and
// its unit, and leaves the unit closed; a missing file is created empty.
TEST_F(ReadParameters, FailedReadEndsWithItsStatusAndClosesTheFile) {
    // A way read_parameters can fail, with its status and the pieces its message must hold.
    struct failed_read_case {
        std::string name;
        std::string fixture_name;  // empty: no input.dat
        int status;
        std::vector<std::string> message_holds;
    };
    const std::vector<failed_read_case> cases = {
        {"missing", "", 24, {"input.dat, unit 11", "not found", "empty input.dat has been created"}},
        {"a letter in a number", "params/bad_segment_count.dat", 59, {"input.dat, unit 11, read 2 (segment_count)"}},
    };
    for (const failed_read_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one directory, so the previous case's input.dat is removed first; with
        // no fixture the file is then missing.
        std::filesystem::remove("input.dat");
        if (!c.fixture_name.empty()) write_bytes("input.dat", read_bytes(fixture(c.fixture_name)));
        run_state state;
        try {
            read_parameters(state);
            ADD_FAILURE() << "accepted";
        } catch (const run_error& failure) {
            EXPECT_EQ(failure.status(), c.status);
            const std::string message = failure.what();
            for (const std::string& piece : c.message_holds)
                EXPECT_NE(message.find(piece), std::string::npos) << message;
        }
        // Even a failed read must leave unit 11 closed.
        EXPECT_FALSE(text_io::is_connected(11));
        // A missing input.dat is created by the read, so the file exists afterwards in both cases,
        // and is empty in the missing case.
        ASSERT_TRUE(std::filesystem::exists("input.dat"));
        if (c.fixture_name.empty()) {
            EXPECT_EQ(std::filesystem::file_size("input.dat"), 0u);
        }
    }
}

// The real program on real files: every way input.dat can fail to give the
// parameters ends the run after the banner and the pre-processing title,
// with the status and the message of that failure, before any result file,
// and leaves input.dat as it found it (a missing one is created empty).
TEST(ParametersEndToEnd, StartUpFailuresEndTheRunBeforeAnyResultFile) {
    namespace fs = std::filesystem;
    // One start-up failure of the real program: how input.dat is set up, the exit status, the
    // exact first line of standard error, and a check on input.dat afterwards.
    struct start_up_case {
        std::string name;
        std::function<void(const fs::path&)> make_input;  // puts input.dat into the directory
        int status;
        std::string message;  // the first line of standard error
        std::function<void(const fs::path&)> input_afterwards;
    };
    // Returns a lambda that captures the fixture name by value, since it is called after copy_of
    // has returned.
    const auto copy_of = [](const std::string& name) {
        return [name](const fs::path& dir) { write_bytes(dir / "input.dat", read_bytes(fixture(name))); };
    };
    // Checks that input.dat still holds exactly the fixture's bytes after the run.
    const auto unchanged = [](const std::string& name) {
        return [name](const fs::path& dir) { EXPECT_EQ(read_bytes(dir / "input.dat"), read_bytes(fixture(name))); };
    };
    // For both the missing and the empty file, a regular file of zero bytes must be there after
    // the run.
    const auto created_empty = [](const fs::path& dir) {
        ASSERT_TRUE(fs::is_regular_file(dir / "input.dat"));
        EXPECT_EQ(fs::file_size(dir / "input.dat"), 0u);
    };
    // exit_status holds the named statuses; the two syntax and conversion cases use 59 and 64
    // directly.
    const std::vector<start_up_case> cases = {
        {"missing", [](const fs::path&) {}, exit_status::end_of_file,
         "quorvane: input.dat, unit 11: not found in the working directory, so an empty input.dat has been created; "
         "write the ten parameter lines into it (end of file at read 1, radius)",
         created_empty},
        {"empty", [](const fs::path& dir) { write_bytes(dir / "input.dat", ""); }, exit_status::end_of_file,
         "quorvane: input.dat, unit 11, read 1 (radius): end of file before the value was found; input.dat needs "
         "ten parameter lines",
         created_empty},
        {"a directory", [](const fs::path& dir) { fs::create_directory(dir / "input.dat"); },
         exit_status::open_failure, "quorvane: cannot open input.dat, unit 11: Is a directory",
         [](const fs::path& dir) { EXPECT_TRUE(fs::is_directory(dir / "input.dat")); }},
        // A link whose target is missing is not followed into a new file: the
        // run says what input.dat is, with the status of a missing file.
        {"a link to a missing file", [](const fs::path& dir) { fs::create_symlink("missing.dat", dir / "input.dat"); },
         exit_status::file_not_found,
         "quorvane: cannot open input.dat, unit 11: it is a symbolic link to a missing file (missing.dat)",
         [](const fs::path& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "input.dat"));
             EXPECT_FALSE(fs::exists(dir / "missing.dat"));
         }},
        {"a letter in a number", copy_of("params/bad_segment_count.dat"), 59,
         "quorvane: input.dat, unit 11, read 2 (segment_count): \"4O\" is not a number (the character \"O\" "
         "cannot stand in a number)",
         unchanged("params/bad_segment_count.dat")},
        {"a logical value", copy_of("params/logical_method.dat"), 64,
         "quorvane: input.dat, unit 11, read 10 (solve_method): \".TRUE.\" is a logical value, not a number",
         unchanged("params/logical_method.dat")},
    };
    for (const start_up_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory dir;
        c.make_input(dir.path());
        // Each case runs the real program in a fresh scratch directory, so no result file can be
        // left from an earlier case.
        const run_result run = run_quorvane(dir.path());
        EXPECT_EQ(run.exit_status, c.status);
        // Standard output must hold exactly the banner and the pre-processing title with CRLF line
        // ends, and nothing after them.
        EXPECT_EQ(run.out, "\r\n<< Quorvane >> v1.0 June 2015\r\n\r\n\r\n     Pre-processing...\r\n\r\n");
        EXPECT_EQ(run.err, c.message + "\n");
        c.input_afterwards(dir.path());
        // Neither result file may exist, so the failure came before any output file was opened.
        EXPECT_FALSE(fs::exists(dir / "escat.dat"));
        EXPECT_FALSE(fs::exists(dir / "currents.dat"));
    }
}

// Opens the named pipe `path` for writing once the program has opened it for
// reading (at most 60 s); -1 when it never does.
int open_pipe_for_writing(const std::filesystem::path& path) {
    // The program may not have reached its open of input.dat yet, so the open is retried every 10
    // ms until this deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // POSIX makes a non-blocking open for writing of a FIFO fail with ENXIO while no reader
        // has it open, so success means the program has opened it for reading.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // Any error other than ENXIO, or the deadline passing, gives up with -1.
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Writes until every byte is out, since write may take only part of the buffer; false on any
// error, such as a reader that has closed its end, or a write of zero bytes.
bool write_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// Bytes written to a named pipe: `text`, `repeat` times.
struct pipe_segment {
    // The bytes of one segment, written `repeat` times in a row, so that large inputs need no
    // large string.
    std::string text;
    std::size_t repeat = 1;
};

struct watched_run {
    int exit_status = -1;  // -1 when it did not exit by itself
    // ru_maxrss of the reaped child, which on Linux is counted in kilobytes.
    long peak_kilobytes = 0;
    std::string err;
};

// Runs the real program in `dir`, where input.dat is in place (or, with
// `pipe` not empty, made a named pipe that is fed `pipe` and then closed),
// with standard input empty, and reports its peak resident memory. It runs
// under an address-space limit of 2 GiB (none under the address sanitizer),
// so that a reader that keeps everything it reads ends there instead of
// taking the machine's memory; a run still going after 120 s is killed.
watched_run run_watching_memory(const scratch_directory& dir, const std::vector<pipe_segment>& pipe = {}) {
    // With `pipe` given, input.dat is made a FIFO here, before the fork, so it exists when the
    // program opens it; a failure returns a result whose exit status is -1.
    const auto input = dir / "input.dat";
    if (!pipe.empty() && ::mkfifo(input.c_str(), 0600) != 0) return {};
    const auto err_file = dir / ".stderr";
    // A failed fork also returns a default result with exit status -1.
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        // In the child: standard input from /dev/null, output and error into files in the
        // directory, and the directory made the working one; any failed step exits with 127 before
        // the program is started.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open((dir / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir(dir.path().c_str()) != 0 || in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 ||
            ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
#ifndef __SANITIZE_ADDRESS__
        // 2 << 30 bytes is 2 GiB, set as both soft and hard limit so the program cannot raise it.
        const rlimit limit{std::uint64_t{2} << 30, std::uint64_t{2} << 30};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        ::execl(QUORVANE_BINARY, QUORVANE_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The writer meets a closed pipe when the program stops reading early.
    struct sigaction ignore {};
    // The old SIGPIPE action is kept so it can be restored once the writer has finished.
    struct sigaction old_action {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_action);
    std::thread writer;
    if (!pipe.empty()) {
        // The thread takes `pipe` by reference, which holds since it is joined before this
        // function returns, and the path by value.
        writer = std::thread([&pipe, input] {
            // Waits until the program opens input.dat for reading; if it never does within the
            // deadline, nothing is written.
            const int fd = open_pipe_for_writing(input);
            if (fd < 0) return;
            // A failed write, after the program has closed its end early, stops the writer; with
            // SIGPIPE ignored that failure comes back as an error instead of ending the test
            // process.
            for (const pipe_segment& segment : pipe)
                for (std::size_t i = 0; i < segment.repeat; ++i)
                    if (!write_all(fd, segment.text)) {
                        ::close(fd);
                        return;
                    }
            ::close(fd);
        });
    }
    watched_run result;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // WNOHANG makes wait4 return 0 while the child runs, so the loop polls every 10 ms; once the
    // child is reaped, `usage` holds its resource figures.
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        // A run over 120 s is killed, and the blocking wait4 then reaps it so its status and usage
        // are still filled in.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The writer is joined before SIGPIPE is restored, so none of its writes can meet the default
    // action.
    if (writer.joinable()) writer.join();
    ::sigaction(SIGPIPE, &old_action, nullptr);
    // A child ended by a signal, such as the kill above, counts as -1 rather than as an exit
    // status.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peak_kilobytes = usage.ru_maxrss;
    // Standard error was sent to this file by the child.
    result.err = read_bytes(err_file);
    return result;
}

// input.dat without bounds, or with lines far longer than anything a read
// keeps: the program holds no more memory than for a small input.dat. A NUL
// byte and a value longer than any number end the run at once with 59;
// blanks before a value, a comment after one and a directory line beyond its
// 2048 characters are passed over.
TEST(ParametersEndToEnd, InputDatOfAnyLengthIsReadInBoundedMemory) {
    // A tiny input.dat that fails at read 1 with 59 gives the baseline peak memory of a run that
    // reads almost nothing.
    scratch_directory small;
    write_bytes(small / "input.dat", "x\n");
    const watched_run baseline = run_watching_memory(small);
    ASSERT_EQ(baseline.exit_status, 59) << baseline.err;

    // Blocks of 64 KiB; 1600 of them make 104857600 bytes, the 100 MB of the cases below, and 1024
    // of them make 64 MiB.
    const std::string block_of_digits(65536, '7');
    const std::string block_of_blanks(65536, ' ');
    constexpr std::size_t mebibytes_64 = 1024;  // blocks of 64 KiB
    struct memory_case {
        const char* name;
        bool link_to_zeros;
        std::vector<pipe_segment> pipe;
        int status;
        std::string err;  // the start of standard error
    };
    // The /dev/zero link gives bytes without end; the other three inputs come through a named pipe
    // so that no large file is written to disk.
    const std::vector<memory_case> cases = {
        {"link to /dev/zero", true, {}, 59,
         "quorvane: input.dat, unit 11, read 1 (radius): \"\\x00\" is not a number (the byte \\x00 cannot stand in a "
         "number)\n"},
        {"first line of 100 MB of digits", false, {{block_of_digits, 1600}, {"\n"}}, 59,
         "quorvane: input.dat, unit 11, read 1 (radius): \"7777777777"},
        {"NUL byte after 100 MB of blanks", false, {{block_of_blanks, 1600}, {std::string("\0\n", 2)}}, 59,
         "quorvane: input.dat, unit 11, read 1 (radius): \"\\x00\" is not a number"},
        {"blanks, a comment and a directory line of 64 MB each", false,
         {{block_of_blanks, mebibytes_64},
          {"0.5\n8\n1e8\n2e8\n0\n30\n0\n2.0 0.5 "},
          {block_of_digits, mebibytes_64},
          {"\n."},
          {block_of_blanks, mebibytes_64},
          {"\n1\n"}},
         0, ""},
    };
    for (const memory_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory dir;
        if (c.link_to_zeros) std::filesystem::create_symlink("/dev/zero", dir / "input.dat");
        const watched_run run = run_watching_memory(dir, c.pipe);
        EXPECT_EQ(run.exit_status, c.status) << run.err;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        // Each failing case must still say that a value is not a number, whatever its prefix.
        if (c.status == 59) {
            EXPECT_NE(run.err.find("is not a number"), std::string::npos) << run.err;
        } else {
            // The successful case writes an escat.dat that holds only the header, as no frequency
            // is solved.
            EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
        }
        // Far less than any of the long lines: none of them is kept.
        EXPECT_LT(run.peak_kilobytes, baseline.peak_kilobytes + 32 * 1024) << "baseline " << baseline.peak_kilobytes;
    }
}

// input.dat as a named pipe fed by a writer: the program reads it for
// reading only, so the writer's close is the end of the file (a writer that
// closes after five records ends the run with 24, where a program holding
// the pipe open for writing itself would wait for ever), and no further than
// the line of record 10, so a writer that keeps the pipe open, or one that
// goes on writing lines that are no parameters, does not hold the run.
TEST(ParametersEndToEnd, NamedPipeIsReadAsFarAsTheTenRecords) {
    // What the writer does after the records: closes at once, closes after only five records,
    // keeps its end open, or keeps writing lines.
    enum class writer_then { closes, closes_after_five_records, stays_open, goes_on_writing };
    const std::string records = read_bytes(fixture("driver/no_frequencies.dat"));
    std::size_t five = 0;
    // Offset just past the fifth line feed, so the five-record write ends after a whole fifth
    // line.
    for (int i = 0; i < 5; ++i) five = records.find('\n', five) + 1;
    for (const writer_then after : {writer_then::closes, writer_then::closes_after_five_records,
                                    writer_then::stays_open, writer_then::goes_on_writing}) {
        SCOPED_TRACE(static_cast<int>(after));
        scratch_directory dir;
        ASSERT_EQ(::mkfifo((dir / "input.dat").c_str(), 0600), 0);
        // The program is started before the writer opens the pipe, since open_pipe_for_writing
        // waits for the program's read end.
        running_quorvane program(dir.path());
        int fd = open_pipe_for_writing(dir / "input.dat");
        ASSERT_GE(fd, 0) << "the program did not open input.dat";
        const bool all_records = after != writer_then::closes_after_five_records;
        ASSERT_TRUE(write_all(fd, all_records ? records : records.substr(0, five)));
        std::thread writer;
        // Closing the only write end is what gives the program its end of file.
        if (after == writer_then::closes || after == writer_then::closes_after_five_records) {
            ::close(fd);
            fd = -1;
        } else if (after == writer_then::goes_on_writing) {
            // Up to 40 MB, until the program has closed its end.
            writer = std::thread([fd] {
                const std::string line = "this line is no parameter and is never read\n";
                for (int i = 0; i < 1000000 && write_all(fd, line); ++i) {
                }
            });
        }
        // In the stays-open case the program must finish with the write end still open, so it can
        // only end by stopping after record 10, not by reaching an end of file.
        const run_result run = program.finish();
        // The writer is joined first, and only then is a still-open write end closed.
        if (writer.joinable()) writer.join();
        if (fd >= 0) ::close(fd);
        if (all_records) {
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_NE(run.out.find("TASK FINISHED SUCCESSFULLY !"), std::string::npos);
            EXPECT_EQ(read_bytes(dir / "escat.dat"), escat_header);
        } else {
            // Five records and then the writer's close give an end of file at read 6, the angle,
            // with status 24 and no result file.
            EXPECT_EQ(run.exit_status, exit_status::end_of_file) << run.err;
            EXPECT_EQ(run.err.rfind("quorvane: input.dat, unit 11, read 6 (incidence_angle): end of file", 0), 0u)
                << run.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "escat.dat"));
        }
        // input.dat must still be a FIFO after the run, neither replaced nor turned into a regular
        // file.
        EXPECT_EQ(std::filesystem::status(dir / "input.dat").type(), std::filesystem::file_type::fifo);
    }
}

}  // namespace
