#include "fields.h"
namespace quorvane {
void evaluate_fields(run_state&) {}
}  // namespace quorvane
