// How outside text is shown in a message: printable ASCII as it is, every
// other byte as \xNN, long texts cut after 60 bytes with "...".
#include "message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(MessageText, UnprintableBytesAreEscapedAndLongTextsCut) {
    struct shown_case {
        std::string text, quoted;
    };
    const shown_case cases[] = {
        {"C:\\out dir/run 1", "\"C:\\out dir/run 1\""},  // backslashes and blanks stand as they are
        {std::string("a\0b", 3), "\"a\\x00b\""},
        {"\t\r\n\x1f\x7f", "\"\\x09\\x0D\\x0A\\x1F\\x7F\""},
        {"caf\xC3\xA9", "\"caf\\xC3\\xA9\""},                 // each byte of a UTF-8 character
        {std::string(60, 'x'), "\"" + std::string(60, 'x') + "\""},
        {std::string(61, 'x'), "\"" + std::string(60, 'x') + "...\""},
        {std::string(59, 'x') + "\xff" + "yz", "\"" + std::string(59, 'x') + "\\xFF...\""},
    };
    for (const auto& c : cases) EXPECT_EQ(in_quotes(c.text), c.quoted);
    EXPECT_EQ(escaped(std::string(100, '\x01')).size(), 400u);  // escaped in full, never cut
}

}  // namespace
}  // namespace quorvane
