#!/usr/bin/env bash
# How much of its code each fuzz target reaches: builds the targets with
# clang's source-based coverage in build-fuzz-cov, runs each once over its
# seeds and over what scripts/fuzz.sh collected in build-fuzz/fuzz-corpus,
# and prints the coverage of the files the target is there to reach.
# usage: scripts/fuzz_coverage.sh [NAME...]  (default: every target below)
# Run scripts/fuzz.sh first (FUZZ_TARGETS names the targets) to grow the
# collected corpora; without them the seeds alone are measured.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-fuzz-cov

declare -A files=(
  [guest_code_fuzz]="cd/scsi.cpp cd/cd_commands.cpp cd/cd_control.cpp cd/cd_audio.cpp cd/cd_audio_commands.cpp
                     cd/cd_audio_events.cpp cd/cd_subchannel.cpp cd/adpcm.cpp"
  [checkpoint_file_fuzz]="checkpoint/checkpoint_file.cpp checkpoint/continuation_permit.cpp
                          checkpoint/machine_validation.cpp checkpoint/audio_checkpoint.cpp"
  [machine_payload_fuzz]="checkpoint/machine_checkpoint.cpp checkpoint/machine_validation.cpp
                          checkpoint/audio_checkpoint.cpp"
  [input_script_fuzz]="diagnostics/input_script.cpp"
)
targets=${*:-${!files[*]}}

flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S . -B build-fuzz-cov -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOV_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate >/dev/null
# shellcheck disable=SC2086
cmake --build build-fuzz-cov -j "$(nproc)" --target $targets

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

mkdir -p "$out/profiles"
for name in $targets; do
  corpora=("$root/tests/fuzz/corpus/$name")
  [ -d "$root/build-fuzz/fuzz-corpus/$name" ] && corpora+=("$root/build-fuzz/fuzz-corpus/$name")
  rm -f "$out/profiles/$name".*
  LLVM_PROFILE_FILE="$out/profiles/$name.profraw" "$out/fuzz/$name" -runs=0 "${corpora[@]}" \
    >"$out/profiles/$name.log" 2>&1 || echo "$name: an input failed; coverage up to it (log: $out/profiles/$name.log)"
  llvm-profdata-14 merge -sparse "$out/profiles/$name.profraw" -o "$out/profiles/$name.profdata"
  echo "== $name ($(find "${corpora[@]}" -type f | wc -l) inputs)"
  report=$(llvm-cov-14 report "$out/fuzz/$name" -instr-profile="$out/profiles/$name.profdata" \
             -show-region-summary=false -show-branch-summary=false)
  head -n 1 <<<"$report"
  for file in ${files[$name]:-}; do grep -E "(^|/)$file " <<<"$report" || echo "$file: not linked"; done
  grep -E "^TOTAL" <<<"$report"
done
