#include "parameters.h"
namespace quorvane {
void read_parameters(run_state&) {}
void parse_parameters(std::string_view, run_state&) {}
}  // namespace quorvane
