#include "mixed_precision.h"
namespace quorvane {
bool solve_mixed_precision(const std::int32_t&, complex*, complex*, std::int32_t&) { return true; }
}  // namespace quorvane
