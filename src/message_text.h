// message_text: how text taken from outside the program (a value or the
// directory line of input.dat, a path, an environment variable) is shown in
// a one-line message on standard error.
//
// Printable ASCII bytes (0x20 to 0x7E) stand as they are; every other byte,
// a tab, carriage return, NUL or any byte of a multi-byte character
// included, is written as \xNN with two upper-case hexadecimal digits, so
// that a message is always one line of plain text and shows exactly which
// bytes the file held. A shortened text keeps its first `limit` bytes and
// ends in "..." when something was left out.
//
// Depends on nothing of the program's own, so every layer may use it, the
// text layer included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane {

// The longest piece of a text quoted in a message.
inline constexpr std::size_t quoted_length_limit = 60;

// `byte` as \xNN.
inline std::string escaped_byte(unsigned char byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    return std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
}

// `text` with every byte outside printable ASCII as \xNN.
inline std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            out += c;
        else
            out += escaped_byte(byte);
    }
    return out;
}

// The first `limit` bytes of `text`, escaped, with "..." when it is longer.
inline std::string shortened(std::string_view text, std::size_t limit = quoted_length_limit) {
    if (text.size() <= limit) return escaped(text);
    return escaped(text.substr(0, limit)) + "...";
}

// `text` shortened, between quotation marks.
inline std::string in_quotes(std::string_view text) { return '"' + shortened(text) + '"'; }

}  // namespace quorvane
