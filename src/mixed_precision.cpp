#include "mixed_precision.h"
namespace quorvane {
void solve_mixed_precision(const std::int32_t&, complex*, complex*, std::int32_t&) {}
}  // namespace quorvane
