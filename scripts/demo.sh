#!/usr/bin/env bash
# Sets up, builds and runs the demo HuCard. With a display a window opens;
# without one the run is hidden on SDL's dummy drivers. Prints the run report.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kov-headless kov_guest_programs >/dev/null
options=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
  options=(--hidden on --wall-seconds 5)
else
  options=(--wall-seconds 30)
fi
exec "$build/kov-headless" --hucard-reset base "$build/guest/demo_card.bin" 20000000000 18446744073709551615 \
  hybrid "${options[@]}"
