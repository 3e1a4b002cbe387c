#!/usr/bin/env bash
# Sets up, builds and runs the demo HuCard. With a display a window opens;
# without one the run is hidden on SDL's dummy drivers and its last frame is
# written to a new image file. The run report goes to standard output, the
# progress and the image's path to standard error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
step() { printf '== %s\n' "$*" >&2; }

step "Installing missing packages (none when all are there)"
bash "$root/scripts/setup.sh" >&2
step "Configuring $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
step "Building the program and the demo card (a few minutes the first time)"
cmake --build "$build" --target kov-headless kov_guest_programs >&2

options=()
frame=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
  # The program never replaces a file: a name no earlier run has taken.
  frame="$build/demo-frame-$(date +%Y%m%d-%H%M%S).ppm"
  n=1
  while [ -e "$frame" ]; do
    frame="$build/demo-frame-$(date +%Y%m%d-%H%M%S)-$n.ppm"
    n=$((n + 1))
  done
  options=(--hidden on --wall-seconds 5 --frame-out "$frame")
  step "Running the demo hidden for 5 seconds (no display)"
else
  options=(--wall-seconds 30)
  step "Running the demo in a window for 30 seconds (Escape ends it)"
fi
status=0
"$build/kov-headless" --hucard-reset base "$build/guest/demo_card.bin" 20000000000 18446744073709551615 \
  hybrid "${options[@]}" || status=$?
if [ -n "$frame" ] && [ -e "$frame" ]; then
  step "The demo's last frame: $frame"
fi
exit "$status"
