// records: how every line the program writes is laid out.
//
// A formatted record is described by a layout, written as text the way the
// program's record formats are written down: items separated by commas,
//   A       a text value, written whole
//   Iw      an integer right-aligned in w columns
//   Fw.d    a fixed-point number in w columns with d decimals
//   Ew.d    an exponent-form number in w columns with d significant digits
//   TRn, nX move n columns to the right
//   /       end of record
//   k(...)  the items inside, k times in a row
// e.g. layout("/, TR5, A, F9.3, A, /") or layout("7(TR2, E12.5)").
// Numbers are rounded from the exact binary value held, ties to even; a
// number too wide for its field is written as w asterisks, with no message.
//
// format_* build the bytes (every record ends with CR LF); write_* hand the
// records to a unit through text_io and may raise what text_io raises. A
// layout that cannot be parsed, or values that do not match its items, are a
// programming error (std::invalid_argument).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane {

using record_value = std::variant<std::string_view, std::int32_t, double>;

class layout {
public:
    enum class kind { text, integer, fixed, exponent, skip, end_of_record };
    struct item {
        kind what;
        int width = 0;   // w of Iw, Fw.d, Ew.d; n of TRn and nX
        int digits = 0;  // d of Fw.d and Ew.d
    };

    explicit layout(std::string_view text);
    const std::vector<item>& items() const noexcept { return items_; }

private:
    std::vector<item> items_;  // groups already expanded
};

// The records of one formatted write, each followed by CR LF.
std::string format_layout(const layout& format, std::initializer_list<record_value> values);
void write_layout(int unit, const layout& format, std::initializer_list<record_value> values);

// One free-format record (texts and 64-bit reals), followed by CR LF.
std::string format_free(std::initializer_list<record_value> values);
void write_free(int unit, std::initializer_list<record_value> values);

// The fields, each exactly w characters (24 for the free-format real).
std::string render_integer(std::int32_t value, int width);
std::string render_fixed(double value, int width, int digits);
std::string render_exponent(double value, int width, int digits);
std::string render_free_real(double value);

}  // namespace quorvane
