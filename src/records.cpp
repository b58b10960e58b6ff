#include "records.h"
// Placeholder: replaced by the record renderer.
#include <stdexcept>
namespace quorvane {
layout::layout(std::string_view) {}
std::string format_layout(const layout&, std::initializer_list<record_value>) { return {}; }
void write_layout(int, const layout&, std::initializer_list<record_value>) {}
std::string format_free(std::initializer_list<record_value>) { return {}; }
void write_free(int, std::initializer_list<record_value>) {}
std::string render_integer(std::int32_t, int) { return {}; }
std::string render_fixed(double, int, int) { return {}; }
std::string render_exponent(double, int, int) { return {}; }
std::string render_free_real(double) { return {}; }
}  // namespace quorvane
