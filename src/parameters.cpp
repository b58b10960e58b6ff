// parameters: reading input.dat.
//
// The file is read as bytes and split into lines at line feeds; a carriage
// return right before a line feed is not part of the line, and the last line
// needs no line feed. Lines may be of any length: the bytes pass through a
// cursor in pieces of at most 64 KiB, and only what a read can use is kept (a
// value, up to longest_value bytes; the directory, up to its 2048
// characters). Blanks and empty lines before a value, the rest of a line
// after a read's values and the part of a directory line beyond its 2048
// characters are passed over without being kept (the last is measured). The file is read no further
// than the ten reads need, whether it is input.dat or bytes in memory: both go
// through the same cursor. Reads 1 to 8 and 10 are free-format reads of
// numbers, read 9 takes one line whole as the output directory.
//
// A free-format read starts on the line after the last line the previous
// read used and goes on over further lines while values are missing; once it
// has its values the rest of its last line is ignored. Between values it
// skips blanks, tabs, carriage returns and empty lines. A value ends at a
// blank, a tab, a carriage return, a comma, a slash, a closing parenthesis or
// the end of the line. A comma where a value is expected (at the start of a
// read, or after the comma that ended a value) is an empty value: the
// parameter keeps what it holds. A slash where a value is expected ends the
// read. r*v stands for r copies of v, r* for r empty values; copies beyond
// what the read needs are dropped.
//
// Numbers: an optional sign, digits with at most one decimal point, and an
// optional exponent (E or D, either case, an optional sign and digits).
// Integer parameters take a plain whole number within 32 bits, or a number
// with a point or an exponent, which is truncated toward zero. Reals are
// converted correctly rounded.
//
// Failures (run_error): 24 when the file ends before a read has its values or
// instead of the directory line; 59 for a value that breaks the number syntax
// (a NUL byte, at once; a value longer than longest_value; a stray character,
// two signs, a second point or exponent letter, an
// exponent letter before any digit or without digits after it, a lone sign or
// point, a Q exponent, a sign inside the digits, the words inf, infinity and
// nan, a zero repeat count, a closing parenthesis right after a value or
// where a value is expected); 64 for a
// quoted text, a logical value, an integer outside the 32-bit range (also
// after truncation) and a number beyond the range of a 64-bit real.
#include "parameters.h"

#include "message_text.h"
#include "run_error.h"
#include "text_io.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {
namespace {

constexpr int input_unit = 11;
constexpr const char* input_name = "input.dat";

// ---- Lines -------------------------------------------------------------------

// Where the bytes come from: each call sets `piece` to the next bytes of the
// file, at least one of them, and returns false at the end of the file.
using piece_source = std::function<bool(std::string& piece)>;

// Walks the lines of the file byte by byte, holding no more than one piece of
// it (and one byte of the piece before) at a time.
class input_cursor {
public:
    // What byte() gives at the end of the current line.
    static constexpr int line_end = -1;

    explicit input_cursor(piece_source source) : source_(std::move(source)) {}

    // Moves to the start of the next line, passing over what is left of the
    // current one without keeping it. Returns false at the end of the file.
    bool next_line() {
        if (in_line_) {
            for (;;) {
                const std::size_t feed = buffer_.find('\n', next_);
                if (feed != std::string::npos) {
                    next_ = feed + 1;
                    break;
                }
                next_ = buffer_.size();
                if (!holds(1)) break;
            }
        }
        in_line_ = holds(1);
        return in_line_;
    }

    // The byte at the cursor (0 to 255), or line_end at the end of the line:
    // at its line feed, at a carriage return right before the line feed, and
    // at the end of the file.
    int byte() {
        if (!holds(1)) return line_end;
        const char c = buffer_[next_];
        if (c == '\n' || (c == '\r' && holds(2) && buffer_[next_ + 1] == '\n')) return line_end;
        return static_cast<unsigned char>(c);
    }

    // Moves past the byte that byte() gave (never past the end of the line).
    void skip() { ++next_; }

private:
    // Whether `count` bytes from the cursor on are at hand, reading further
    // pieces while they are not and the file goes on.
    bool holds(std::size_t count) {
        while (buffer_.size() - next_ < count) {
            if (ended_) return false;
            buffer_.erase(0, next_);
            next_ = 0;
            if (!source_(piece_)) {
                ended_ = true;
                return false;
            }
            buffer_ += piece_;
        }
        return true;
    }

    piece_source source_;
    std::string buffer_;  // bytes read and not yet passed, from next_ on
    std::size_t next_ = 0;
    std::string piece_;
    bool ended_ = false;    // the source has no more bytes
    bool in_line_ = false;  // the cursor is on a line (not before the first)
};

// ---- Messages ---------------------------------------------------------------

std::string where(int read, const char* parameter) {
    return std::string(input_name) + ", unit " + std::to_string(input_unit) + ", read " + std::to_string(read) +
           " (" + parameter + "): ";
}

[[noreturn]] void fail(int status, int read, const char* parameter, const std::string& what) {
    throw run_error(status, where(read, parameter) + what);
}

// ---- Numbers ----------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_exponent_letter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// Whether `word` spells `lower` in either case.
bool spells(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((word[i] >= 'A' && word[i] <= 'Z' ? word[i] - 'A' + 'a' : word[i]) != lower[i]) return false;
    return true;
}

// Whether `word` (after the sign) is one of the words for infinity or
// not-a-number that other readers take as numbers: inf, infinity, nan and
// nan( with its payload, in either case.
bool is_infinity_or_nan_word(std::string_view word) {
    return spells(word, "inf") || spells(word, "infinity") || spells(word, "nan") ||
           (word.size() > 3 && spells(word.substr(0, 4), "nan("));
}

// What a value that passed the syntax check is made of.
struct number_parts {
    bool negative = false;
    std::string_view integer_digits;   // digits before the point
    std::string_view fraction_digits;  // digits after the point
    bool has_point = false;
    bool has_exponent = false;
    std::string_view exponent;  // the exponent with its sign, after the letter
};

// Why `value` is not a number, or "" when it is one; fills `parts`.
std::string check_number(std::string_view value, number_parts& parts) {
    const std::size_t n = value.size();
    std::size_t i = 0;
    if (i < n && is_sign(value[i])) {
        parts.negative = value[i] == '-';
        ++i;
        if (i < n && is_sign(value[i])) return "two signs in a row";
    }
    if (i == n) return "a sign alone is not a number";
    if (is_infinity_or_nan_word(value.substr(i))) return "the words for infinity and not-a-number are not accepted";

    const std::size_t mantissa_start = i;
    std::size_t point = n;
    for (; i < n; ++i) {
        const char c = value[i];
        if (is_digit(c)) continue;
        if (c == '.') {
            if (point != n) return "a second decimal point";
            point = i;
            continue;
        }
        break;
    }
    const std::size_t mantissa_end = i;
    const std::size_t digit_count = mantissa_end - mantissa_start - (point != n ? 1 : 0);
    if (point != n) {
        parts.has_point = true;
        parts.integer_digits = value.substr(mantissa_start, point - mantissa_start);
        parts.fraction_digits = value.substr(point + 1, mantissa_end - point - 1);
    } else {
        parts.integer_digits = value.substr(mantissa_start, mantissa_end - mantissa_start);
    }

    if (i < n) {
        const char c = value[i];
        if (is_exponent_letter(c)) {
            if (digit_count == 0) return "an exponent letter before any digit";
            ++i;
            const std::size_t exponent_start = i;
            if (i < n && is_sign(value[i])) {
                ++i;
                if (i < n && is_sign(value[i])) return "two signs in a row";
            }
            const std::size_t exponent_digits = i;
            while (i < n && is_digit(value[i])) ++i;
            if (i == exponent_digits) {
                if (i == n) return "an exponent letter with no digits after it";
            } else if (i == n) {
                parts.has_exponent = true;
                parts.exponent = value.substr(exponent_start);
                return "";
            }
            const char d = value[i];
            if (d == '.') return "a decimal point in the exponent";
            if (is_exponent_letter(d)) return "a second exponent letter";
            if (is_sign(d)) return i == exponent_digits ? "two signs in a row" : "a sign inside the exponent digits";
        } else if (c == 'Q' || c == 'q') {
            return "the exponent letter Q is not accepted; use E or D";
        } else if (is_sign(c) && digit_count > 0) {
            return "a sign inside the digits; an exponent needs the letter E or D";
        }
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte >= 0x20 && byte < 0x7f) return std::string("the character \"") + value[i] + "\" cannot stand in a number";
        return "the byte " + escaped_byte(byte) + " cannot stand in a number";
    }
    if (digit_count == 0) return point != n ? "a decimal point alone is not a number" : "no digits";
    return "";
}

// The value of a checked number as the nearest 64-bit real. Returns false
// when it is beyond the largest finite one; values below the smallest
// subnormal give a zero of the number's sign.
bool convert_real(std::string_view value, const number_parts& parts, double& result) {
    std::string text;
    text.reserve(value.size());
    for (char c : value) {
        if (c == '+' && text.empty()) continue;  // from_chars takes no plus sign
        text += (c == 'D' || c == 'd') ? 'e' : c;
    }
    double converted = 0.0;
    const auto outcome = std::from_chars(text.data(), text.data() + text.size(), converted);
    if (outcome.ec == std::errc()) {
        result = converted;
        return true;
    }
    // Out of range: the decimal magnitude tells overflow from underflow, as
    // both lie hundreds of powers of ten away from 1.
    std::int64_t magnitude = 0;  // about the power of ten of the leading digit
    std::size_t lead = 0;
    while (lead < parts.integer_digits.size() && parts.integer_digits[lead] == '0') ++lead;
    if (lead < parts.integer_digits.size()) {
        magnitude = static_cast<std::int64_t>(parts.integer_digits.size() - lead);
    } else {
        std::size_t zeros = 0;
        while (zeros < parts.fraction_digits.size() && parts.fraction_digits[zeros] == '0') ++zeros;
        magnitude = -static_cast<std::int64_t>(zeros);
    }
    std::int64_t exponent = 0;
    bool exponent_negative = false;
    for (char c : parts.exponent) {
        if (c == '-') exponent_negative = true;
        if (is_digit(c) && exponent < 100000000000000000) exponent = exponent * 10 + (c - '0');
    }
    magnitude += exponent_negative ? -exponent : exponent;
    if (magnitude > 0) return false;
    result = parts.negative ? -0.0 : 0.0;
    return true;
}

// ---- Free-format reads ------------------------------------------------------

// One parameter that a free-format read sets.
struct parameter_target {
    const char* name;
    double* real = nullptr;
    std::int32_t* integer = nullptr;
};

// The longest value kept. The longest number worth writing, every digit of a
// 64-bit real's exact decimal value with its sign and exponent, has fewer than
// 1100 characters; a longer value is no number.
constexpr std::size_t longest_value = 4096;

bool ends_value(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == ',' || c == '/' || c == ')';
}

bool is_quote(int c) { return c == '\'' || c == '"'; }

// The text shown for a value that begins with a quotation mark: up to the
// closing mark on the same line, or the rest of the line, and no more than a
// message shows. `text` holds the bytes of it already taken from the line
// (at least the opening mark); the rest is taken from `in`.
std::string quoted_text(input_cursor& in, std::string text) {
    const char mark = text[0];
    const std::size_t close = text.find(mark, 1);
    if (close != std::string::npos) return text.substr(0, close + 1);
    for (int c = in.byte(); c != input_cursor::line_end && text.size() <= quoted_length_limit; c = in.byte()) {
        text.push_back(static_cast<char>(c));
        in.skip();
        if (c == mark) break;
    }
    return text;
}

// Takes the value at the cursor, up to the byte that ends it. A NUL byte, and
// a value longer than any number, are not numbers: the read fails there,
// without going further.
std::string take_value(input_cursor& in, int read, const char* parameter) {
    std::string value;
    for (int c = in.byte(); c != input_cursor::line_end && !ends_value(c); c = in.byte()) {
        if (c == 0)
            fail(exit_status::syntax_error, read, parameter,
                 in_quotes(value + '\0') + " is not a number (the byte " + escaped_byte(0) +
                     " cannot stand in a number)");
        if (value.size() == longest_value)
            fail(exit_status::syntax_error, read, parameter,
                 in_quotes(value) + " is not a number (it is longer than any number: more than " +
                     std::to_string(longest_value) + " characters)");
        value.push_back(static_cast<char>(c));
        in.skip();
    }
    return value;
}

// Converts `value` for `target` and stores it; `copies` is how many
// parameters from `target` on take it.
void store_value(std::string_view value, int read, const parameter_target* target, std::size_t copies) {
    const std::string found = in_quotes(value);
    if (value.size() >= 3 && static_cast<unsigned char>(value[0]) == 0xEF &&
        static_cast<unsigned char>(value[1]) == 0xBB && static_cast<unsigned char>(value[2]) == 0xBF)
        fail(exit_status::syntax_error, read, target->name,
             found + " is not a number (it begins with a UTF-8 byte-order mark; save input.dat as plain text)");
    const char first = value[0];
    if (first == 'T' || first == 't' || first == 'F' || first == 'f' ||
        (first == '.' && value.size() > 1 &&
         (value[1] == 'T' || value[1] == 't' || value[1] == 'F' || value[1] == 'f')))
        fail(exit_status::conversion_error, read, target->name, found + " is a logical value, not a number");

    number_parts parts;
    const std::string fault = check_number(value, parts);
    if (!fault.empty()) fail(exit_status::syntax_error, read, target->name, found + " is not a number (" + fault + ")");

    if (target->real != nullptr) {
        double number = 0.0;
        if (!convert_real(value, parts, number))
            fail(exit_status::conversion_error, read, target->name,
                 found + " is beyond the range of a 64-bit real number");
        for (std::size_t c = 0; c < copies; ++c) *target[c].real = number;
        return;
    }

    std::int64_t whole = 0;
    bool in_range = true;
    if (!parts.has_point && !parts.has_exponent) {
        for (char c : parts.integer_digits) {
            whole = whole * 10 + (c - '0');
            if (whole > std::int64_t{1} << 32) break;  // already beyond the range, whatever follows
        }
        if (parts.negative) whole = -whole;
        in_range = whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max();
    } else {
        double number = 0.0;
        in_range = convert_real(value, parts, number);
        if (in_range) {
            const double truncated = std::trunc(number);
            in_range = truncated >= -2147483648.0 && truncated <= 2147483647.0;
            if (in_range) whole = static_cast<std::int64_t>(truncated);
        }
    }
    if (!in_range)
        fail(exit_status::conversion_error, read, target->name,
             found + " is outside the range of a 32-bit integer (-2147483648 to 2147483647)");
    for (std::size_t c = 0; c < copies; ++c) *target[c].integer = static_cast<std::int32_t>(whole);
}

// One free-format read of `targets.size()` values, starting on the next line.
void free_format_read(input_cursor& in, int read, std::initializer_list<parameter_target> targets) {
    const parameter_target* target = targets.begin();
    const std::size_t need = targets.size();
    std::size_t done = 0;
    auto end_of_file = [&]() {
        fail(exit_status::end_of_file, read, target[done].name,
             "end of file before the value was found; input.dat needs ten parameter lines");
    };
    if (!in.next_line()) end_of_file();
    bool after_value = false;  // a value stands before, not yet followed by its comma

    while (done < need) {
        int c = in.byte();
        while (c == ' ' || c == '\t' || c == '\r') {
            in.skip();
            c = in.byte();
        }
        if (c == input_cursor::line_end) {
            if (!in.next_line()) end_of_file();
            continue;
        }
        if (c == ',') {
            in.skip();
            if (after_value)
                after_value = false;  // the comma that ends the value before
            else
                ++done;  // an empty value: the parameter keeps what it holds
            continue;
        }
        if (c == '/') return;  // the rest of the read's parameters keep their values
        if (c == ')')
            fail(exit_status::syntax_error, read, target[done].name,
                 "a closing parenthesis where a value is expected");
        if (is_quote(c)) {
            in.skip();
            fail(exit_status::conversion_error, read, target[done].name,
                 in_quotes(quoted_text(in, std::string(1, static_cast<char>(c)))) + " is a quoted text, not a number");
        }

        const std::string token = take_value(in, read, target[done].name);
        std::string_view value = token;

        // A repeat count: decimal digits and an asterisk before the value.
        std::size_t copies = 1;
        std::size_t count_digits = 0;
        while (count_digits < value.size() && is_digit(value[count_digits])) ++count_digits;
        if (count_digits > 0 && count_digits < value.size() && value[count_digits] == '*') {
            std::size_t count = 0;
            for (std::size_t i = 0; i < count_digits; ++i) {
                count = count * 10 + static_cast<std::size_t>(value[i] - '0');
                if (count > need) break;  // more copies than any read needs
            }
            if (count == 0)
                fail(exit_status::syntax_error, read, target[done].name,
                     in_quotes(value) + " has a repeat count of zero");
            copies = count;
            value = value.substr(count_digits + 1);
            if (!value.empty() && is_quote(value[0]))
                fail(exit_status::conversion_error, read, target[done].name,
                     in_quotes(quoted_text(in, std::string(value))) + " is a quoted text, not a number");
        }
        const std::size_t taken = copies < need - done ? copies : need - done;
        if (!value.empty()) store_value(value, read, target + done, taken);
        done += taken;
        after_value = true;

        c = in.byte();
        if (c == ')')
            fail(exit_status::syntax_error, read, target[done - 1].name,
                 "a closing parenthesis right after " + in_quotes(token));
        if (c == ',') {
            in.skip();
            after_value = false;
        }
    }
}

// Read 9: the next line, whole, blank-padded or cut to the directory length.
// What a longer line holds beyond it is passed over, not kept, but measured:
// `line_length` is the length of the whole line without its trailing blanks.
void read_directory_line(input_cursor& in, std::string& output_dir, std::uint64_t& line_length) {
    if (!in.next_line())
        fail(exit_status::end_of_file, 9, "output_dir",
             "end of file instead of the output directory line; input.dat needs ten parameter lines");
    output_dir.clear();
    std::uint64_t length = 0;
    line_length = 0;
    for (int c = in.byte(); c != input_cursor::line_end; c = in.byte()) {
        ++length;
        if (c != ' ') line_length = length;
        if (output_dir.size() < output_dir_length) output_dir.push_back(static_cast<char>(c));
        in.skip();
    }
    output_dir.resize(output_dir_length, ' ');
}

// The ten reads, over the bytes that `in` gives; nothing after the lines
// that read 10 takes is asked for.
void read_records(input_cursor& in, run_state& state) {
    free_format_read(in, 1, {{"radius", &state.radius}});
    free_format_read(in, 2, {{"segment_count", nullptr, &state.segment_count}});
    free_format_read(in, 3, {{"freq_min", &state.freq_min}});
    free_format_read(in, 4, {{"freq_max", &state.freq_max}});
    free_format_read(in, 5, {{"freq_count", nullptr, &state.freq_count}});
    free_format_read(in, 6, {{"incidence_angle", &state.incidence_angle}});
    // Degrees to radians, multiplied first: this order fixes the last bit.
    state.incidence_angle = state.incidence_angle * 3.141592653589793 / 180.0;
    free_format_read(in, 7, {{"spare_parameter", nullptr, &state.spare_parameter}});
    free_format_read(in, 8, {{"receiver_x", &state.receiver_x}, {"receiver_y", &state.receiver_y}});
    read_directory_line(in, state.output_dir, state.output_dir_line_length);
    free_format_read(in, 10, {{"solve_method", nullptr, &state.solve_method}});
}

}  // namespace

void parse_parameters(std::string_view bytes, run_state& state, std::size_t piece_size) {
    std::size_t next = 0;  // where the next piece starts
    input_cursor in([bytes, &next, piece_size](std::string& piece) {
        if (next >= bytes.size()) return false;
        piece.assign(bytes.substr(next, piece_size > 0 ? piece_size : 1));
        next += piece.size();
        return true;
    });
    read_records(in, state);
}

void read_parameters(run_state& state) {
    const bool created = text_io::open_input(input_unit, input_name);
    try {
        if (created)
            throw run_error(exit_status::end_of_file,
                            std::string(input_name) + ", unit " + std::to_string(input_unit) +
                                ": not found in the working directory, so an empty input.dat has been created; "
                                "write the ten parameter lines into it (end of file at read 1, radius)");
        // In pieces, and no further than the ten records: a pipe whose
        // writer stays open, or a huge file, is read only that far.
        input_cursor in([](std::string& piece) { return text_io::read_line(input_unit, piece, input_piece_length); });
        read_records(in, state);
        state.parameter_file = text_io::unit_identity(input_unit);
    } catch (const run_error&) {
        try {
            text_io::close_unit(input_unit);
        } catch (const run_error&) {
            // The failure being reported matters more than the close.
        }
        throw;
    }
    text_io::close_unit(input_unit);
}

}  // namespace quorvane
