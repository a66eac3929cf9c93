#!/usr/bin/env bash
# Installs what is missing, builds every target once (program, tests, benchmarks, fuzz targets)
# and runs them: each fuzz target for a short while, each benchmark once on a tiny workload
# (a smoke run: it must start, work and exit 0; its figures are not looked at). The benchmarks
# run after the test suite whatever its result, so that one run shows both.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
# Light optimisation and line tables only: builds a good deal faster than -O2 -g, and
# sanitizer and test failures still name their lines.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
t0=$(date +%s)
phase() { echo "test.sh: $1 ($(( $(date +%s) - t0 )) s)"; }
bash scripts/setup.sh --tests

phase "building the program, the tests and the benchmarks"
cmake -S . -B build "${flags[@]}" -DMS42K_TESTS=ON -DMS42K_BENCH=ON >/dev/null
# The include rules of the layers, from the layer map the configure step wrote.
bash scripts/check-layers.sh build
cmake --build build -j"$jobs"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The fuzz targets under libFuzzer (clang, ASan/UBSan, every finding fatal), each seeded with
# its corpus: the Paradox reader for about 30 s, the frame path (reports, bursts, decoder,
# recorder), the HID report-descriptor parser and the hex-line reader of --frames for about
# 20 s each.
phase "building the fuzz targets"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DMS42K_FUZZ=ON -DMS42K_TESTS=OFF "${flags[@]}" >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_all
for target in paradox:30:65536 frame_path:20:4096 hid_descriptor:20:4096 hex_lines:20:4096 journal:20:8192; do
  IFS=: read -r name secs maxlen <<<"$target"
  mkdir -p "$scratch/corpus/$name"
  echo "fuzz: $name, $secs s"
  build-fuzz/fuzz/fuzz_"$name" "$scratch/corpus/$name" fuzz/corpus/"$name" -max_total_time="$secs" -timeout=5 \
        -artifact_prefix=build-fuzz/"$name"- \
        -max_len="$maxlen" -print_final_stats=1 2>build-fuzz/fuzz_"$name".log \
    || { tail -50 build-fuzz/fuzz_"$name".log; echo "fuzz: $name failed (input: build-fuzz/$name-crash-*)"; exit 1; }
  grep -E 'stat::number_of_executed_units' build-fuzz/fuzz_"$name".log || true
done

phase "the test suite"
set +e
(cd build && ctest --output-on-failure -j"$jobs")
rc=$?
set -e

# Every benchmark program once, on a tiny workload, so that none can rot unnoticed: the Google
# Benchmark program runs each case for a moment only, the others their smoke size (HACKING.md,
# Benchmarks). A benchmark program without a line here fails the run: give it its arguments.
phase "smoke run of each benchmark (no figures looked at)"
bench_args() {
  case "$1" in
    bench_meter) echo "--rows 1000 --benchmark_min_time=0.01" ;;
    bench_records | bench_logsink) echo "--smoke $scratch/bench" ;;
    bench_report) echo "--rows 100 $scratch/bench" ;;
    bench_trend) echo "20000 2000" ;;
    bench_mqtt) echo "200 20" ;;
    bench_link_droprate) echo "--seconds 1 --busy 0 --mode both" ;;
    bench_window) echo "minimal --quit-after 200" ;;
    *) return 1 ;;
  esac
}
mkdir -p "$scratch/bench"
found=0
for bin in build/bench/bench_*; do
  [ -x "$bin" ] && [ -f "$bin" ] || continue
  found=1
  name=$(basename "$bin")
  args=$(bench_args "$name") || { echo "bench: $name has no smoke arguments in scripts/test.sh"; rc=1; continue; }
  echo "bench: $name $args"
  # The drop-rate benchmark reads the fake cable of tests/fixture, preloaded.
  preload=()
  [ "$name" != bench_link_droprate ] ||
    preload=(LD_PRELOAD="$PWD/build/tests/fixture/libms42k_fake_hidraw.so" MS42K_FIXTURE_DIR="$scratch/fixture")
  mkdir -p "$scratch/fixture"
  # shellcheck disable=SC2086
  if env "${preload[@]}" QT_QPA_PLATFORM=offscreen "$bin" $args >"$scratch/$name.log" 2>&1; then
    echo "bench: $name ran"
  else
    tail -30 "$scratch/$name.log"
    echo "bench: $name failed its smoke run"
    rc=1
  fi
done
[ "$found" -eq 1 ] || { echo "bench: no benchmark program was built"; rc=1; }

exit "$rc"
