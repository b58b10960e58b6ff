#include "result_files.h"
namespace quorvane {
void find_free_unit(std::int32_t&) {}
std::string result_path(const std::string&, std::string_view) { return {}; }
void open_result_files(run_state&) {}
void close_result_files(run_state&) {}
}  // namespace quorvane
