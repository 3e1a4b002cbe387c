#!/usr/bin/env python3
"""One black-box case of kov-headless: runs the program under SDL's dummy
drivers and checks its exit status, standard output and error, and files.
Usage: run_blackbox.py PROGRAM GUEST_DIR CASE"""
import base64
import hashlib
import json
import os
import random
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # leave no cache beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "guest"))
import cd_audio_disc  # noqa: E402  (the disc of the ADPCM and CD audio program)

# The run report's top-level keys in their order, as the report's
# description lists them (optional ones marked). Written out by hand.
SKELETON = [
    ("bus_trace", True), ("bus_trace_sha256", False), ("scope", True), ("checkpoint", False),
    ("title_adapter", False), ("execution_policy", False), ("boot", False), ("cartridge", False),
    ("arcade_card", False), ("vdc_access", False), ("stop", True), ("pc", True), ("a", True),
    ("x", True), ("y", True), ("sp", True), ("p", True), ("ticks", True), ("cycles", True),
    ("clock_divisor", True), ("native_steps", True), ("interpreter_steps", True),
    ("native_block_steps", True), ("interpreter_block_steps", True), ("block_bytes", True),
    ("irq_entries", True), ("irq_vector", True), ("rti_steps", True), ("irq_mask", True),
    ("irq_requests", True), ("input_events_applied", True), ("guard_misses", True),
    ("mpr_latch", True), ("mpr", True), ("native_dispatch", False), ("instruction_bytes", True),
    ("cd_control", True), ("scsi", True), ("cd_sense", False), ("cd_timing", True),
    ("cd_subchannel", True), ("cd_unknown", True), ("cd_audio", True), ("adpcm", True),
    ("audio_output", False), ("code_capture_window", False), ("joypad", True), ("toc", True),
    ("vdc", True), ("raster", True), ("video_output", True), ("desktop", True),
    ("development", True),
]

MPR = "255,248,128,129,130,131,132,128"  # MPR7 = bank $80, where payloads load


def check_key_order(report_text):
    pairs = json.loads(report_text, object_pairs_hook=lambda p: p)
    keys = [k for k, _ in pairs]
    position = 0
    for key in keys:
        while position < len(SKELETON) and SKELETON[position][0] != key:
            assert not SKELETON[position][1], f"required key {SKELETON[position][0]} missing before {key}"
            position += 1
        assert position < len(SKELETON), f"key {key} out of order or unknown: {keys}"
        position += 1
    for name, required in SKELETON[position:]:
        assert not required, f"required key {name} missing at the end"
    assert keys[-1] == "development"
    # One line, no whitespace between tokens: the compact form of itself.
    compact = json.dumps(json.loads(report_text), separators=(",", ":"), ensure_ascii=False)
    assert report_text == compact + "\n", "report is not one compact line"


class Run:
    def __init__(self, program, args, env_extra=None):
        env = dict(os.environ)
        env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
        env.update(env_extra or {})
        done = subprocess.run([program] + args, capture_output=True, env=env, timeout=100)
        self.status = done.returncode
        self.out = done.stdout.decode()
        self.err = done.stderr.decode()
        self.report = json.loads(self.out) if self.out else None

    def expect(self, status, stop=None):
        assert self.status == status, f"status {self.status}, stderr {self.err!r}"
        if status == 2:
            assert self.out == "", "a refused run prints no report"
            return self
        check_key_order(self.out)
        if stop is not None:
            assert self.report["stop"] == stop, self.report["stop"]
        return self


class DevRun:
    """The program started with a development server, and one client of it.
    Every wait is bounded in time, so a program that never answers fails
    the case instead of hanging it."""

    def __init__(self, program, args, announce_timeout=20, connect=True):
        env = dict(os.environ)
        env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
        self.proc = subprocess.Popen([program] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.err_head = b""
        deadline = time.monotonic() + announce_timeout
        while b"\n" not in self.err_head:
            left = deadline - time.monotonic()
            assert left > 0, f"no KOV_DEV_PORT= line: {self.err_head!r}"
            ready, _, _ = select.select([self.proc.stderr], [], [], left)
            if ready:
                chunk = os.read(self.proc.stderr.fileno(), 4096)
                assert chunk, f"standard error closed before the port: {self.err_head!r}"
                self.err_head += chunk
        first = self.err_head.split(b"\n")[0].decode()
        assert first.startswith("KOV_DEV_PORT="), first
        self.port = int(first[len("KOV_DEV_PORT="):])
        assert 0 < self.port < 65536, first
        # A run refused at start-up ends after the announcement; it is
        # watched without a client.
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=20) if connect else None
        self.received = b""
        self.next_id = 1

    def request(self, cmd, **fields):
        """One request and its answer line, parsed; asserts the echoed id."""
        ident = self.next_id
        self.next_id += 1
        self.sock.sendall((json.dumps({"id": ident, "cmd": cmd, **fields}, separators=(",", ":")) + "\n").encode())
        while b"\n" not in self.received:
            chunk = self.sock.recv(1 << 20)  # bounded by the socket's time-out
            assert chunk, f"connection closed while waiting for {cmd}"
            self.received += chunk
        line, self.received = self.received.split(b"\n", 1)
        answer = json.loads(line)
        assert answer["id"] == ident, answer
        return answer

    def ok(self, cmd, **fields):
        answer = self.request(cmd, **fields)
        assert answer["ok"] is True, (cmd, answer)
        return answer

    def status_until(self, done, tries=2000):
        """Asks for the status until `done` holds for it, 5 ms apart, at
        most `tries` times."""
        for _ in range(tries):
            status = self.ok("status")
            if done(status):
                return status
            time.sleep(0.005)
        raise AssertionError(f"status never reached the wanted state: {status}")

    def finish(self, timeout=60):
        """Waits for the program's end; a Run-like result."""
        out, err = self.proc.communicate(timeout=timeout)
        if self.sock is not None:
            self.sock.close()
        result = Run.__new__(Run)
        result.status = self.proc.returncode
        result.out = out.decode()
        result.err = (self.err_head + err).decode()
        result.report = json.loads(result.out) if result.out else None
        return result


def labels(path):
    """The linker's label file: name -> address."""
    table = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "al":
                table[parts[2].lstrip(".")] = int(parts[1], 16)
    return table


def physical(mpr, logical):
    return mpr[logical >> 13] * 8192 + (logical & 0x1FFF)


def ppm_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and depth == b"255", data[:20]
    width, height = (int(v) for v in size.split())
    return width, height, pixels


def checkpoint_case(program, guest, work, case):
    """Developer checkpoints through the protocol: a run split by a file
    continues as the unbroken run; the refusals; continuation permits."""
    directory = os.path.join(work, "checkpoints")
    os.mkdir(directory)
    card = os.path.join(guest, "checkpoint_split.bin")
    context = "c0" * 32

    def dev(*extra, context=context, connect=True):
        # A busy HuCard; the same recipe for every run of a case.
        return DevRun(program, ["--hucard-reset", "base", card, "20000000000", str(10**15), "hybrid", "--hidden",
                                "on", "--dev-port", "0", "--dev-start-paused", "on", "--checkpoint-dir", directory,
                                "--checkpoint-context", context, *extra], connect=connect)

    def file_bytes(name):
        with open(os.path.join(directory, name), "rb") as f:
            return f.read()

    def step_to(d, frames):
        target = d.ok("step_frames", frames=frames)["target_frame"]
        return d.status_until(lambda s: s["frame"] == target and s["paused"])

    def refused(d, cmd, message, **fields):
        answer = d.request(cmd, **fields)
        assert answer["ok"] is False and answer["error"] == message, (cmd, answer)

    if case == "checkpoint_split":
        # Run A saves a1 at frame 3 and a2 at frame 8; run B loads a1 at
        # start-up, steps the same 5 frames and saves b2: a2 and b2 are the
        # same bytes.
        a = dev()
        assert a.ok("status")["host"]["checkpoint"] == {"resumed": False}
        step_to(a, 3)
        a1 = a.ok("save_checkpoint", name="a1.kovc")["checkpoint"]
        assert hashlib.sha256(file_bytes("a1.kovc")).hexdigest() == a1["sha256"], a1
        assert a1["frame"] == 3 and a1["schema"] == 1 and a1["interpreter_steps"] > 0, a1
        step_to(a, 5)
        a2 = a.ok("save_checkpoint", name="a2.kovc")["checkpoint"]
        a.ok("quit")
        ra = a.finish().expect(0, "dev_quit")
        assert ra.report["checkpoint"] == {"resumed": False}, ra.report["checkpoint"]

        b = dev("--checkpoint-load", "a1.kovc")
        status = b.ok("status")
        assert status["ticks"] == a1["ticks"] and status["frame"] == 3 and status["paused"], status
        assert status["host"]["checkpoint"]["origin"]["sha256"] == a1["sha256"], status["host"]["checkpoint"]
        step_to(b, 5)
        b2 = b.ok("save_checkpoint", name="b2.kovc")["checkpoint"]
        b.ok("quit")
        rb = b.finish().expect(0, "dev_quit")
        assert file_bytes("a2.kovc") == file_bytes("b2.kovc"), "the split run differs from the unbroken one"
        assert b2 == a2, (a2, b2)
        assert rb.report["scope"] == "Developer checkpoint continuation; imported prefix is not new execution"
        c = rb.report["checkpoint"]
        assert c["resumed"] is True and "continuation" not in c, c
        assert c["origin"] == {"sha256": a1["sha256"], "ticks": a1["ticks"], "frame": 3,
                               "native_steps": a1["native_steps"], "interpreter_steps": a1["interpreter_steps"]}, c
        assert c["audio_origin"] == {"pending_pcm_frames": a1["pending_pcm_frames"], "source_wav_frames": 0}, c
        assert c["window"] == {"ticks": rb.report["ticks"] - a1["ticks"], "native_steps": 0,
                               "interpreter_steps": rb.report["interpreter_steps"] - a1["interpreter_steps"]}, c
        assert rb.report["ticks"] == ra.report["ticks"] and rb.report["pc"] == ra.report["pc"]
    elif case == "checkpoint_refusals":
        script = os.path.join(work, "script.txt")
        with open(script, "w") as f:
            f.write("KOV_INPUT 1\n")
        d = dev("--input-script", script)
        refused(d, "save_checkpoint", "checkpoint requires a portable .kovc basename", name="../a.kovc")
        refused(d, "save_checkpoint", "reserved checkpoint basename", name="nul.kovc")
        refused(d, "load_checkpoint", "cannot open checkpoint", name="none.kovc")
        d.ok("save_checkpoint", name="first.kovc")
        refused(d, "save_checkpoint", "cannot exclusively create checkpoint; choose a new file", name="first.kovc")
        # A fresh window allows a load; after one instruction it does not,
        # while a save still works.
        d.ok("load_checkpoint", name="first.kovc")
        refused(d, "load_checkpoint", "checkpoint load requires a fresh execution window without retirements, "
                "capture or BRAM export", name="first.kovc")
        step_to(d, 1)
        d.ok("save_checkpoint", name="second.kovc")
        # An input changed after start-up refuses every later save and load.
        with open(script, "a") as f:
            f.write("0 1\n")
        refused(d, "save_checkpoint", "checkpoint source files changed since startup", name="third.kovc")
        d.ok("quit")
        d.finish().expect(0, "dev_quit")
        assert sorted(os.listdir(directory)) == ["first.kovc", "second.kovc"], os.listdir(directory)

        # A second load after the start-up one fails the fresh window.
        with open(script, "w") as f:
            f.write("KOV_INPUT 1\n")
        d = dev("--input-script", script, "--checkpoint-load", "first.kovc")
        refused(d, "load_checkpoint", "checkpoint load requires a fresh execution window without retirements, "
                "capture or BRAM export", name="first.kovc")
        d.ok("quit")
        d.finish().expect(0, "dev_quit")
        # A start-up load of a checkpoint of another recipe ends the run
        # before its first instruction, after the port was announced.
        d = dev("--checkpoint-load", "first.kovc", connect=False)
        r = d.finish().expect(2)
        assert r.err.endswith("\ncheckpoint binary/module/source/media/profile identity mismatch\n"), r.err
    elif case == "checkpoint_permit":
        # Run A (context a) saves a1; run B (context b) may load it only
        # under a permit naming both identities and a1's digest.
        other = "d1" * 32
        a = dev("--checkpoint-inspect", "on")
        source = a.ok("status")["host"]["checkpoint_identity"]
        a1 = a.ok("save_checkpoint", name="a1.kovc")["checkpoint"]
        step_to(a, 1)
        a_later = a.ok("save_checkpoint", name="a-later.kovc")["checkpoint"]
        a.ok("quit")
        a.finish().expect(0, "dev_quit")
        b = dev("--checkpoint-inspect", "on", context=other)
        destination = b.ok("status")["host"]["checkpoint_identity"]
        b.ok("quit")
        b.finish().expect(0, "dev_quit")
        assert source != destination and len(destination) == 64

        def permit(name, dest, sha):
            text = (f"KOV_CHECKPOINT_CONTINUATION 1\nsource_identity {source}\ndestination_identity {dest}\n"
                    f"checkpoint_sha256 {sha}\nreceipt_sha256 {'ee' * 32}\n").encode()
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(text)
            return path, hashlib.sha256(text).hexdigest()

        good, good_sha = permit("good.permit", destination, a1["sha256"])
        d = dev("--checkpoint-load", "a1.kovc", "--checkpoint-continuation", good, "--checkpoint-continuation-sha",
                good_sha, context=other)
        d.ok("quit")
        r = d.finish().expect(0, "dev_quit")
        assert r.report["checkpoint"]["continuation"] == {
            "schema": 1, "receipt_sha256": "ee" * 32, "permit_sha256": good_sha, "source_identity": source,
            "destination_identity": destination}, r.report["checkpoint"]

        wrong_destination, wrong_destination_sha = permit("dest.permit", source, a1["sha256"])
        rows = [
            ("no permit", [], "checkpoint binary/module/source/media/profile identity mismatch"),
            ("permit digest", ["--checkpoint-continuation", good, "--checkpoint-continuation-sha", "ab" * 32],
             "checkpoint continuation permit digest mismatch"),
            ("destination", ["--checkpoint-continuation", wrong_destination, "--checkpoint-continuation-sha",
                             wrong_destination_sha], "checkpoint continuation destination package/recipe mismatch"),
        ]
        for what, extra, message in rows:
            d = dev("--checkpoint-load", "a1.kovc", *extra, context=other, connect=False)
            r = d.finish().expect(2)
            assert r.err.endswith("\n" + message + "\n"), (what, r.err)
        # The permit names a1: the later file of the same run is refused.
        d = dev("--checkpoint-load", "a-later.kovc", "--checkpoint-continuation", good,
                "--checkpoint-continuation-sha", good_sha, context=other, connect=False)
        r = d.finish().expect(2)
        assert r.err.endswith("\ncheckpoint continuation source checkpoint digest mismatch\n"), r.err
        assert a_later["sha256"] != a1["sha256"]


def main():
    program, guest, case = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kov-blackbox-")

    def payload(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(bytes(data))
        return path

    spin = payload("spin.bin", [0x80, 0xFE])  # BRA to itself
    cpu_mix = os.path.join(guest, "cpu_mix.bin")

    def raw(image, steps, ticks, tier, *options, env=None):
        return Run(program, [image, "0x100000", "0xE000", MPR, str(steps), str(ticks), tier, "--hidden", "on",
                             *options], env)

    if case == "raw_step_limit":
        r = raw(cpu_mix, 1000, 10**9, "hybrid").expect(0, "step_limit")
        assert r.report["interpreter_steps"] == 1000 and r.err == ""
        assert r.report["scope"] == "IPL-entry CPU/device sandbox; not authentic reset or game certification"
        assert r.report["bus_trace"] == {"schema": 1, "enabled": False}
        for absent in ("boot", "cartridge", "native_dispatch", "code_capture_window", "checkpoint"):
            assert absent not in r.report
    elif case == "raw_budget":
        r = raw(cpu_mix, 10**6, 300, "hybrid").expect(0, "budget")
        assert r.report["ticks"] >= 300
    elif case == "native_guard_miss":
        r = raw(cpu_mix, 1000, 10**9, "native").expect(3, "guard_miss")
        assert r.err == "", "a guard miss writes nothing to standard error"
    elif case == "bus_fault":
        # MPR2 = bank $00, unmapped without firmware: STA $4000 faults.
        data = [0xA9, 0x01, 0x8D, 0x00, 0x40, 0x80, 0xFE]
        r = Run(program, [payload("fault.bin", data), "0x100000", "0xE000", "255,248,0,129,130,131,132,128",
                          "100", "1000000", "hybrid", "--hidden", "on"]).expect(3, "bus_fault")
        assert r.err.endswith("\n") and r.err.count("\n") == 1 and len(r.err) > 1
    elif case == "unsupported":
        raw(payload("undefined.bin", [0x0B]), 10, 10**6, "hybrid").expect(3, "unsupported_instruction")
    elif case == "usage":
        r = Run(program, []).expect(2)
        assert r.err != ""
    elif case == "missing_payload":
        r = raw(os.path.join(work, "absent.bin"), 10, 1000, "hybrid").expect(2)
        assert r.err == "cannot open input\n", r.err
    elif case == "frame_out":
        out = os.path.join(work, "frame.ppm")
        r = raw(spin, 200000, 10**9, "hybrid", "--frame-out", out).expect(0, "step_limit")
        assert r.report["video_output"]["frames"] >= 1
        with open(out, "rb") as f:
            head = f.read(20)
        w, h = r.report["video_output"]["width"], r.report["video_output"]["height"]
        assert head.startswith(f"P6\n{w} {h}\n255\n".encode()), head
        assert os.path.getsize(out) == len(f"P6\n{w} {h}\n255\n") + w * h * 3
        # Too short a run for a frame: no frame image, status 2, no report.
        raw(spin, 10, 10**9, "hybrid", "--frame-out", os.path.join(work, "none.ppm")).expect(2)
    elif case == "window_capture":
        out = os.path.join(work, "window.ppm")
        raw(spin, 200000, 10**9, "hybrid", "--window-capture", out).expect(0)
        with open(out, "rb") as f:
            assert f.read(3) == b"P6\n"
    elif case == "wall_seconds":
        r = raw(spin, 20000000000, 2**64 - 1, "hybrid", "--wall-seconds", "1", "--unthrottled", "on")
        r.expect(0, "wall_limit")
    elif case == "audio_unavailable":
        r = raw(spin, 10, 10**6, "hybrid", env={"SDL_AUDIODRIVER": "no-such-driver"}).expect(0)
        assert r.err.startswith("KOV_AUDIO_DEVICE_UNAVAILABLE=") and r.err.count("\n") == 1, r.err
    elif case == "audio_unavailable_explicit":
        r = raw(spin, 10, 10**6, "hybrid", "--audio-output", "on",
                env={"SDL_AUDIODRIVER": "no-such-driver"}).expect(2)
        assert "KOV_AUDIO_DEVICE_UNAVAILABLE=" not in r.err and r.err != ""
    elif case == "wav_capture":
        out = os.path.join(work, "audio.wav")
        raw(spin, 1000, 10**9, "hybrid", "--audio-out", out).expect(0)
        with open(out, "rb") as f:
            head = f.read(44)
        assert head[:4] == b"RIFF" and head[8:16] == b"WAVEfmt ", head
        # An existing file is never replaced.
        raw(spin, 1000, 10**9, "hybrid", "--audio-out", out).expect(2)
    elif case == "input_script":
        script = os.path.join(work, "input.txt")
        with open(script, "w") as f:
            f.write("KOV_INPUT 1\n0 1 0 0 0 0\n1 5 0 0 0 0\n5000 0 2 0 0 0\n")
        r = raw(spin, 5000, 10**9, "hybrid", "--input-script", script).expect(0)
        assert r.report["input_events_applied"] == 3
        assert [p["pressed"] for p in r.report["joypad"]["pads"]] == [0, 2, 0, 0, 0]
        r = raw(spin, 10, 10**9, "hybrid", "--input-script", script).expect(0)
        # Both early events were due before the second instruction and were
        # applied in order: the second one's masks win.
        assert r.report["input_events_applied"] == 2
        assert r.report["joypad"]["pads"][0]["pressed"] == 5
    elif case == "hucard_reset":
        r = Run(program, ["--hucard-reset", "base", os.path.join(guest, "hucard_power_on.bin"), "2", "10000000",
                          "hybrid", "--hidden", "on"]).expect(0, "step_limit")
        boot = r.report["boot"]
        assert boot["mode"] == "hucard-reset" and boot["profile"] == "base" and boot["pc"] == 0xE010
        assert boot["rom_bytes"] == 8192 and boot["header"] == "none" and boot["encoding"] == "linear"
        assert r.report["scope"].startswith("Base HuCard reset-vector boot")
        assert r.report["a"] == 0x5A and r.report["x"] == 0xA5
    elif case == "repeatable":
        outs = []
        for i in range(2):
            frame = os.path.join(work, f"frame{i}.ppm")
            wav = os.path.join(work, f"audio{i}.wav")
            r = raw(spin, 300000, 10**9, "hybrid", "--frame-out", frame, "--audio-out", wav,
                    "--unthrottled", "on").expect(0)
            with open(frame, "rb") as f, open(wav, "rb") as g:
                outs.append((r.out, f.read(), g.read()))
        assert outs[0] == outs[1], "two runs of one command differ"
    elif case == "code_capture":
        out = os.path.join(work, "capture.json")
        r = raw(spin, 100, 10**9, "hybrid", "--code-capture", out).expect(0, "step_limit")
        assert "code_capture_window" not in r.report
        with open(out) as f:
            capture = json.load(f)
        assert capture["schema"] == 1 and capture["retired_instructions"] == 100, capture
        assert capture["complete"] is True and len(capture["observations"]) == 1
        # An existing file is never replaced.
        raw(spin, 100, 10**9, "hybrid", "--code-capture", out).expect(2)
        # A window opening at the first completed frame: what ran before is
        # neither captured nor counted.
        out = os.path.join(work, "window.json")
        r = raw(spin, 200000, 10**9, "hybrid", "--code-capture", out, "--code-capture-start-frame", "1")
        window = r.expect(0).report["code_capture_window"]
        assert window["requested_start_frame"] == 1 and window["started"] is True, window
        assert window["actual_start_frame"] == 1 and window["actual_start_ticks"] > 0, window
        with open(out) as f:
            retired = json.load(f)["retired_instructions"]
        assert retired == 200000 - window["interpreter_steps_before"] - window["native_steps_before"], retired
        # A window that never opens: four nulls and an empty extended file.
        out = os.path.join(work, "never.jsonl")
        r = raw(spin, 100, 10**9, "hybrid", "--code-capture", out, "--capture-profile", "extended",
                "--code-capture-start-frame", "1000").expect(0)
        assert list(r.report["code_capture_window"].items()) == [
            ("requested_start_frame", 1000), ("started", False), ("actual_start_frame", None),
            ("actual_start_ticks", None), ("native_steps_before", None), ("interpreter_steps_before", None)]
        with open(out) as f:
            lines = [json.loads(line) for line in f]
        assert lines[0]["format"] == "kov-code-capture-2" and lines[-1] == {"record": "end", "observations": 0}
    elif case == "system_card":
        image = os.path.join(guest, "run_system_card.bin")
        assert os.path.getsize(image) == 262144
        for profile in ("standard", "super"):
            r = Run(program, ["--system-card-reset", profile, image, "20", "10000000", "hybrid", "--hidden", "on"])
            r.expect(0, "step_limit")
            boot = r.report["boot"]
            assert boot["mode"] == "system-card-reset" and boot["profile"] == profile, boot
            assert boot["pc"] == 0xE000 and boot["bram"] == "blank-unformatted" and "arcade_card" not in boot, boot
            assert r.report["scope"] == ("System Card reset-vector boot; deterministic reference initialization; "
                                         "not hardware power-on certification")
            # Banks $1F and $10 read back their own numbers.
            assert (r.report["a"], r.report["x"], r.report["y"]) == (0x5A, 0x1F, 0x10), r.report
            assert r.report["cd_control"]["enabled"] and r.report["scsi"]["enabled"]
        # Anything but exactly 256 KiB is refused.
        short = payload("short_card.bin", open(image, "rb").read()[:-1])
        r = Run(program, ["--system-card-reset", "standard", short, "20", "10000000", "hybrid", "--hidden", "on"])
        r.expect(2)
        assert r.err == "System Card ROM must be a raw 256 KiB image\n", r.err
    elif case == "demo":
        # The demo card answers the joypad: RIGHT moves the ship, RUN holds
        # the balls, so the two pictures differ.
        demo = os.path.join(guest, "demo_card.bin")
        pictures = []
        for buttons in ("0", "0x28"):
            frame = os.path.join(work, f"demo{buttons}.ppm")
            wav = os.path.join(work, f"demo{buttons}.wav")
            r = Run(program, ["--hucard-reset", "base", demo, "1500000", str(2**64 - 1), "hybrid", "--hidden", "on",
                              "--unthrottled", "on", "--buttons", buttons, "--frame-out", frame,
                              "--audio-out", wav]).expect(0, "step_limit")
            # The tune reaches the WAV file: every mixed frame, some of them sound.
            audio = r.report["audio_output"]
            assert audio["frames"] == audio["wav_frames"] > 0 and audio["psg_nonzero"] > 0, audio
            assert audio["fast_forward_muted"] is True
            with open(wav, "rb") as f:
                samples = f.read()[44:]
            assert len(samples) == 4 * audio["wav_frames"] and samples.count(0) < len(samples), len(samples)
            assert r.report["video_output"]["frames"] >= 30, r.report["video_output"]
            # A raster split every 8 lines, the sprite table moved every
            # frame, the tune's notes written every frame.
            assert r.report["raster"]["rcr_events"] >= 25 * r.report["raster"]["vblank_events"] > 0
            assert r.report["vdc"]["satb_words"] > 0 and r.report["vdc"]["psg_writes"] > 40
            with open(frame, "rb") as f:
                data = f.read()
            pixels = data[len(b"P6\n256 240\n255\n"):]
            colours = {pixels[i:i + 3] for i in range(0, len(pixels), 3)}
            assert len(colours) >= 16, f"only {len(colours)} colours: a blank picture"
            pictures.append(pixels)
        assert pictures[0] != pictures[1], "the joypad changed nothing"
    elif case == "cd_audio_adpcm":
        # Worked out by hand from the program and its disc (data LBA 0-15,
        # audio track 2 at LBA 16-90). The subchannel Q of the drive stopped
        # after LBA 36: status 3 (stopped), control/ADR $01 (audio), track 02,
        # index 01, 21 frames into the track (00:00:21) and 37 + 150 frames
        # from the start (00:02:37), all in BCD.
        q_reply = [0x03, 0x01, 0x02, 0x01, 0x00, 0x00, 0x21, 0x00, 0x02, 0x37]
        cue = cd_audio_disc.write_disc(os.path.join(work, "disc"))
        for name, rate, options in (
                ("vesk", 44100, []),
                ("legacy_distance_filtered", 48000, ["--audio-timing", "legacy", "--cd-timing", "vesk-distance",
                                                     "--audio-profile", "filtered", "--audio-rate", "48000"])):
            wav = os.path.join(work, f"{name}.wav")
            bram = os.path.join(work, f"{name}.bram")
            # The program is done after about 50 million ticks, 4.4 million steps.
            r = raw(os.path.join(guest, "cd_audio_adpcm.bin"), 5_000_000, 2**64 - 1, "hybrid", "--unthrottled", "on",
                    "--bios", os.path.join(guest, "run_system_card.bin"), "--disc", cue, "--audio-out", wav,
                    "--bram-out", bram, *options).expect(0, "step_limit")
            with open(bram, "rb") as f:
                zp = f.read(0x17)  # zero page, copied to backup RAM at the end
            assert zp[0x14] == 0xA5, f"{name}: the program did not finish"
            # One half and one end interrupt; seven commands, all GOOD.
            assert (zp[0], zp[1], zp[0x15]) == (1, 1, 7), (name, zp.hex())
            assert list(zp[2:10]) == [0] * 8, (name, zp.hex())
            assert list(zp[0x0A:0x14]) == q_reply, (name, zp.hex())
            assert r.report["irq_entries"] == 2, name
            # $8400 bytes played as two samples each after 4 sectors came by DMA.
            adpcm = r.report["adpcm"]
            assert (adpcm["samples"], adpcm["dma_bytes"], adpcm["length"], adpcm["read_address"]) == \
                (2 * 0x8400, 4 * 2048, 0, 0x8400), (name, adpcm)
            assert not adpcm["playing"] and adpcm["end_irq"] and adpcm["half_irq"], (name, adpcm)
            # The video section repeats the unit's three access counters.
            vdc = r.report["vdc"]
            assert (vdc["adpcm_reads"], vdc["adpcm_writes"], vdc["adpcm_dma_bytes"]) == \
                (adpcm["reads"], adpcm["writes"], 4 * 2048), (name, vdc)
            assert adpcm["writes"] > 0, (name, adpcm)
            assert r.report["cd_control"]["irq_enable"] == 0 and r.report["cd_control"]["irq_active"] == 0x0C
            scsi = r.report["scsi"]
            assert (scsi["read_commands"], scsi["sectors_read"], scsi["read_errors"], scsi["data_bytes_acked"]) == \
                (1, 4, 0, 4 * 2048 + 10), (name, scsi)
            # Search, three plays, subchannel Q, pause: the last play stopped
            # after LBA 60. Played: LBA 16-36, then 37-60 once each (the sector
            # the pause cut short is played again from its start).
            audio = r.report["cd_audio"]
            assert (audio["state"], audio["commands"], audio["start_lba"], audio["stop_lba"], audio["current_lba"],
                    audio["stop_mode"], audio["seek_start_lba"], audio["sectors_played"]) == \
                (3, 6, 16, 60, 61, 0, 4, 45), (name, audio)
            assert (audio["fader"], audio["fade_duration"]) == (0x0A, 139602274), (name, audio)
            assert scsi["current_lba"] == 61, name
            # Every source reached the mix, and the WAV holds every frame.
            out = r.report["audio_output"]
            assert out["psg_nonzero"] > 0 and out["adpcm_nonzero"] > 0 and out["cdda_nonzero"] > 0, (name, out)
            assert out["sample_rate"] == rate and out["frames"] == out["wav_frames"] > 0, (name, out)
            with open(wav, "rb") as f:
                data = f.read()
            assert int.from_bytes(data[24:28], "little") == rate and len(data) == 44 + 4 * out["wav_frames"], name
            os.remove(wav)
            os.remove(bram)
        shutil.rmtree(os.path.dirname(cue))
    elif case == "dev_quit":
        # A client steps frames, sets input and quits the run it holds.
        d = DevRun(program, [spin, "0x100000", "0xE000", MPR, "20000000000", str(2**64 - 1), "hybrid", "--hidden",
                             "on", "--dev-port", "0", "--dev-start-paused", "on"])
        assert d.ok("ping")["protocol"] == "kov-dev-1"
        status = d.ok("status")
        assert (status["frame"], status["ticks"], status["paused"]) == (0, 0, True), status
        assert d.ok("step_frames", frames=3)["target_frame"] == 3
        status = d.status_until(lambda s: s["frame"] == 3 and s["paused"])
        held_ticks = status["ticks"]
        d.ok("set_input", mask=0x0F0, port=2)
        status = d.ok("status")
        assert status["host"]["buttons"] == [0, 0, 0x0F0, 0, 0], status["host"]["buttons"]
        assert status["ticks"] == held_ticks, "the machine ran while held"
        d.ok("quit")
        r = d.finish().expect(0, "dev_quit")
        assert r.err == f"KOV_DEV_PORT={d.port}\n", r.err
        assert r.report["development"] == {"enabled": True, "port": d.port, "memory_write_enabled": False,
                                           "memory_write_requests": 0, "memory_bytes_changed": 0}
        assert r.report["video_output"]["frames"] == 3 and r.report["ticks"] == held_ticks, r.report["ticks"]
        # The client's masks went with its quit.
        assert r.report["joypad"]["pads"][2]["pressed"] == 0
        # The same fixed port again at once, while the last run's connection
        # may still sit in TIME_WAIT.
        d = DevRun(program, [spin, "0x100000", "0xE000", MPR, "10", "1000000", "hybrid", "--hidden", "on",
                             "--dev-port", str(d.port), "--dev-start-paused", "on"])
        d.ok("quit")
        d.finish().expect(0, "dev_quit")
    elif case == "dev_c_program":
        # A client runs a cc65 program to its last function, reads its result
        # block, writes a byte and takes a screenshot of the frame that
        # --frame-out then writes.
        names = labels(os.path.join(guest, "dev_result.lbl"))
        frame_out = os.path.join(work, "frame.ppm")
        d = DevRun(program, ["--hucard-reset", "base", os.path.join(guest, "dev_result.bin"), "100000000",
                             str(2**64 - 1), "hybrid", "--hidden", "on", "--dev-port", "0", "--dev-start-paused",
                             "on", "--dev-memory-write", "on", "--frame-out", frame_out])
        mpr = d.ok("status")["host"]["cpu"]["mpr"]
        target = names["_finished"]
        window = d.ok("run_until", pc=target, mpr=bytes(mpr).hex(), mpr_mask=1 << (target >> 13),
                      instructions=50_000_000, ticks=10_000_000_000)["instruction_window"]
        assert window["state"] == "running" and window["target_pc"] == target, window
        status = d.status_until(lambda s: s["instruction_window"]["state"] != "running")
        assert status["instruction_window"]["state"] == "reached", status["instruction_window"]
        assert status["paused"] and status["host"]["pc"] == target, status["host"]["pc"]

        mpr = status["host"]["cpu"]["mpr"]
        block = physical(mpr, names["_result"])
        data = bytes.fromhex(d.ok("read_memory", address=block, length=18)["data"])
        fibonacci = [0, 1]
        while len(fibonacci) <= 24:
            fibonacci.append(fibonacci[-1] + fibonacci[-2])
        assert data[0:4] == b"KOV!", data
        assert int.from_bytes(data[4:6], "little") == sum(range(1, 101)), data
        assert list(data[6:14]) == [i * i for i in range(8)], data
        assert int.from_bytes(data[14:18], "little") == fibonacci[24], data
        # A byte whose current value is not the expected one is refused whole.
        refused = d.request("write_memory", address=block + 3, data="3f", expected="00")
        assert refused == {"id": refused["id"], "ok": False, "error": "debug memory expected bytes mismatch"}
        assert d.ok("write_memory", address=block + 3, data="3f", expected="21") == {
            "id": d.next_id - 1, "ok": True, "address": block + 3, "length": 1}
        assert bytes.fromhex(d.ok("read_memory", address=block, length=4)["data"]) == b"KOV?"

        # Two more frames of the spinning program, then the picture.
        target_frame = d.ok("step_frames", frames=2)["target_frame"]
        d.status_until(lambda s: s["frame"] == target_frame and s["paused"])
        shot = d.ok("screenshot")
        assert (shot["source"], shot["encoding"], shot["frame"]) == ("guest", "rgb24-base64", target_frame), shot["frame"]
        pixels = base64.b64decode(shot["data"])
        d.ok("quit")
        r = d.finish().expect(0, "dev_quit")
        assert r.report["development"]["memory_write_requests"] == 1
        assert r.report["development"]["memory_bytes_changed"] == 1
        width, height, frame_pixels = ppm_pixels(frame_out)
        assert (shot["width"], shot["height"]) == (width, height)
        assert pixels == frame_pixels, "the screenshot differs from the frame image"
        assert len({pixels[i:i + 3] for i in range(0, len(pixels), 3)}) >= 2, "a blank picture"
    elif case == "dev_disc_origin":
        # The disc-origin program reads LBA 16 of a disc of our own into RAM;
        # the development server names the disc byte each RAM byte came from.
        program_image = open(os.path.join(guest, "disc_origin.bin"), "rb").read()
        card = payload("disc_origin_card.bin", program_image + bytes(262144 - len(program_image)))
        disc_bytes = random.Random(2604).randbytes(40 * 2048)
        iso = payload("disc.iso", disc_bytes)
        # The program's end: the undefined opcode after its TII $2200, $2300, 4.
        end = 0xE000 + program_image.index(bytes([0x73, 0x00, 0x22, 0x00, 0x23, 0x04, 0x00])) + 7
        d = DevRun(program, ["--system-card-reset", "standard", card, "10000000", str(2**64 - 1), "hybrid",
                             "--hidden", "on", "--disc", iso, "--disc-origin", "on", "--dev-port", "0",
                             "--dev-start-paused", "on"])
        d.ok("run_until", pc=end, mpr="00" * 8, mpr_mask=0x80, instructions=5_000_000, ticks=10_000_000_000)
        status = d.status_until(lambda s: s["instruction_window"]["state"] != "running")
        assert status["instruction_window"]["state"] == "reached", status["instruction_window"]
        sector = 16 * 2048
        origin = d.ok("disc_origin", address=0x1F0200, length=5)["disc_origin"]
        assert origin["schema"] == 1 and origin["epoch"] == 1 and origin["address"] == 0x1F0200, origin
        # Byte 0 stored as read, byte 1 incremented first (no longer the
        # disc's), byte 2 replaced, bytes 3 and 4 carried through X and the stack.
        assert origin["offsets"] == [sector + 0, None, None, sector + 3, sector + 4], origin
        assert d.ok("disc_origin", address=0x100000, length=1)["disc_origin"]["offsets"] == [sector + 8]
        assert bytes.fromhex(d.ok("read_memory", address=0x1F0200, length=1)["data"])[0] == disc_bytes[sector]
        d.ok("quit")
        d.finish().expect(0, "dev_quit")
    elif case == "bus_trace":
        trace = os.path.join(work, "trace.jsonl")
        context, source, revision = "c" * 64, "5" * 64, "a1" * 20
        digests = ["--bus-trace-context", context, "--bus-trace-source", source, "--bus-trace-revision", revision]
        r = raw(cpu_mix, 1000, 10**9, "hybrid", "--bus-trace", trace, "--bus-trace-calls", "5", *digests)
        r.expect(0, "step_limit")
        with open(trace, "rb") as f:
            text = f.read()
        assert r.report["bus_trace_sha256"] == hashlib.sha256(text).hexdigest()
        lines = [json.loads(line) for line in text.decode().splitlines()]
        header = lines[0]
        with open(program, "rb") as f:
            binary = hashlib.sha256(f.read()).hexdigest()
        assert header["type"] == "header" and header["format"] == "kov-bus-event-trace-1", header
        assert header["engine"] == {"name": "tessivar", "revision": revision, "source_sha256": source,
                                    "binary_sha256": binary}, header["engine"]
        assert header["fixture_sha256"] == context and header["case"] == "consumer-bus-window", header
        assert header["limits"] == {"calls": 5, "events": 60000, "retired": 100000, "wall_ms": 60000}
        assert "checkpoint_origin" not in header
        initial = lines[1]["state"]
        assert lines[1]["type"] == "initial" and initial["pc"] == 0xE000 and initial["ticks"] == 0, lines[1]
        assert initial["physical_pc"] == 0x100000 and initial["mpr"] == [int(v) for v in MPR.split(",")]
        calls = [line for line in lines if line["type"] == "call-begin"]
        assert [c["ordinal"] for c in calls] == [1, 2, 3, 4, 5], calls
        final = lines[-1]
        assert (final["type"], final["calls"], final["retired"], final["stop"], final["complete"]) == \
            ("final", 5, 5, "call-limit", True), final
        accesses = [line for line in lines if line["type"] == "access"]
        assert final["events"] == len(accesses) == r.report["bus_trace"]["events"]
        assert r.report["bus_trace"] == {"schema": 1, "enabled": True, "calls": 5, "events": len(accesses),
                                         "call_limit": 5, "event_limit": 60000, "native": 0, "interpreted": 5,
                                         "irq": 0, "complete": True}, r.report["bus_trace"]
        # A run that ends before its first instruction still writes the
        # trace: its initial state, no calls, "cancelled".
        trace = os.path.join(work, "empty.jsonl")
        d = DevRun(program, [cpu_mix, "0x100000", "0xE000", MPR, "1000", "1000000000", "hybrid", "--hidden", "on",
                             "--bus-trace", trace, *digests, "--dev-port", "0", "--dev-start-paused", "on"])
        d.ok("quit")
        r = d.finish().expect(0, "dev_quit")
        with open(trace) as f:
            lines = [json.loads(line) for line in f]
        assert [line["type"] for line in lines] == ["header", "initial", "final"], lines
        assert (lines[2]["calls"], lines[2]["events"], lines[2]["stop"], lines[2]["complete"]) == \
            (0, 0, "cancelled", False), lines[2]
        assert lines[2]["state"] == lines[1]["state"]
        assert r.report["bus_trace"]["calls"] == 0 and r.report["bus_trace"]["complete"] is False
    elif case in ("checkpoint_split", "checkpoint_refusals", "checkpoint_permit"):
        checkpoint_case(program, guest, work, case)
    else:
        raise SystemExit(f"unknown case {case}")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
