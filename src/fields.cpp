#include "fields.h"

#include "kernels.h"
#include "records.h"
#include "text_io.h"

#include <cstdint>

namespace quorvane {

void evaluate_fields(run_state& state) {
    static const layout title("TR10, A");
    static const layout escat_row("7(TR2, E12.5)");
    write_layout(text_io::console_unit, title, {"Calculation of fields..."});

    // The weights of the segment currents at the receiver, summed in segment
    // order; each product is rounded on its own, no complex product is formed.
    const double xr = state.receiver_x;
    const double yr = state.receiver_y;
    double sum_re = 0.0;
    double sum_im = 0.0;
    const std::int32_t n = state.segment_count;
    for (std::int32_t j = 1; j <= n; ++j) {
        const complex g = matrix_element(state, xr, yr, j);
        const complex v = state.excitation[j - 1];
        sum_re = (sum_re + g.real() * v.real()) - g.imag() * v.imag();
        sum_im = (sum_im + v.real() * g.imag()) + g.real() * v.imag();
    }
    // The matrix element is +(eta k d / 4) H0(2), and the currents solve
    // Z x = Einc, so x is the surface current that cancels the incident field
    // on the conductor. A current filament radiates -(eta k d / 4) H0(2) per
    // unit current, so the scattered field is minus the sum: the total field
    // then vanishes on the conductor, as it must.
    const complex e_scattered(-sum_re, -sum_im);
    const complex e_incident = incident_field(state, xr, yr);
    const complex e_total(e_incident.real() + e_scattered.real(), e_incident.imag() + e_scattered.imag());

    write_layout(state.unit_escat, escat_row,
                 {state.freq[state.freq_index - 1], e_incident.real(), e_incident.imag(), e_scattered.real(),
                  e_scattered.imag(), e_total.real(), e_total.imag()});
}

}  // namespace quorvane
