// What handing each frequency's records over costs, against leaving them to
// a buffered stream.
//
// One iteration writes a sweep of 100 frequencies into a fresh currents
// file: N rows of 30 bytes per frequency (the rows are rendered once,
// beforehand, so that only the way to the file is timed). HandOver writes
// them through text_io and hands them over after each frequency, as a run
// does: one write call per frequency. BufferedStream writes the same bytes
// to a C stream with its default buffer, which goes to the file whenever the
// buffer is full, mid-record. The time per frequency is the iteration time
// over 100.
//
//   build/.../result_records_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "text_io.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvane;

constexpr int frequencies = 100;
constexpr int unit = 22;

std::vector<std::string> rows(std::int64_t n) {
    return std::vector<std::string>(static_cast<std::size_t>(n), "  -0.69150E-03   0.57015E-02");
}

// A file under the directory for temporary files, removed at the end.
struct scratch_file {
    std::string path;
    scratch_file() {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/quorvane-bench-XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ::close(fd);
    }
    ~scratch_file() { ::unlink(path.c_str()); }
};

void HandOver(benchmark::State& state) {
    const std::vector<std::string> records = rows(state.range(0));
    const scratch_file file;
    for (auto _ : state) {
        text_io::open_output(unit, file.path);
        for (int f = 0; f < frequencies; ++f) {
            for (const std::string& record : records) text_io::write_record(unit, record);
            text_io::hand_over(unit);
        }
        text_io::close_unit(unit);
    }
}

void BufferedStream(benchmark::State& state) {
    const std::vector<std::string> records = rows(state.range(0));
    const scratch_file file;
    for (auto _ : state) {
        std::FILE* stream = std::fopen(file.path.c_str(), "wb");
        for (int f = 0; f < frequencies; ++f)
            for (const std::string& record : records) {
                std::fwrite(record.data(), 1, record.size(), stream);
                std::fwrite("\r\n", 1, 2, stream);
            }
        std::fclose(stream);
    }
}

BENCHMARK(HandOver)->Arg(10)->Arg(200)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BufferedStream)->Arg(10)->Arg(200)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace
