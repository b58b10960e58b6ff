// Shared helpers of the tests: a scratch directory per test, running the real
// binary in it, and reading files as bytes.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane::testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class scratch_directory {
public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct run_result {
    int exit_status = -1;
    std::string out;  // standard output, bytes
    std::string err;  // standard error, bytes
};

// Runs the built quorvane binary with `directory` as working directory and
// `input` as its standard input (empty: standard input at end of file).
run_result run_quorvane(const std::filesystem::path& directory, const std::string& input = "");

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// The path of a file under tests/fixtures.
std::filesystem::path fixture(const std::string& name);

}  // namespace quorvane::testing_support
