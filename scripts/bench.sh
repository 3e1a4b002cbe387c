#!/usr/bin/env bash
# The machine's speed as ratios measured side by side: each pair of programs
# runs alternately several times on this machine and the best run of each
# counts, so a shared, noisy machine slows both sides alike. Prints one table
# and ends with one line of key=value ratios.
#
# Usage: scripts/bench.sh [BUILD_DIR] [BASELINE_PROGRAM]
#   BUILD_DIR         a RelWithDebInfo build (default: build), built here
#   BASELINE_PROGRAM  an older kov-headless to time the whole program against
#                     (optional: adds a "before" column to the whole-program rows)
# Environment: KOV_BENCH_ROUNDS (default 5) alternations per pair.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
baseline=${2:-}
rounds=${KOV_BENCH_ROUNDS:-5}
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 --target kov-headless kov_guest_programs kov_c_programs kov_c_benchmark_program \
  interpreter_bench native_bench observer_hooks_bench observer_hooks_off_bench display_shader_bench >/dev/null

# The 6502 build of the C benchmark program for cc65's own simulator.
cl65 -t sim6502 -O -o "$build/guest/cpu_loop.sim" bench/c/cpu_loop.c

exec python3 - "$build" "$baseline" "$rounds" <<'PYTHON'
import json
import os
import re
import resource
import subprocess
import sys
import time

build, baseline, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
bench = os.path.join(build, "bench")
guest = os.path.join(build, "guest")
MASTER_HZ = 21477273


def gbench(program, name):
    """One Google Benchmark case; its counters and real time per iteration."""
    out = subprocess.run([os.path.join(bench, program), f"--benchmark_filter=^{name}$",
                          "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         capture_output=True, text=True, check=True).stdout
    (case,) = json.loads(out)["benchmarks"]
    if case.get("error_occurred"):
        raise SystemExit(f"{program} {name}: {case.get('error_message')}")
    return case


def child_cpu_seconds(command, **kw):
    """CPU seconds (user + system) of one child process, and its output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(command, capture_output=True, text=True, **kw)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, done


def sim65():
    seconds, done = child_cpu_seconds(["sim65", "-c", os.path.join(guest, "cpu_loop.sim")])
    cycles = int(re.search(r"(\d+) cycles", done.stdout + done.stderr).group(1))
    return cycles / seconds


def whole_program(program, image, frames=1200):
    """Emulated seconds per second of a hidden, unthrottled run with the
    audio output on, until `frames` video frames have completed: per CPU
    second of the process (user + system, as the issue's figures were
    taken; a loaded machine inflates it least) and per wall second (start-up
    and the sound device's close included)."""
    common = ["hybrid", "--hidden", "on", "--unthrottled", "on", "--audio-output", "on"]
    ticks = int(frames * 262 * 1365 + 262 * 1365 // 2)
    start = time.perf_counter()
    cpu, done = child_cpu_seconds([program, "--hucard-reset", "base", image, "20000000000", str(ticks)] + common)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{program} {image}: status {done.returncode}: {done.stderr}")
    emulated = json.loads(done.stdout)["ticks"] / MASTER_HZ
    return emulated / cpu, emulated / wall


def best_of_pairs(runs):
    """best_of for functions that return a tuple: the best of each member."""
    best = [None] * len(runs)
    for _ in range(rounds):
        for i, f in enumerate(runs):
            value = f()
            best[i] = value if best[i] is None else tuple(max(a, b) for a, b in zip(best[i], value))
    return best


def best_of(pairs):
    """Runs each function of `pairs` alternately `rounds` times; the best
    (largest) value of each."""
    best = [0.0] * len(pairs)
    for _ in range(rounds):
        for i, f in enumerate(pairs):
            best[i] = max(best[i], f())
    return best


rows = []
keys = {}

# Interpreter against sim65 on the same C program.
interp = {}
def interpreter():
    case = gbench("interpreter_bench", "BM_InterpreterCProgramBatched")
    interp["minstr"] = max(interp.get("minstr", 0), case["instructions/s"] / 1e6)
    return case["cycles/s"]
interp_cycles, sim_cycles = best_of([interpreter, sim65])
single = gbench("interpreter_bench", "BM_InterpreterCProgram")["cycles/s"]
keys["interp_vs_sim65"] = interp_cycles / sim_cycles
keys["interp_minstr_per_s"] = interp["minstr"]
rows.append(("interpreter, C program (M guest cycles/s)", f"{interp_cycles / 1e6:.0f}", f"sim65 {sim_cycles / 1e6:.0f}",
             f"{keys['interp_vs_sim65']:.2f}x", ">= 1.3x"))
rows.append(("interpreter, C program (M instructions/s)", f"{interp['minstr']:.0f}", "", "", ">= 150"))
rows.append(("  the same in single steps (M guest cycles/s)", f"{single / 1e6:.0f}", "", "", ""))

# The whole program on the demo and on a cc65 console program.
program = os.path.join(build, "kov-headless")
for key, name, image in [("demo_realtime", "demo card", "demo_card.bin"),
                         ("cc65_realtime", "cc65 console program", "pce_hello.bin")]:
    path = os.path.join(guest, image)
    runs = [lambda: whole_program(program, path)]
    if baseline:
        runs.append(lambda: whole_program(baseline, path))
    measured = best_of_pairs(runs)
    keys[key] = measured[0][0]
    before = f"before {measured[1][0]:.1f}x" if baseline else ""
    ratio = f"{measured[0][0] / measured[1][0]:.2f}x" if baseline else ""
    rows.append((f"whole machine, {name} (x real time, CPU time)", f"{measured[0][0]:.1f}x", before, ratio,
                 ">= 30x"))
    before = f"before {measured[1][1]:.1f}x" if baseline else ""
    ratio = f"{measured[0][1] / measured[1][1]:.2f}x" if baseline else ""
    rows.append((f"  the same per wall second", f"{measured[0][1]:.1f}x", before, ratio, ""))

# Translated code against the interpreter on the fixture module's program,
# in batches as the run loop takes both, and in single steps.
native, interpreted = best_of([lambda: gbench("native_bench", "BM_NativePolicyBatched")["instructions"],
                               lambda: gbench("native_bench", "BM_InterpreterPolicyBatched")["instructions"]])
keys["native_vs_interp"] = native / interpreted
rows.append(("translated code, batches (M instructions/s)", f"{native / 1e6:.0f}",
             f"interpreter {interpreted / 1e6:.0f}", f"{keys['native_vs_interp']:.2f}x", ">= 2x"))
native, interpreted = best_of([lambda: gbench("native_bench", "BM_NativePolicy")["instructions"],
                               lambda: gbench("native_bench", "BM_InterpreterPolicy")["instructions"]])
rows.append(("  the same in single steps", f"{native / 1e6:.0f}", f"interpreter {interpreted / 1e6:.0f}",
             f"{native / interpreted:.2f}x", ""))

# Observer hooks attached to nothing against a build without them.
for label, case in [("batches, as the run loop takes them", "BM_HooksNothingAttachedBatched"),
                    ("single steps", "BM_HooksNothingAttached")]:
    with_hooks, without = best_of([lambda: gbench("observer_hooks_bench", case)["instructions/s"],
                                   lambda: gbench("observer_hooks_off_bench", case)["instructions/s"]])
    overhead = without / with_hooks - 1
    if case.endswith("Batched"):
        keys["hooks_overhead"] = overhead
    rows.append((f"observer hooks, nothing attached, {label}", f"{overhead * 100:+.1f}%", "", "", "< 3%"))

# The crt-mask display shader at 1920 x 1080 on the helper pool.
(shader,) = best_of([lambda: gbench("display_shader_bench", "BM_Present/shader:5/w:1920/h:1080/way:3")["presents_per_second"]])
keys["shader_1080p_fps"] = shader
rows.append(("crt-mask shader at 1920x1080 (presents/s)", f"{shader:.0f}", f"{1000 / shader:.2f} ms", "", ">= 250"))

widths = [max(len(r[i]) for r in rows + [("what", "measured", "beside it", "ratio", "target")]) for i in range(5)]
for r in [("what", "measured", "beside it", "ratio", "target")] + rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
print(" ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}" for k, v in keys.items()))
PYTHON
