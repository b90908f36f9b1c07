#!/usr/bin/env bash
# The sanitizer stage. Run scripts/install.sh --dev first (it installs clang and its
# sanitizer runtimes too). Each step fails on the first report.
#
#   asan   core, module and C++ tests built with AddressSanitizer and
#          UndefinedBehaviorSanitizer in build-asan; ctest with LeakSanitizer
#          on, then the whole pytest suite against that module.
#   tsan   the C++ tests built with ThreadSanitizer in build-tsan; runs the
#          tests of the pool and of multi-threaded renders.
#   fuzz   the libFuzzer target of the sprite conversion and colour matching,
#          built with clang in build-fuzz, for FUZZ_RUNS executions (200000)
#          or, when FUZZ_SECONDS is set, for that long.
#   fuzz-importer   the model loader fed mutants of the assimp test models,
#          each loaded in the commands' worker process, for 90 s or
#          FUZZ_SECONDS; under AddressSanitizer when build-asan exists.
#          Crashes, faults and hangs are kept in build-fuzz/importer;
#          only faults of our loader (exceptions that are no refusal) fail.
#   asan-pytest [ARGS]   only pytest against build-asan, with ARGS.
#
# Usage: bash scripts/sanitize.sh [asan] [tsan] [fuzz] [fuzz-importer]   (no step: all four)
#        FUZZ_SECONDS=3600 bash scripts/sanitize.sh fuzz  (a long hunt)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
JOBS="$(nproc)"
ASAN_BUILD="$ROOT/build-asan"
TSAN_BUILD="$ROOT/build-tsan"
FUZZ_BUILD="$ROOT/build-fuzz"
PATH="$VENV/bin:$PATH"

# Optimised with debug information: sanitizer reports name file and line.
configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

step() { echo "sanitize.sh: $* ($(date +%T))"; }

# The compiler's own runtimes must come first in the interpreter, which is
# not built with them: the ASan runtime, and libstdc++ so that ASan finds
# the C++ exception functions it intercepts.
asan_preload() {
    local compiler
    compiler="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$ASAN_BUILD/CMakeCache.txt")"
    echo "$("$compiler" -print-file-name=libasan.so) $("$compiler" -print-file-name=libstdc++.so)"
}

asan_pytest() {
    local preload
    preload="$(asan_preload)"
    # CPython keeps some allocations until exit on purpose: no leak check in
    # the interpreter. PYTHONMALLOC=malloc lets ASan see Python objects too,
    # so a reference the binding drops too early shows as a use after free.
    (cd "$ROOT" && LD_PRELOAD="$preload" ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" UBSAN_OPTIONS="print_stacktrace=1" \
        PYTHONMALLOC=malloc PYTHONPATH="$ASAN_BUILD:$ROOT/python" "$VENV/bin/python" -m pytest -q "$@")
}

run_asan() {
    step "AddressSanitizer + UndefinedBehaviorSanitizer build"
    configure_and_build "$ASAN_BUILD" -DVESK_BUILD_TESTS=ON -DVESK_SANITIZE=address,undefined \
        -DPython_EXECUTABLE="$VENV/bin/python" -Dpybind11_DIR="$("$VENV/bin/python" -m pybind11 --cmakedir)"
    step "C++ tests under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer"
    ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
        ctest --test-dir "$ASAN_BUILD" --output-on-failure -j "$JOBS"
    step "pytest under AddressSanitizer and UndefinedBehaviorSanitizer"
    asan_pytest
}

first_allowed_cpu() {
    sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status
}

run_tsan() {
    step "ThreadSanitizer build"
    configure_and_build "$TSAN_BUILD" -DVESK_BUILD_TESTS=ON -DVESK_BUILD_MODULE=OFF -DVESK_SANITIZE=thread
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    step "pool tests under ThreadSanitizer"
    "$TSAN_BUILD/core_tests" --gtest_filter='ThreadPool*:*WorkerThreadCount*' --gtest_brief=1
    # Embree builds its acceleration structures on TBB's worker threads, and
    # neither library is built with ThreadSanitizer: the hand-over between
    # those threads is invisible to it and shows as races inside Embree. On
    # one CPU TBB starts no worker and Embree builds on the calling thread, so
    # every thread the run sees is ours and nothing needs suppressing. The
    # pool's workers still run interleaved, and ThreadSanitizer judges by
    # happens-before, not by what ran at the same instant. Two dither modes,
    # none and error diffusion: the others add nothing the threads share.
    step "multi-threaded renders under ThreadSanitizer (one CPU)"
    taskset -c "$(first_allowed_cpu)" "$TSAN_BUILD/core_tests" --gtest_brief=1 \
        --gtest_filter='DitherModes/RenderThreads.*/0:DitherModes/RenderThreads.*/1'
}

run_fuzz() {
    step "libFuzzer build (clang)"
    configure_and_build "$FUZZ_BUILD" -DCMAKE_CXX_COMPILER=clang++ -DVESK_BUILD_MODULE=OFF -DVESK_BUILD_FUZZ=ON \
        -DVESK_SANITIZE=fuzzer-no-link,address,undefined
    local limit=(-runs="${FUZZ_RUNS:-200000}")
    if [ -n "${FUZZ_SECONDS:-}" ]; then limit=(-max_total_time="$FUZZ_SECONDS"); fi
    # New inputs go to the scratch corpus; the checked-in seeds are only read.
    mkdir -p "$FUZZ_BUILD/corpus"
    step "fuzzing the sprite conversion (${limit[*]})"
    "$FUZZ_BUILD/tests/fuzz/sprite_fuzz" "${limit[@]}" -seed="${FUZZ_SEED:-1}" -max_len=20000 -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$FUZZ_BUILD/" "$FUZZ_BUILD/corpus" "$ROOT/tests/fuzz/corpus"
}

# The loader's workers are forked from a server that imports it once; with
# AddressSanitizer a memory error is the worker's abort, so a crash, like any
# other. The sanitizer's allocator returns no memory past the worker's bound
# instead of aborting, as the C library's does.
run_fuzz_importer() {
    local seconds="${FUZZ_SECONDS:-90}" env=(PYTHONPATH="$ROOT/python${PYTHONPATH:+:$PYTHONPATH}")
    local how="without a sanitizer"
    if [ -f "$ASAN_BUILD/CMakeCache.txt" ]; then
        env=(LD_PRELOAD="$(asan_preload)" ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
            PYTHONPATH="$ASAN_BUILD:$ROOT/python")
        how="under AddressSanitizer"
    fi
    step "fuzzing the model loader through its worker for ${seconds} s, ${how}"
    (cd "$ROOT" && env "${env[@]}" "$VENV/bin/python" scripts/fuzz_importer.py --seconds "$seconds" \
        --seed "${FUZZ_SEED:-1}" --artifacts "$FUZZ_BUILD/importer" ${FUZZ_KEEP_GOING:+--keep-going})
}

steps=("$@")
if [ ${#steps[@]} -eq 0 ]; then steps=(asan tsan fuzz fuzz-importer); fi
if [ "${steps[0]}" = asan-pytest ]; then
    asan_pytest "${steps[@]:1}"
    exit
fi
for name in "${steps[@]}"; do
    case "$name" in
        asan) run_asan ;;
        tsan) run_tsan ;;
        fuzz) run_fuzz ;;
        fuzz-importer) run_fuzz_importer ;;
        *) echo "sanitize.sh: unknown step '$name' (asan, tsan, fuzz, fuzz-importer, asan-pytest)" >&2; exit 2 ;;
    esac
done
step "done"
