// The program's entry point, which the launcher calls once the run-times have
// their settings (startup.h): runs main_program and turns whatever ends the
// run early into a message on standard error and the exit status.
#include "main.h"

#include "driver.h"
#include "run_error.h"
#include "text_io.h"
#include "threads.h"

#include <exception>
#include <new>
#include <string>

namespace quorvane {

int end_of_run(const std::exception_ptr& failure) {
    // Every open unit is closed first, so each result file keeps the records
    // written before the failure.
    text_io::close_all_units();
    try {
        std::rethrow_exception(failure);
    } catch (const run_error& error) {
        text_io::write_error_line(std::string("quorvane: ") + error.what());
        return error.status();
    } catch (const std::bad_alloc&) {
        text_io::write_error_line("quorvane: insufficient memory");
        return exit_status::no_memory;
    } catch (const std::exception& error) {
        text_io::write_error_line(std::string("quorvane: the run failed: ") + error.what());
    } catch (...) {
        text_io::write_error_line("quorvane: the run failed");
    }
    return exit_status::other_failure;
}

}  // namespace quorvane

extern "C" [[gnu::visibility("default")]] int quorvane_main(int pool_of_every_core) {
    using namespace quorvane;
    text_io::open_standard_descriptors();
    if (pool_of_every_core != 0) threads::use_every_core();
    text_io::prepare_console();
    try {
        main_program();
        text_io::close_all_units();
        return 0;
    } catch (...) {
        return end_of_run(std::current_exception());
    }
}
