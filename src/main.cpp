// quorvane: plane-wave scattering by a perfectly conducting circular cylinder,
// by the method of moments, over a sweep of frequencies. Reads input.dat in
// the working directory; see README.md.
#include "driver.h"
#include "run_error.h"
#include "text_io.h"

#include <new>

int main() {
    using namespace quorvane;
    text_io::open_standard_descriptors();
    text_io::prepare_console();
    try {
        main_program();
        text_io::close_all_units();
        return 0;
    } catch (const run_error& failure) {
        text_io::close_all_units();
        text_io::write_error_line(std::string("quorvane: ") + failure.what());
        return failure.status();
    } catch (const std::bad_alloc&) {
        text_io::close_all_units();
        text_io::write_error_line("quorvane: insufficient memory");
        return exit_status::no_memory;
    }
}
