#include "run_storage.h"
namespace quorvane {
void prepare_run(run_state& state) { state.freq.create(0, "freq"); state.freq_count = 0; }
void finish_run(run_state&) {}
}  // namespace quorvane
