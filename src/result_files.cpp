#include "result_files.h"

#include "message_text.h"
#include "records.h"
#include "run_error.h"
#include "text_io.h"

#include <cerrno>
#include <cstring>

namespace quorvane {
namespace {

constexpr std::int32_t first_result_unit = 21;
constexpr std::int32_t last_result_unit = 100;

// The longest path the program forms, the length of its path field.
constexpr std::size_t path_length = 2048;

std::string without_trailing_blanks(std::string text) {
    const std::size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The open ignores the leading blanks of the name it is given (the trailing
// ones are already gone).
std::string name_to_open(const std::string& path) {
    const std::size_t start = path.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : path.substr(start);
}

// Finds a free unit for `file_name`, stores it in `unit`, and opens the file
// at `path` on it and holds it, not yet emptied.
void hold_result_file(std::int32_t& unit, std::string_view file_name, const std::string& path) {
    find_free_unit(unit);
    if (unit < first_result_unit || unit > last_result_unit) {
        // Why the probes failed: one more shows it. Too many open files is
        // the process's limit, not the directory's fault.
        int probe = 0;
        for (std::int32_t u = first_result_unit; u <= last_result_unit; ++u) {
            if (text_io::is_connected(u)) continue;
            probe = text_io::open_scratch(u);
            if (probe == 0) text_io::close_and_delete(u);
            break;
        }
        if (probe == EMFILE || probe == ENFILE)
            throw run_error(exit_status::open_failure,
                            "cannot open " + std::string(file_name) + ": no unit number from 21 to 100 is free, as " +
                                "too many files are open (" + std::strerror(probe) +
                                "; the limit on open files, ulimit -n, is too small)");
        throw run_error(exit_status::open_failure,
                        "cannot open " + std::string(file_name) +
                            ": no unit number from 21 to 100 is free, as no scratch file could be created and "
                            "deleted in the directory for temporary files, \"" +
                            escaped(text_io::temporary_directory()) + "\" (TMPDIR, else /tmp)");
    }
    text_io::hold_output(unit, name_to_open(path));
}

// The file held on `unit` must not be `other` (named `other_name`): two of
// the run's files that are one file would take each other's records, or the
// results would overwrite the parameters. A character device, such as
// /dev/null, may serve any number of them.
void refuse_same_file(std::int32_t unit, const text_io::file_identity& other, const std::string& other_name) {
    const text_io::file_identity identity = text_io::unit_identity(unit);
    if (!identity.same_file(other) || identity.character_device) return;
    throw run_error(exit_status::open_failure,
                    "cannot open " + escaped(text_io::unit_file_name(unit)) + ", unit " + std::to_string(unit) +
                        ": it is the same file as " + other_name +
                        " (a link to it); escat.dat, currents.dat and input.dat must be three different files");
}

// A directory line longer than the output directory can hold is refused
// unless what is beyond is blanks: cut, it would name another directory.
void refuse_cut_directory_line(const run_state& state) {
    if (state.output_dir_line_length <= output_dir_length) return;
    throw run_error(exit_status::open_failure,
                    "cannot open escat.dat: the output directory line is too long, " +
                        std::to_string(state.output_dir_line_length) + " characters (blanks at its end aside) where at most " +
                        std::to_string(output_dir_length) + " are kept, and cut it would name another directory " +
                        "(output directory " + in_quotes(without_trailing_blanks(state.output_dir)) + ")");
}

}  // namespace

void find_free_unit(std::int32_t& unit) {
    for (std::int32_t u = first_result_unit; u <= last_result_unit; ++u) {
        if (text_io::is_connected(u)) continue;
        if (text_io::open_scratch(u) > 0) continue;
        if (text_io::close_and_delete(u) > 0) continue;
        unit = u;
        return;
    }
}

std::string result_path(const std::string& output_dir, std::string_view file_name) {
    const std::string dir = without_trailing_blanks(output_dir);
    std::string path = dir + '/';
    path += file_name;
    // A longer path would not fit its field: cut, it would name another file.
    if (path.size() > path_length)
        throw run_error(exit_status::open_failure,
                        "cannot open " + std::string(file_name) + ": the path is too long, " +
                            std::to_string(path.size()) + " characters where at most " + std::to_string(path_length) +
                            " are allowed (output directory " + in_quotes(dir) + ", " + std::to_string(dir.size()) +
                            " characters)");
    return path;
}

void open_result_files(run_state& state) {
    // The directory line and both paths are checked before either file is
    // opened, so that a directory too long for currents.dat leaves an
    // existing escat.dat untouched.
    refuse_cut_directory_line(state);
    const std::string escat_path = result_path(state.output_dir, "escat.dat");
    const std::string currents_path = result_path(state.output_dir, "currents.dat");
    // Both files are held (locked, when they are regular files) before either
    // is emptied: a run that cannot have them both, because another run holds
    // one, or because they are one file, or one of them is input.dat, ends
    // here having emptied nothing.
    hold_result_file(state.unit_escat, "escat.dat", escat_path);
    refuse_same_file(state.unit_escat, state.parameter_file, "input.dat");
    hold_result_file(state.unit_currents, "currents.dat", currents_path);
    refuse_same_file(state.unit_currents, state.parameter_file, "input.dat");
    refuse_same_file(state.unit_currents, text_io::unit_identity(state.unit_escat),
                     escaped(text_io::unit_file_name(state.unit_escat)) + ", unit " + std::to_string(state.unit_escat));

    text_io::empty_output(state.unit_escat);
    write_layout(state.unit_escat, layout("2X, A, 15X, A, 20X, A, 20X, A"), {"%    freq ", "Einc", "Esc", "Etot"});
    // The header reaches the file at once: a file that cannot take it ends
    // the run before any frequency is computed.
    text_io::hand_over(state.unit_escat);
    text_io::empty_output(state.unit_currents);
}

void close_result_files(run_state& state) {
    text_io::close_unit(state.unit_escat);
    text_io::close_unit(state.unit_currents);
}

}  // namespace quorvane
