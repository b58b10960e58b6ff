#include "splitting.h"
namespace quorvane {
void solve_splitting(run_state&, std::int32_t&) {}
void console_pause() {}
}  // namespace quorvane
