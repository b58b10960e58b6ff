/*
 * Turns layout text such as "A,2X,I5,F10.3,/" into a flat item list and writes value lists through
 * it as column records, or writes texts and reals as free-format records. layout_parser drops
 * blanks and tabs and parses a comma list, expanding counted groups in place. format_layout and
 * write_layout check the values against the data items first, then lay_out walks the items,
 * placing fields from render_integer, render_fixed and render_exponent and ending a record at each
 * '/' and at the end. The format_ functions return the records with CR LF after each; the write_
 * functions pass each record to text_io::write_record on a unit.
 */
#include "records.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <system_error>

#include "text_io.h"

namespace quorvane {

namespace {

// ---- Layout text ------------------------------------------------------------

// Counts, widths and repeat factors above this are taken for typing errors, and
// a layout never expands to more items than the second limit.
constexpr int largest_number = 99999;
// add enforces the item limit on every item, expanded group copies included, so "99999(99999(A))"
// fails with "too many items" once the millionth item is reached.
constexpr std::size_t most_items = 1000000;

class layout_parser {
public:
    // Blanks and tabs are dropped, so "I 5" parses as I5; original_ is kept only for error
    // messages and must outlive the parser.
    explicit layout_parser(std::string_view text) : original_(text) {
        for (char c : text) {
            if (c != ' ' && c != '\t') compact_.push_back(c);
        }
    }

    std::vector<layout::item> parse() {
        std::vector<layout::item> items;
        parse_list(items);
        // parse_list stops at the first character it cannot continue with, so this check rejects
        // leftovers: in "I5)" the position is 2 of 3, which gives "unexpected character".
        if (position_ != compact_.size()) fail("unexpected character");
        return items;
    }

private:
    [[noreturn]] void fail(const char* why) const {
        throw std::invalid_argument("record layout \"" + std::string(original_) + "\": " + why);
    }

    bool at(char c) const { return position_ < compact_.size() && compact_[position_] == c; }

    void expect(char c, const char* why) {
        if (!at(c)) fail(why);
        ++position_;
    }

    // A decimal number from 1 (or 0 when `zero_allowed`) to largest_number.
    int number(bool zero_allowed = false) {
        const std::size_t start = position_;
        long long value = 0;
        // The limit is checked after each digit, so "100000" fails on its sixth digit and value
        // never grows past 999999.
        while (position_ < compact_.size() && compact_[position_] >= '0' && compact_[position_] <= '9') {
            value = value * 10 + (compact_[position_] - '0');
            if (value > largest_number) fail("number too large");
            ++position_;
        }
        if (position_ == start) fail("number expected");
        // Only the digit count of F may be zero: F8.0 is accepted, while E8.0 and I0 fail here.
        if (value == 0 && !zero_allowed) fail("zero where a positive number is needed");
        return static_cast<int>(value);
    }

    void add(std::vector<layout::item>& items, layout::item item) const {
        if (items.size() >= most_items) fail("too many items");
        items.push_back(item);
    }

    void parse_list(std::vector<layout::item>& items) {
        parse_item(items);
        // A trailing comma fails in parse_item, with "item expected" at the end of the text or
        // "unknown item" before ')'.
        while (at(',')) {
            ++position_;
            parse_item(items);
        }
    }

    void parse_item(std::vector<layout::item>& items) {
        if (position_ >= compact_.size()) fail("item expected");
        const char c = compact_[position_];
        using kind = layout::kind;
        switch (c) {
        case '/':
            ++position_;
            add(items, {kind::end_of_record});
            return;
        case 'A':
            ++position_;
            add(items, {kind::text});
            return;
        case 'I':
            ++position_;
            add(items, {kind::integer, number()});
            return;
        case 'F':
        case 'E': {
            ++position_;
            const int width = number();
            expect('.', "'.' expected after the width");
            const int digits = number(c == 'F');
            add(items, {c == 'F' ? kind::fixed : kind::exponent, width, digits});
            return;
        }
        // TRn moves n columns right and is stored like nX as a skip of n.
        case 'T':
            ++position_;
            expect('R', "'R' expected after 'T'");
            add(items, {kind::skip, number()});
            return;
        default:
            break;
        }
        // Any other item must start with a count, followed by X (a skip) or by a parenthesised
        // list, which recurses through parse_list.
        if (c < '0' || c > '9') fail("unknown item");
        const int count = number();
        if (at('X')) {
            ++position_;
            add(items, {kind::skip, count});
            return;
        }
        expect('(', "'X' or '(' expected after a count");
        std::vector<layout::item> group;
        parse_list(group);
        expect(')', "')' expected");
        // The group is copied count times through add, so "3(I2,1X)" becomes six items and the
        // item limit still holds.
        for (int k = 0; k < count; ++k) {
            for (const layout::item& item : group) add(items, item);
        }
    }

    std::string_view original_;
    std::string compact_;
    std::size_t position_ = 0;
};

// ---- Fields -----------------------------------------------------------------

std::string asterisks(int width) { return std::string(static_cast<std::size_t>(width), '*'); }

// `text` right-aligned in `width` columns, or asterisks when it does not fit.
std::string right_aligned(std::string_view text, int width) {
    // A text longer than the width becomes all asterisks: "12345" in width 4 gives "****".
    const auto w = static_cast<std::size_t>(width);
    if (text.size() > w) return asterisks(width);
    std::string field(w - text.size(), ' ');
    field.append(text);
    return field;
}

// Integers pass digits and least_digits as 0, so only their width is checked; E fields need at
// least one digit.
void check_width(int width, int digits, int least_digits) {
    if (width < 1 || digits < least_digits) {
        throw std::invalid_argument("field width " + std::to_string(width) + " with " +
                                    std::to_string(digits) + " digits");
    }
}

// The text of a not-a-number or an infinity in an Fw.d or Ew.d field.
std::string non_finite_field(double value, int width) {
    // The long spelling is used only where it fits: +infinity in width 8 gives "Infinity", in
    // width 5 "  Inf", in width 2 "**".
    if (std::isnan(value)) return right_aligned("NaN", width);
    if (value > 0) return right_aligned(width >= 8 ? "Infinity" : "Inf", width);
    return right_aligned(width >= 9 ? "-Infinity" : "-Inf", width);
}

// A decimal text of `magnitude` (finite, not negative) from std::to_chars with
// a precision: the exact binary value rounded, ties to even.
struct scientific_digits {
    std::string digits;  // the significant digits, first one not zero
    int exponent;        // magnitude ~ d.ddd times 10 to this power
};

scientific_digits to_scientific(double magnitude, int significant) {
    // d, point, significant - 1 digits, e, sign, at most 3 digits.
    std::string buffer(static_cast<std::size_t>(significant) + 16, '\0');
    // A precision of significant - 1 yields exactly `significant` digits: 1234.5 with 3 gives
    // "1.23e+03", hence digits "123" and exponent 3.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                            std::chars_format::scientific, significant - 1);
    if (error != std::errc{}) throw std::logic_error("decimal conversion failed");
    scientific_digits result;
    const char* p = buffer.data();
    while (p != end && *p != 'e') {
        if (*p != '.') result.digits.push_back(*p);
        ++p;
    }
    ++p;  // past 'e'
    // std::to_chars always writes a sign after 'e', so one character is skipped whatever the sign.
    const bool negative = *p == '-';
    ++p;
    int exponent = 0;
    for (; p != end; ++p) exponent = exponent * 10 + (*p - '0');
    result.exponent = negative ? -exponent : exponent;
    return result;
}

// ---- Records ----------------------------------------------------------------

bool is_data(layout::kind what) {
    return what == layout::kind::text || what == layout::kind::integer || what == layout::kind::fixed ||
           what == layout::kind::exponent;
}

// Throws unless the values match the layout's data items one for one, so that
// a write with wrong values sends nothing anywhere.
void check_values(const layout& format, std::initializer_list<record_value> values) {
    auto value = values.begin();
    for (const layout::item& item : format.items()) {
        // Skips and record ends take no value, so only text, integer, fixed and exponent items
        // consume one.
        if (!is_data(item.what)) continue;
        if (value == values.end()) throw std::invalid_argument("record layout has more items than values");
        // Fixed and exponent items both require a double; an integer item requires exactly
        // std::int32_t.
        const bool matches = item.what == layout::kind::text      ? std::holds_alternative<std::string_view>(*value)
                             : item.what == layout::kind::integer ? std::holds_alternative<std::int32_t>(*value)
                                                                  : std::holds_alternative<double>(*value);
        if (!matches) throw std::invalid_argument("record value does not match its layout item");
        ++value;
    }
    if (value != values.end()) throw std::invalid_argument("more values than record layout items");
}

// Runs the layout over the values (already checked), handing every finished
// record, without its CR LF, to `end_record`.
template <class EndRecord>
void lay_out(const layout& format, std::initializer_list<record_value> values, EndRecord&& end_record) {
    std::string record;
    // Because column only moves right of record.size(), resize in put never shortens the record,
    // and a skip with no later field adds nothing: "A,3X" with "ab" gives "ab", not "ab   ".
    std::size_t column = 0;  // current column, counted from 0; never left of record.size()
    auto value = values.begin();
    auto put = [&](std::string_view characters) {
        record.resize(column, ' ');  // columns skipped by TR become blanks
        record.append(characters);
        column = record.size();
    };
    for (const layout::item& item : format.items()) {
        switch (item.what) {
        case layout::kind::text:
            // std::get cannot fail here because check_values has already matched the values to the
            // items in this same order.
            put(std::get<std::string_view>(*value++));
            break;
        case layout::kind::integer:
            put(render_integer(std::get<std::int32_t>(*value++), item.width));
            break;
        case layout::kind::fixed:
            put(render_fixed(std::get<double>(*value++), item.width, item.digits));
            break;
        case layout::kind::exponent:
            put(render_exponent(std::get<double>(*value++), item.width, item.digits));
            break;
        case layout::kind::skip:
            column += static_cast<std::size_t>(item.width);
            break;
        case layout::kind::end_of_record:
            // '/' ends the record even when it is empty, so "A,/,/" yields the text record and
            // then two empty ones.
            end_record(std::string_view(record));
            record.clear();
            column = 0;
            break;
        }
    }
    // The end of the layout always ends one more record, so a layout ending in '/' produces a
    // trailing empty record.
    end_record(std::string_view(record));
}

std::string free_record(std::initializer_list<record_value> values) {
    std::string record;
    bool after_number = false;
    bool first = true;
    for (const record_value& value : values) {
        if (const auto* text = std::get_if<std::string_view>(&value)) {
            // A text gets one leading blank at the start of the record or after a number, none
            // after another text; reals carry their own blanks in 24 columns, so {"a", 1.0} gives
            // " a" then "   1.00000000000000     ".
            if (first || after_number) record += ' ';
            record.append(*text);
            after_number = false;
        } else if (const auto* real = std::get_if<double>(&value)) {
            record += render_free_real(*real);
            after_number = true;
        } else {
            // Integers are refused, so a free record never holds an std::int32_t.
            throw std::invalid_argument("free-format records take texts and reals only");
        }
        first = false;
    }
    return record;
}

}  // namespace

// A bad layout text throws std::invalid_argument here, so every constructed layout holds a parsed
// item list.
layout::layout(std::string_view text) : items_(layout_parser(text).parse()) {}

std::string format_layout(const layout& format, std::initializer_list<record_value> values) {
    check_values(format, values);
    std::string bytes;
    lay_out(format, values, [&](std::string_view record) {
        bytes.append(record);
        bytes.append("\r\n");
    });
    return bytes;
}

void write_layout(int unit, const layout& format, std::initializer_list<record_value> values) {
    // Checking before laying out means a mismatch throws before any record of a multi-record
    // layout reaches the unit.
    check_values(format, values);
    lay_out(format, values, [&](std::string_view record) { text_io::write_record(unit, record); });
}

std::string format_free(std::initializer_list<record_value> values) {
    std::string bytes = free_record(values);
    bytes.append("\r\n");
    return bytes;
}

void write_free(int unit, std::initializer_list<record_value> values) {
    text_io::write_record(unit, free_record(values));
}

std::string render_integer(std::int32_t value, int width) {
    check_width(width, 0, 0);
    char buffer[16];
    // An std::int32_t needs at most 11 characters, so 16 always suffice; -42 in width 5 gives "
    // -42".
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc{}) throw std::logic_error("decimal conversion failed");
    return right_aligned(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), width);
}

std::string render_fixed(double value, int width, int digits) {
    check_width(width, digits, 0);
    if (!std::isfinite(value)) return non_finite_field(value, width);
    // Up to 309 integer digits (1e308), the point, the decimals and a sign.
    std::string text(static_cast<std::size_t>(digits) + 320, '\0');
    // The sign is written in advance and the magnitude after it, so dropping the sign is a single
    // erase at the front.
    text[0] = '-';
    const auto [end, error] = std::to_chars(text.data() + 1, text.data() + text.size(), std::fabs(value),
                                            std::chars_format::fixed, digits);
    if (error != std::errc{}) throw std::logic_error("decimal conversion failed");
    text.resize(static_cast<std::size_t>(end - text.data()));
    // With no decimals std::to_chars writes no point, so 2.6 in F4.0 becomes "3." and then "  3.".
    if (digits == 0) text += '.';
    // Only a value that is still negative after rounding keeps its sign.
    const bool shows_sign = std::signbit(value) && text.find_first_of("123456789") != std::string::npos;
    if (!shows_sign) text.erase(0, 1);
    const auto w = static_cast<std::size_t>(width);
    const std::size_t integer_start = shows_sign ? 1 : 0;
    // Only when the field is too narrow is the leading zero dropped: 0.25 in F3.2 gives ".25" and
    // -0.25 in F4.2 gives "-.25".
    if (text.size() > w && text.compare(integer_start, 2, "0.") == 0) text.erase(integer_start, 1);
    return right_aligned(text, width);
}

std::string render_exponent(double value, int width, int digits) {
    check_width(width, digits, 1);
    if (!std::isfinite(value)) return non_finite_field(value, width);
    std::string text;
    // Zero of either sign takes this branch, so -0.0 prints as "0.000E+00" for three digits, with
    // no minus.
    if (value == 0) {
        text = "0." + std::string(static_cast<std::size_t>(digits), '0') + "E+00";
        return right_aligned(text, width);
    }
    const scientific_digits r = to_scientific(std::fabs(value), digits);
    // For 1234.5 in E10.3 the digits are "123" with exponent 3, so the exponent becomes 4 and the
    // field is " 0.123E+04".
    const int exponent = r.exponent + 1;  // for 0.ddd rather than d.dd
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (value < 0) text += '-';
    text += "0.";
    text += r.digits;
    // Exponents beyond 99 drop the 'E' to make room for a third digit: 1e-200 in E12.3 gives "
    // 0.100-199".
    if (magnitude <= 99) text += 'E';
    text += exponent < 0 ? '-' : '+';
    if (magnitude <= 99) {
        text += static_cast<char>('0' + magnitude / 10);
        text += static_cast<char>('0' + magnitude % 10);
    } else {
        text += static_cast<char>('0' + magnitude / 100);
        text += static_cast<char>('0' + magnitude / 10 % 10);
        text += static_cast<char>('0' + magnitude % 10);
    }
    return right_aligned(text, width);
}

std::string render_free_real(double value) {
    // NaN and the infinities are padded to the same 24 columns as every other free real.
    if (std::isnan(value)) return " NaN" + std::string(20, ' ');
    if (std::isinf(value)) return value > 0 ? " Infinity" + std::string(15, ' ') : " -Infinity" + std::string(14, ' ');
    if (value == 0) return "  0.000000000000000E+000";
    const scientific_digits r15 = to_scientific(std::fabs(value), 15);
    // The rounded value is between 0.1 and 1e15 here; 0.5 gives "0.500000000000000" and 1.0 gives
    // "1.00000000000000".
    if (r15.exponent >= -1 && r15.exponent <= 14) {
        // 0.1 <= r < 1e15: the 15 digits with the point after the integer
        // digits, right-aligned in 19 columns, then 5 blanks.
        std::string text = value < 0 ? "-" : "";
        if (r15.exponent < 0) {
            text += "0.";
            text += r15.digits;
        } else {
            const auto integer_digits = static_cast<std::size_t>(r15.exponent) + 1;
            text.append(r15.digits, 0, integer_digits);
            text += '.';
            text.append(r15.digits, integer_digits);
        }
        return right_aligned(text, 19) + std::string(5, ' ');
    }
    // Otherwise the magnitude rounded afresh to 16 digits, in exponent form.
    const scientific_digits r = to_scientific(std::fabs(value), 16);
    std::string text = value < 0 ? "-" : "";
    text += r.digits[0];
    text += '.';
    text.append(r.digits, 1);
    text += 'E';
    text += r.exponent < 0 ? '-' : '+';
    const int magnitude = r.exponent < 0 ? -r.exponent : r.exponent;
    text += static_cast<char>('0' + magnitude / 100);
    text += static_cast<char>('0' + magnitude / 10 % 10);
    text += static_cast<char>('0' + magnitude % 10);
    return right_aligned(text, 24);
}

}  // namespace quorvane
