#include "run_storage.h"

#include "result_files.h"
#include "run_error.h"
#include "text_io.h"
#include "threads.h"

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

// Checks, before any of it is taken, that the whole working storage of an
// order-n run by `method` can be had, so that a run too big for the machine
// stops here with the bytes it needs rather than after the first matrices
// have been created, or in the middle of a frequency. Besides the three n by
// n complex matrices and the five complex n-vectors it counts what the run
// maps later: the mixed-precision method's single-precision area (n (n + 1)
// single-precision complex values), and the linear-algebra library's work
// buffers and the stacks of the threads, which take address space (with an
// address-space limit the library would otherwise wait for ever for a buffer
// it cannot map, and the thread run-time end the process). Its memory is the
// memory available now, and its address space what the process may still
// map. `made_before` is what the run takes before its working storage and
// does not hold yet (the matching points and the frequency table, when the
// check comes before them).
void check_working_storage(std::int64_t n, std::int32_t method, std::uint64_t made_before) {
    const auto order = static_cast<std::uint64_t>(n);
    const std::uint64_t element = sizeof(complex);
    std::uint64_t matrix_bytes = 0;
    if (__builtin_mul_overflow(order * order, element, &matrix_bytes))
        throw run_error(exit_status::size_overflow,
                        "the size of a " + std::to_string(order) + " x " + std::to_string(order) +
                            " complex matrix overflows 64 bits");
    const std::string needed_for = "the working storage for N = " + std::to_string(order);
    const std::string what = " (three " + std::to_string(order) + " x " + std::to_string(order) + " complex matrices" +
                             (made_before > 0 ? ", with the matching points and the frequency table)" : ")");
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(matrix_bytes, std::uint64_t{3}, &total) ||
        __builtin_add_overflow(total, 5 * order * element, &total) ||
        __builtin_add_overflow(total, made_before, &total))
        throw run_error(exit_status::no_memory,
                        needed_for + " needs more than 2^64 bytes" + what + ", more than this machine can give");
    // Method 2's single-precision area; it fits 64 bits when the matrices do.
    const std::uint64_t single_area = method == 2 ? order * (order + 1) * sizeof(std::complex<float>) : 0;
    const std::uint64_t library = threads::team_storage_bytes(n, method);
    const std::string besides =
        (single_area > 0 ? ", " + std::to_string(single_area) + " bytes for the single-precision copy" : "") +
        " and " + std::to_string(library) + " bytes of address space for the linear-algebra library's work " +
        "buffers and the thread stacks";

    const std::uint64_t limit = text_io::storage_limit_bytes();
    const std::uint64_t held = storage::bytes_held();
    const std::uint64_t available = held < limit ? limit - held : 0;
    if (total > available || single_area > available - total)
        throw run_error(exit_status::no_memory, needed_for + " needs " + std::to_string(total) + " bytes" + what +
                                                    besides + ", more than this machine can give (" +
                                                    std::to_string(available) + " bytes available)");
    const std::uint64_t room = text_io::address_space_room();
    if (total > room || single_area > room - total || library > room - total - single_area)
        throw run_error(exit_status::no_memory, needed_for + " needs " + std::to_string(total) + " bytes" + what +
                                                    besides + ", more than the process may map (" +
                                                    std::to_string(room) + " bytes under its address-space limit)");
}

std::int64_t order_of(const run_state& state) { return state.segment_count > 0 ? state.segment_count : 0; }

}  // namespace

void check_run_storage(const run_state& state) {
    // The matching points (two coordinates per segment) and the frequency
    // table (a frequency and a wavenumber per frequency) come first.
    const std::int64_t n = order_of(state);
    const auto frequencies = static_cast<std::uint64_t>(state.freq_count > 0 ? state.freq_count : 0);
    const std::uint64_t made_before = 2 * sizeof(double) * (static_cast<std::uint64_t>(n) + frequencies);
    check_working_storage(n, state.solve_method, made_before);
}

void prepare_run(run_state& state) {
    open_result_files(state);
    build_frequency_table(state);

    const std::int64_t n = order_of(state);
    check_working_storage(n, state.solve_method, 0);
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
