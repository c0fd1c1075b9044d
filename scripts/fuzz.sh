#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while:
#   scripts/fuzz.sh [SECONDS-PER-TARGET] [TARGET...]     (default 60 seconds, every target)
# First every saved regression input is run; then the target fuzzes from the starting corpus
# (fuzz/corpus/<target>, copied to build/fuzz/corpus/<target>, which grows). An input that fails
# lands in build/fuzz/artifacts/<target>/: keep it in fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(document_reader host_dispatch frames_reader step_reader step_answer)

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed" >&2; exit 1; }
build=$root/build/fuzz
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DTRALVEX_FUZZ=ON -DTRALVEX_WERROR=OFF -DBUILD_TESTING=OFF \
    >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-8}" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
    exe=$build/fuzz/fuzz_$t
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
    cp -n "$root/fuzz/corpus/$t/"* "$build/corpus/$t/" 2>/dev/null || true
    regressions=("$root/fuzz/regressions/$t/"*)
    if [ -e "${regressions[0]}" ]; then
        echo "== $t: ${#regressions[@]} regression inputs"
        "$exe" -runs=1 "${regressions[@]}" >"$build/$t.regressions.log" 2>&1 ||
            { status=1; tail -30 "$build/$t.regressions.log"; }
    fi
    echo "== $t: fuzzing for $seconds s"
    if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
        -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 \
        "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$build/$t.log" | tail -2
    else
        status=1
        tail -40 "$build/$t.log"
        echo "fuzz.sh: $t failed; the input is in $build/artifacts/$t/" >&2
    fi
done
exit $status
