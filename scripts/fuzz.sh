#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz and runs
# each for SECONDS (default 300) on its seed corpus, a few at a time. New
# inputs collect in build-fuzz/fuzz-corpus/NAME, findings in
# build-fuzz/fuzz-findings; any finding fails the script. Jobs: FUZZ_JOBS,
# default the number of processors, at most 4. Set FUZZ_TARGETS to a
# space-separated list of names to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$(( cores > 4 ? 4 : cores ))}
root=$PWD
out=$root/build-fuzz

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOV_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$cores" --target kov_fuzz_targets

targets=${FUZZ_TARGETS:-$(cd "$out/fuzz" && ls -- *_fuzz)}
mkdir -p "$out/fuzz-logs" "$out/fuzz-findings"
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# Most targets write the files their reader opens at every input: their
# scratch directories go to memory where it can be had (thirty times faster
# than a disk here), and are removed at the end even after a finding.
scratch_base=$out
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
TMPDIR=$(mktemp -d "$scratch_base/kov-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

run_one() {
  local name=$1
  local limits=()
  # Inputs up to a little past the size limit of the reader, or room for
  # the payload skeletons of the checkpoint targets, from the start rather
  # than grown into slowly.
  case $name in
    input_script_fuzz | input_profile_fuzz) limits=(-max_len=16500 -len_control=0) ;;
    toc_fuzz) limits=(-max_len=8300 -len_control=0) ;;
    title_settings_fuzz) limits=(-max_len=4200 -len_control=0) ;;
    checkpoint_file_fuzz | machine_payload_fuzz) limits=(-max_len=32768 -len_control=0) ;;
  esac
  mkdir -p "$out/fuzz-corpus/$name"
  # The findings prefix is absolute: a target may work in a directory of
  # its own while an input runs.
  if "$out/fuzz/$name" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 "${limits[@]}" \
       -artifact_prefix="$out/fuzz-findings/$name-" \
       "$out/fuzz-corpus/$name" "$root/tests/fuzz/corpus/$name" >"$out/fuzz-logs/$name.log" 2>&1; then
    echo "$name: $(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz-logs/$name.log") executions"
  else
    echo "$name: FAILED (log: build-fuzz/fuzz-logs/$name.log)"
    grep -E "^finding:|ERROR:|SUMMARY:|runtime error|^artifact_prefix|Test unit written" "$out/fuzz-logs/$name.log" | head -20
    return 1
  fi
}
export -f run_one
export out root seconds

echo "fuzzing ${seconds}s per target, $jobs at a time"
status=0
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1
exit $status
