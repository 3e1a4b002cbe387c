#!/usr/bin/env python3
"""Emulated frames per second of the whole program: kov-headless runs hidden
and unthrottled, with the audio output on (SDL's dummy drivers, so the audio
host is opened and paused), until a fixed number of emulated video frames
has completed; the wall time of the process gives frames per second and the
multiple of real time (59.94 frames a second).

Usage: bench/run_frames.py BUILD_DIR [FRAMES]
Needs the targets kov-headless, kov_guest_programs and kov_c_programs."""
import json
import os
import subprocess
import sys
import time

REAL_TIME_FPS = 59.94


def run(program, args):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    start = time.perf_counter()
    done = subprocess.run([program] + args, capture_output=True, env=env, check=False)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{args[2]}: status {done.returncode}: {done.stderr.decode()}")
    return json.loads(done.stdout), seconds


def measure(program, name, image, frames):
    common = ["hybrid", "--hidden", "on", "--unthrottled", "on", "--audio-output", "on"]
    head = ["--hucard-reset", "base", image]
    # The steps a frame takes, from a short run; then a run long enough for
    # the requested frames (frames complete at fixed guest times, so the
    # count is exact once steps are plenty, and the tick budget stops it).
    report, _ = run(program, head + ["200000", str(2**64 - 1)] + common)
    ticks_per_frame = report["video_output"]["completed_ticks"] / report["video_output"]["frames"]
    budget = int(ticks_per_frame * frames + ticks_per_frame / 2)
    report, seconds = run(program, head + [str(20000000000), str(budget)] + common)
    done = report["video_output"]["frames"]
    fps = done / seconds
    print(f"{name}: {done} frames, {report['interpreter_steps'] + report['native_steps']} instructions, "
          f"{report['audio_output']['frames']} audio frames in {seconds:.2f} s: "
          f"{fps:.0f} frames/s, {fps / REAL_TIME_FPS:.1f} x real time")


def main():
    build = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 1200
    program = os.path.join(build, "kov-headless")
    guest = os.path.join(build, "guest")
    measure(program, "demo card", os.path.join(guest, "demo_card.bin"), frames)
    measure(program, "cc65 console program", os.path.join(guest, "pce_hello.bin"), frames)


if __name__ == "__main__":
    main()
