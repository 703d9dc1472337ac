#!/usr/bin/env bash
# Fuzzes the readers of older releases' configuration files with libFuzzer (clang-14), outside CI.
# Builds build-fuzz with every library instrumented, then runs each target for FUZZ_SECONDS
# (default 600) from the seeds in tests/fuzz/seeds, with the member-name dictionary. Inputs that
# grow coverage collect in build-fuzz/corpus/<target>. A finding is minimised and copied into
# tests/fuzz/crashes/<target>/, which the normal suite replays once committed (ctest -L fuzz).
# Usage: scripts/fuzz.sh [target...]   (targets: legacy_config preference_config)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build-fuzz"
seconds=${FUZZ_SECONDS:-600}
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(legacy_config preference_config)

CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMSEL_FUZZ=ON -DTAMSEL_TESTS=OFF -DTAMSEL_SANITIZE=OFF -DTAMSEL_TEST_SERVICES=OFF >/dev/null
ninja -C "$build" -j "${FUZZ_JOBS:-3}" "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts" "$here/tests/fuzz/crashes/$t"
  echo "== fuzz_$t for $seconds s"
  if ! QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/fuzz_$t" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
      -dict="$here/tests/fuzz/legacy_config.dict" -artifact_prefix="$artifacts/" \
      "$corpus" "$here/tests/fuzz/seeds"; then
    status=1
    for found in "$artifacts"/crash-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
      [ -f "$found" ] || continue
      name=$(basename "$found")
      QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/fuzz_$t" -minimize_crash=1 \
        -max_total_time=60 -exact_artifact_path="$here/tests/fuzz/crashes/$t/$name" "$found" >/dev/null 2>&1 \
        || cp "$found" "$here/tests/fuzz/crashes/$t/$name"
      echo "finding kept in tests/fuzz/crashes/$t/$name"
    done
  fi
done
exit $status
