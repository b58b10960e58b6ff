#include "solve.h"
namespace quorvane {
void solve_system(run_state&) {}
}  // namespace quorvane
