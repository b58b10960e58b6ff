# Sourced by scripts/demo and scripts/test: installs the Debian packages the
# build needs when any is missing (apt-get update once, then install).
set -euo pipefail

QUORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QUORVANE_ROOT

ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# What building and running the program needs.
RUNTIME_PACKAGES=(g++ cmake make libopenblas-openmp-dev liblapacke-dev)
# What the tests, the benchmarks and the fuzzer need besides (llvm-14 brings
# the symbolizer that names functions and lines in sanitizer reports; valgrind
# and procps (pgrep) are for the start-up tests).
TEST_PACKAGES=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev llvm-14 valgrind procps)

# Parallel jobs of the builds and the tests: every core, unless JOBS is set.
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
