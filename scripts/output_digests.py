#!/usr/bin/env python3
"""Runs a fixed set of guest programs through kov-headless and prints one
line per output (exit status, standard output, standard error, frame image,
window capture, WAV) with its SHA-256. Two builds that print the same lines
produced byte-identical run reports, pictures and sound: a change made for
speed or structure is checked by diffing this script's output before and
after.

Usage: output_digests.py PROGRAM GUEST_DIR [CASE_PREFIX]
Every run is hidden and unthrottled on SDL's dummy drivers, so nothing
depends on the wall clock."""
import hashlib
import os
import random
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "guest"))
import cd_audio_disc  # noqa: E402  (the disc of the ADPCM and CD audio program)

NO_LIMIT = str(2**64 - 1)
RAW_MPR = "255,248,128,129,130,131,132,128"  # MPR7 = bank $80, where raw payloads load
HIDDEN = ["--hidden", "on", "--unthrottled", "on"]


def disc_image(path):
    """A 64-sector ISO of repeatable bytes (the CD read program sums LBA 16-19)."""
    rng = random.Random(1234)
    with open(path, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(64 * 2048)))


def cases(guest, work):
    def g(name):
        return os.path.join(guest, name + ".bin")

    def out(case, ext):
        return os.path.join(work, f"{case}.{ext}")

    iso = os.path.join(work, "disc.iso")
    disc_image(iso)
    script = os.path.join(work, "input.txt")
    with open(script, "w") as f:
        f.write("KOV_INPUT 1\n0 0 0 0 0 0\n4000000 32 0 0 0 0\n9000000 136 0 0 0 0\n20000000 1 0 0 0 0\n")

    def hucard(case, name, steps, *extra, profile="base", frame=True, wav=True):
        args = ["--hucard-reset", profile, g(name), str(steps), NO_LIMIT, "hybrid", *HIDDEN]
        if frame:
            args += ["--frame-out", out(case, "ppm")]
        if wav:
            args += ["--audio-out", out(case, "wav")]
        return case, args + list(extra)

    def raw(case, name, steps, *extra):
        return case, [g(name), "0x100000", "0xE000", RAW_MPR, str(steps), NO_LIMIT, "hybrid", *HIDDEN,
                      "--audio-out", out(case, "wav")] + list(extra)

    yield hucard("demo", "demo_card", 3_000_000, "--window-capture", out("demo", "win.ppm"))
    yield hucard("demo_filtered", "demo_card", 2_000_000, "--buttons", "0x28", "--audio-profile", "filtered",
                 "--audio-rate", "48000", "--display-shader", "crt-mask", "--window-scale", "3",
                 "--window-capture", out("demo_filtered", "win.ppm"))
    yield hucard("demo_legacy", "demo_card", 2_000_000, "--audio-timing", "legacy", "--video-output",
                 "continuous", "--input-script", script, "--joypad", "6", "--multitap", "on",
                 "--display-softness", "40", "--display-persistence", "60", "--window-capture",
                 out("demo_legacy", "win.ppm"))
    yield hucard("video_scene", "video_scene", 1_500_000)
    yield hucard("video_scene_immediate", "video_scene", 1_500_000, "--vdc-access", "immediate")
    yield hucard("pce_hello", "pce_hello", 1_500_000)
    for name in ("timer_count", "timer_priority", "hucard_power_on", "cpu_mix", "jit_mix", "jit_blocks",
                 "jit_bench"):
        yield hucard(f"{name}_hucard", name, 400_000, frame=False)
        yield raw(f"{name}_raw", name, 300_000)
    for profile in ("base", "sf2"):
        yield hucard(f"hucard_banks_{profile}", "hucard_banks", 300_000, profile=profile, frame=False)
    for profile in ("standard", "super"):
        yield ("system_card_" + profile,
               ["--system-card-reset", profile, g("run_system_card"), "200000", NO_LIMIT, "hybrid", *HIDDEN])
    yield ("system_card_arcade",
           ["--system-card-reset", "super", g("run_system_card"), "200000", NO_LIMIT, "hybrid", *HIDDEN,
            "--arcade-card", "duo"])
    yield raw("cd_read_sectors", "cd_read_sectors", 2_000_000, "--bios", g("run_system_card"), "--disc", iso)
    yield raw("cd_read_sectors_distance", "cd_read_sectors", 2_000_000, "--bios", g("run_system_card"),
              "--disc", iso, "--cd-timing", "vesk-distance", "--audio-timing", "legacy")
    # ADPCM by DMA with its interrupts, CD audio and the sound generator at
    # once; the program leaves its results in backup RAM.
    cue = cd_audio_disc.write_disc(os.path.join(work, "cd_audio_disc"))
    for case, extra in (("", []),
                        ("_legacy", ["--audio-timing", "legacy", "--cd-subchannel", "synthesized"]),
                        ("_filtered", ["--audio-profile", "filtered", "--audio-rate", "48000"]),
                        ("_distance", ["--cd-timing", "vesk-distance"]),
                        ("_distance_legacy", ["--cd-timing", "vesk-distance", "--audio-timing", "legacy"])):
        case = "cd_audio_adpcm" + case
        yield raw(case, "cd_audio_adpcm", 5_000_000, "--bios", g("run_system_card"), "--disc", cue,
                  "--bram-out", out(case, "bram"), *extra)


def main():
    program, guest = sys.argv[1], sys.argv[2]
    prefix = sys.argv[3] if len(sys.argv) > 3 else ""
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    with tempfile.TemporaryDirectory(prefix="kov-digests-") as work:
        for case, args in cases(guest, work):
            if not case.startswith(prefix):
                continue
            done = subprocess.run([program] + args, capture_output=True, env=env, timeout=600)
            err = b"".join(line + b"\n" for line in done.stderr.splitlines()
                           if line.startswith(b"KOV_") or not (line.startswith(b"ALSA") or b"XDG_RUNTIME" in line))
            print(f"{case} status {done.returncode}")
            print(f"{case} stdout {hashlib.sha256(done.stdout).hexdigest()} {len(done.stdout)}")
            print(f"{case} stderr {hashlib.sha256(err).hexdigest()} {len(err)}")
            for name in sorted(os.listdir(work)):
                if name.startswith(case + "."):
                    path = os.path.join(work, name)
                    with open(path, "rb") as f:
                        data = f.read()
                    print(f"{case} {name[len(case) + 1:]} {hashlib.sha256(data).hexdigest()} {len(data)}")
                    os.remove(path)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
