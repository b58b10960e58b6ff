#include "fill.h"
namespace quorvane {
void fill_system(run_state&) {}
}  // namespace quorvane
