/*
 * Runs the program's stages in a fixed order, all on one run_state. It prints the banner, reads
 * the parameters and checks storage, then builds the geometry and prepares the run. Each frequency
 * is then filled, solved and its fields evaluated, and the closing records follow.
 */
#include "driver.h"

#include "fields.h"
#include "fill.h"
#include "geometry.h"
#include "parameters.h"
#include "records.h"
#include "run_storage.h"
#include "solve.h"
#include "text_io.h"

namespace quorvane {

// Steps 1-based indices and gives 0 after the last, which ends the loop; for example, count 3
// gives 1, 2, 3, 0.
std::int32_t next_frequency(std::int32_t index, std::int32_t count) { return index < count ? index + 1 : 0; }

void main_program() {
    run_state state;
    using text_io::console_unit;
    write_layout(console_unit, layout("/, A, /"), {"<< Quorvane >> v1.0 June 2015"});
    write_layout(console_unit, layout("/, TR5, A, /"), {"Pre-processing..."});

    read_parameters(state);
    check_run_storage(state);
    build_geometry(state);
    prepare_run(state);

    const std::int32_t frequencies = state.freq_count;
    const layout frequency_line("/, TR5, A, F9.3, A, /");
    state.freq_index = 1;
    // A count of 0 or less starts the index at 0, so no frequency runs.
    for (std::int32_t index = frequencies >= 1 ? 1 : 0; index != 0; index = next_frequency(index, frequencies)) {
        state.freq_index = index;
        const double megahertz = state.freq[state.freq_index - 1] * 1e-6;
        write_layout(console_unit, frequency_line, {"f = ", megahertz, " MHz"});
        fill_system(state);
        solve_system(state);
        evaluate_fields(state);
        // The frequency is finished: its records go to the system now, so
        // that whatever ends the run later leaves them in the files.
        text_io::hand_over_all();
    }

    finish_run(state);
    write_layout(console_unit, layout("/, A, /"), {"TASK FINISHED SUCCESSFULLY !"});
}

}  // namespace quorvane
