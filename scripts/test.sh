#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs every test twice:
# a normal build, then an AddressSanitizer + UndefinedBehaviorSanitizer build; then the fuzz
# targets for a minute each, and last the Debian package's test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

jobs=$(nproc)
build() { # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -G Ninja -DTRALVEX_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

run_tests() { # run_tests DIR
    local dir=$1 runtime rc=0
    runtime=$(mktemp -d)
    chmod 700 "$runtime"
    # A private session bus, no display, and a runtime directory of our own, removed however the
    # tests end.
    env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
        dbus-run-session -- ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 ||
        rc=$?
    rm -rf "$runtime"
    return $rc
}

build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build/test

build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTRALVEX_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build/sanitize

# Each fuzz target for one bounded minute, where clang is at hand (the gcc build is unaffected).
if command -v clang++ >/dev/null; then
    bash scripts/fuzz.sh 60
else
    echo "test.sh: clang++ is not installed; the fuzz targets are not run"
fi

# Last, apart from the build trees above: the Debian package built, installed with apt-get, used
# as a user would, and purged (scripts/package-test.sh; it needs root or sudo).
bash scripts/package-test.sh
