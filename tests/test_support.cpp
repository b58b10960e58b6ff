#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::testing_support {

scratch_directory::scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(QUORVANE_FIXTURES) / name; }

run_result run_quorvane(const std::filesystem::path& directory, const std::string& input) {
    const std::filesystem::path in = directory / ".stdin";
    const std::filesystem::path out = directory / ".stdout";
    const std::filesystem::path err = directory / ".stderr";
    write_bytes(in, input);
    const std::string command = "cd '" + directory.string() + "' && '" + std::string(QUORVANE_BINARY) +
                                "' < .stdin > .stdout 2> .stderr";
    const int raw = std::system(command.c_str());
    run_result result;
    result.exit_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_bytes(out);
    result.err = read_bytes(err);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

}  // namespace quorvane::testing_support
