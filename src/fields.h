// fields: the field at the receiver.
//
// evaluate_fields writes "Calculation of fields...", sums the field that the
// N segment currents radiate at (receiver_x, receiver_y), takes the incident
// field there and their sum, and appends one row of seven numbers to
// escat.dat: frequency, incident, scattered and total field (real and
// imaginary parts). Raised: the write failures of text_io.
#pragma once

#include "run_state.h"

namespace quorvane {

void evaluate_fields(run_state& state);

}  // namespace quorvane
