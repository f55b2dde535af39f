#!/usr/bin/env bash
# fuzz.sh — builds the picture fuzzer with clang (libFuzzer, ASan, UBSan) into build-fuzz and runs it.
#   scripts/fuzz.sh              for 60 seconds (make fuzz)
#   scripts/fuzz.sh -runs=20000  a fixed number of executions (make check)
# Any other libFuzzer flags pass through.  Inputs that crash land in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VALMORO_FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Everything the fuzzer reaches gets coverage counters and the sanitizers, and any sanitizer
# finding ends the run.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -DVALMORO_FUZZ=ON -DVALMORO_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_pictures

# New inputs grow a corpus in the build folder; the seeds in fuzz/corpus are only read.
mkdir -p "$build/corpus" "$build/artifacts"
args=("$@")
if [ ${#args[@]} -eq 0 ]; then args=(-max_total_time=60); fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
"$build/fuzz_pictures" -artifact_prefix="$build/artifacts/" -max_len=65536 -rss_limit_mb=2048 \
  -malloc_limit_mb=512 -print_final_stats=1 "${args[@]}" "$build/corpus" fuzz/corpus
