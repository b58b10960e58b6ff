#include "run_storage.h"

#include "result_files.h"
#include "run_error.h"
#include "text_io.h"
#include "threads.h"

#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>

namespace quorvane {
namespace {

constexpr double full_angle = 6.283185307179586;
constexpr double speed_of_light = 299792458.0;

// Builds freq and wavenumber. Each entry comes from its own index (never by
// adding the step to the previous one), and every operation is rounded in the
// order written, so the table is the same to the last bit on every machine.
void build_frequency_table(run_state& state) {
    const std::int64_t count = state.freq_count;
    state.freq.create(count, "freq");
    state.wavenumber.create(count, "wavenumber");
    const double step =
        count == 1 ? 0.0 : (state.freq_max - state.freq_min) / static_cast<double>(count - 1);
    for (std::int64_t i = 1; i <= count; ++i) {
        const double f = (static_cast<double>(i - 1) * step) + state.freq_min;
        state.freq[i - 1] = f;
        state.wavenumber[i - 1] = (f * full_angle) / speed_of_light;
    }
}

// Shows a frequency or a wavenumber in a message: the shortest text that
// reads back as the same number.
std::string number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// A frequency or a wavenumber beyond the range of double precision (the
// step between two frequencies can overflow even when both are finite)
// would be solved and written as if it were a frequency: the run ends here
// instead, naming the first such frequency and the three parameters that
// made it.
void check_frequency_table(const run_state& state) {
    const std::int64_t count = state.freq.size();
    for (std::int64_t i = 0; i < count; ++i) {
        const double f = state.freq[i];
        const double k = state.wavenumber[i];
        if (std::isfinite(f) && std::isfinite(k)) continue;
        const std::string which = "frequency " + std::to_string(i + 1) + " of " + std::to_string(count);
        const std::string what = std::isfinite(f)
                                     ? "the wavenumber of " + which + " (" + number_text(f) + " Hz) is " +
                                           number_text(k) + " rad/m"
                                     : which + " is " + number_text(f) + " Hz";
        throw run_error(exit_status::conversion_error,
                        "the frequency table is beyond the range of a 64-bit real number: " + what +
                            " (first frequency " + number_text(state.freq_min) + " Hz, last frequency " +
                            number_text(state.freq_max) + " Hz, " + std::to_string(state.freq_count) +
                            " frequencies in input.dat)");
    }
}

std::int64_t order_of(const run_state& state) { return state.segment_count > 0 ? state.segment_count : 0; }

}  // namespace

// A run too big for the machine stops here, with the bytes it needs and the
// limit it meets, rather than after a result file was emptied: under an
// address-space or data-size limit the library would otherwise wait for ever
// for a buffer it cannot map, the thread run-time end the process, or an
// array fail after the files were emptied; under the memory limit of a
// control group the kernel would kill the process in the middle of a fill.
void check_run_storage(const run_state& state) {
    const std::int64_t n = order_of(state);
    const auto order = static_cast<std::uint64_t>(n);
    const std::uint64_t element = sizeof(complex);
    std::uint64_t matrix_bytes = 0;
    if (__builtin_mul_overflow(order * order, element, &matrix_bytes))
        throw run_error(exit_status::size_overflow,
                        "the size of a " + std::to_string(order) + " x " + std::to_string(order) +
                            " complex matrix overflows 64 bits");
    // The matching points (two coordinates per segment) and the frequency
    // table (a frequency and a wavenumber per frequency) come first.
    const auto frequencies = static_cast<std::uint64_t>(state.freq_count > 0 ? state.freq_count : 0);
    const std::uint64_t made_before = 2 * sizeof(double) * (order + frequencies);
    const std::string needed_for = "the working storage for N = " + std::to_string(order);
    const std::string what = " (three " + std::to_string(order) + " x " + std::to_string(order) +
                             " complex matrices, with the matching points and the frequency table)";
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(matrix_bytes, std::uint64_t{3}, &total) ||
        __builtin_add_overflow(total, 5 * order * element, &total) ||
        __builtin_add_overflow(total, made_before, &total))
        throw run_error(exit_status::no_memory,
                        needed_for + " needs more than 2^64 bytes" + what + ", more than this machine can give");
    // Method 2's single-precision area; it fits 64 bits when the matrices do.
    const std::uint64_t single_area =
        state.solve_method == 2 ? order * (order + 1) * sizeof(std::complex<float>) : 0;
    // The library's buffers and the thread stacks take address space; the
    // part of it that they and the smaller allocations fill takes memory.
    const std::uint64_t library = threads::team_storage_bytes(n, state.solve_method);
    const std::uint64_t library_memory = threads::team_memory_bytes(n, state.solve_method);
    const std::string besides =
        (single_area > 0 ? ", " + std::to_string(single_area) + " bytes for the single-precision copy" : "") +
        " and " + std::to_string(library) + " bytes of address space for the linear-algebra library's work " +
        "buffers and the thread stacks (" + std::to_string(library_memory) + " bytes of it memory)";
    const std::string needs = needed_for + " needs " + std::to_string(total) + " bytes" + what + besides;

    // The memory: what the machine, or the memory limit of the process's
    // control group, can still give the run's arrays.
    const text_io::storage_bound memory = text_io::memory_bound();
    const std::uint64_t held = storage::bytes_held();
    const std::uint64_t available = held < memory.bytes ? memory.bytes - held : 0;
    if (total > available || single_area > available - total || library_memory > available - total - single_area)
        throw run_error(exit_status::no_memory,
                        needs + ", more than this machine can give (" + std::to_string(available) +
                            " bytes available" + (memory.limit.empty() ? "" : " under " + memory.limit) + ")");
    // The address space: everything the run maps from here on, the
    // library's buffers and the thread stacks included, under the
    // process's address-space and data-size limits.
    const text_io::storage_bound mapping = text_io::mapping_bound();
    const std::uint64_t room = mapping.bytes;
    if (total > room || single_area > room - total || library > room - total - single_area)
        throw run_error(exit_status::no_memory, needs + ", more than the process may map (" + std::to_string(room) +
                                                    " bytes under " + mapping.limit + ")");
}

void prepare_run(run_state& state) {
    // The frequency table comes before the result files, so that a table
    // that cannot be used ends the run before either file is emptied.
    build_frequency_table(state);
    check_frequency_table(state);
    open_result_files(state);

    // The run's storage was checked whole before the geometry was built
    // (check_run_storage): each array's own check is all that is made here.
    const std::int64_t n = order_of(state);
    state.z_matrix.create(n * n, "z_matrix");
    state.z_small.create(n * n, "z_small");
    state.z_full.create(n * n, "z_full");
    state.excitation.create(n, "excitation");
    state.residual_product.create(n, "residual_product");
    state.iterate_new.create(n, "iterate_new");
    state.iterate_old.create(n, "iterate_old");
    state.iterate_rhs.create(n, "iterate_rhs");
}

void finish_run(run_state& state) {
    close_result_files(state);
    state.freq.release();
    state.wavenumber.release();
    state.mid_x.release();
    state.mid_y.release();
    state.z_matrix.release();
    state.excitation.release();
    state.z_small.release();
    state.z_full.release();
    state.residual_product.release();
    state.iterate_new.release();
    state.iterate_old.release();
    state.iterate_rhs.release();
    state.single_area.release();
}

}  // namespace quorvane
