#!/usr/bin/env python3
"""Black-box runs of the offline checkpoint forms: a development run saves a
checkpoint, then the typed report or the backup-RAM diagnostic reads it and
prints one document, compared byte for byte with a document built here from
the checkpoint file's own bytes (header, host section, processor record,
physical memory) and the values the saving run reported.
Usage: offline_forms.py PROGRAM GUEST_DIR CASE"""
import hashlib
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_blackbox import DevRun  # noqa: E402

CONTEXT = "c0" * 32
HOST_END = 160 + 60  # header, then the 60-byte host section, then the payload (schema 1)
CPU_FIELDS = [  # name, struct code: the processor record at payload offset 12
    ("a", "B"), ("x", "B"), ("y", "B"), ("sp", "B"), ("p", "B"), ("pc", "H"), ("mpr", "8s"), ("mpr_latch", "B"),
    ("ticks", "Q"), ("cycles", "Q"), ("native_steps", "Q"), ("interpreter_steps", "Q"), ("guard_misses", "Q"),
    ("vdc_wait_ticks", "Q"), ("native_block_steps", "Q"), ("interpreter_block_steps", "Q"), ("block_bytes", "Q"),
    ("clock_divisor", "I"), ("irq_sampled", "B"), ("irq_vector", "H"), ("irq_entries", "Q"), ("rti_steps", "Q"),
]
CPU_FORMAT = "<" + "".join(code for _, code in CPU_FIELDS)
TIER_COUNTERS = ("native_steps", "interpreter_steps", "native_block_steps", "interpreter_block_steps")
MEMORY_OFFSET = 12 + 111 + 256 * 4 + 256 * 8  # payload: header, processor, bank kinds, generations
BRAM_ADDRESS, BRAM_BYTES = 0x1EE000, 2048


def sha(data):
    return hashlib.sha256(data).hexdigest()


def parse(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"KOVDEVCP" and struct.unpack_from("<III", data, 8) == (1, 29, 64), data[:20]
    identity = data[20:84].decode()
    host = struct.unpack_from("<5H5H5Q", data, 160)
    payload = data[HOST_END:]
    assert payload[:8] == b"KOVCORE\0"
    values = struct.unpack_from(CPU_FORMAT, payload, 12)
    cpu = {name: (list(value) if name == "mpr" else value) for (name, _), value in zip(CPU_FIELDS, values)}
    # The same processor with the tier counters at 0, packed back in place.
    neutral = dict(cpu, **{name: 0 for name in TIER_COUNTERS})
    packed = struct.pack(CPU_FORMAT, *[bytes(neutral[n]) if n == "mpr" else neutral[n] for n, _ in CPU_FIELDS])
    neutral_payload = payload[:12] + packed + payload[12 + len(packed):]
    return {
        "file": data, "identity": identity, "payload": payload, "cpu": cpu,
        "host": {"scripted": list(host[0:5]), "remote": list(host[5:10]), "input_applied": host[10],
                 "memory_requests": host[11], "memory_changes": host[12], "source_wav_frames": host[13],
                 "next_poll": host[14]},
        "host_sha256": sha(data[160:HOST_END]), "core_sha256": sha(payload),
        "tier_neutral": sha(neutral_payload),
        "bram": payload[MEMORY_OFFSET + BRAM_ADDRESS:MEMORY_OFFSET + BRAM_ADDRESS + BRAM_BYTES],
    }


def compact(pairs):
    """A document as the program writes it: keys in the given order, no spaces."""
    return json.dumps(pairs, separators=(",", ":")) + "\n"


def expected_report(cp, saved, raster_frames):
    host = cp["host"]
    pressed = [s | r for s, r in zip(host["scripted"], host["remote"])]
    return compact({
        "schema": 1, "format": "kov-checkpoint-inspection-1", "runtime_abi": 29, "checkpoint_schema": 1,
        "diagnostic_only": True, "executed": False, "restored": False, "network_started": False,
        "presentation_started": False, "native_steps": 0, "interpreter_steps": 0,
        "checkpoint_identity": cp["identity"], "checkpoint_sha256": sha(cp["file"]), "core_sha256": cp["core_sha256"],
        "host_sha256": cp["host_sha256"], "tier_neutral_core_sha256": cp["tier_neutral"], "cpu": cp["cpu"],
        "host": host, "frame": saved["frame"], "raster_frames": raster_frames,
        "pending_pcm_frames": saved["pending_pcm_frames"], "guest_input": {"enabled": True, "pressed": pressed},
        "adapter": None,
    })


def expected_diagnostic(cp, saved, raster_frames):
    return compact({
        "schema": 1, "format": "kov-checkpoint-bram-diagnostic-1", "diagnostic_only": True, "executed": False,
        "restored": False, "native_steps": 0, "interpreter_steps": 0, "network_started": False,
        "presentation_started": False, "game_save_validated": False, "checkpoint_identity": cp["identity"],
        "checkpoint_sha256": sha(cp["file"]), "core_sha256": cp["core_sha256"], "bram_sha256": sha(cp["bram"]),
        "bytes": 2048, "physical_address": 2023424,
        "source_state": {"ticks": cp["cpu"]["ticks"], "frame": saved["frame"], "raster_frames": raster_frames,
                         "native_steps": cp["cpu"]["native_steps"],
                         "interpreter_steps": cp["cpu"]["interpreter_steps"],
                         "pending_pcm_frames": saved["pending_pcm_frames"],
                         "source_wav_frames": cp["host"]["source_wav_frames"]},
    })


class Offline:
    """One run of an offline form; standard output may be replaced by a
    pipe whose reader is gone or by no descriptor at all."""

    def __init__(self, program, args, stdout_kind="pipe"):
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        if stdout_kind == "pipe":
            done = subprocess.run([program] + args, capture_output=True, env=env, timeout=100)
            self.status, self.out, self.err = done.returncode, done.stdout.decode(), done.stderr.decode()
            return
        if stdout_kind == "broken":
            read_end, write_end = os.pipe()
            os.close(read_end)
            done = subprocess.run([program] + args, stdout=write_end, stderr=subprocess.PIPE, env=env, timeout=100)
            os.close(write_end)
        else:  # "closed"
            done = subprocess.run([program] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                                  timeout=100, preexec_fn=lambda: os.close(1))
        self.status, self.out, self.err = done.returncode, "", done.stderr.decode()

    def refused(self, message):
        assert self.status == 2, (self.status, self.err)
        assert self.out == "", self.out
        assert self.err == message + "\n", self.err
        return self


def main():
    program, guest, case = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kov-offline-")
    directory = os.path.join(work, "checkpoints")
    os.mkdir(directory)
    card = os.path.join(guest, "checkpoint_split.bin")
    system_card = os.path.join(guest, "run_system_card.bin")
    pattern = bytes((i * 37 + 11) & 0xFF for i in range(BRAM_BYTES))
    bram_image = os.path.join(work, "seed.bram")
    with open(bram_image, "wb") as f:
        f.write(pattern)

    hucard = ["--hucard-reset", "base", card, "20000000000", str(10**15), "hybrid"]
    cd = ["--system-card-reset", "standard", system_card, "20000000000", str(10**15), "hybrid", "--bram", bram_image]

    def recipe(boot):
        return [*boot, "--hidden", "on", "--dev-port", "0", "--dev-start-paused", "on", "--checkpoint-dir",
                directory, "--checkpoint-context", CONTEXT]

    def save(boot, name, frames, masks=()):
        """A development run of `boot` that sets the remote pads, steps
        `frames` frames and saves `name`; the save reply and the raster's
        frame count at the save."""
        d = DevRun(program, recipe(boot))
        for port, mask in masks:
            d.ok("set_input", port=port, mask=mask)
        target = d.ok("step_frames", frames=frames)["target_frame"]
        status = d.status_until(lambda s: s["frame"] == target and s["paused"])
        saved = d.ok("save_checkpoint", name=name)["checkpoint"]
        d.ok("quit")
        r = d.finish()
        assert r.status == 0, r.err
        return saved, status["host"]["raster"]["frames"]

    def report(boot, name, digest, stdout_kind="pipe"):
        return Offline(program, recipe(boot) + ["--checkpoint-report", name, "--checkpoint-report-sha", digest],
                       stdout_kind)

    def diagnostic(boot, name, digest, output, stdout_kind="pipe"):
        return Offline(program, recipe(boot) + ["--checkpoint-bram-export", name, "--checkpoint-bram-sha", digest,
                                                "--checkpoint-bram-output", output], stdout_kind)

    if case == "offline_report":
        saved, raster = save(hucard, "cp.kovc", 3, [(0, 0x21), (3, 0x804)])
        cp = parse(os.path.join(directory, "cp.kovc"))
        assert saved["sha256"] == sha(cp["file"]) and cp["host"]["remote"] == [0x21, 0, 0, 0x804, 0], cp["host"]
        r = report(hucard, "cp.kovc", saved["sha256"])
        assert (r.status, r.err) == (0, ""), (r.status, r.err)
        assert r.out == expected_report(cp, saved, raster), r.out
        assert cp["tier_neutral"] != cp["core_sha256"]
        assert os.listdir(directory) == ["cp.kovc"], os.listdir(directory)

        # A digest naming another file; a digest in upper case never
        # reaches the file; a name that is not there.
        report(hucard, "cp.kovc", "ab" * 32).refused("checkpoint continuation source checkpoint digest mismatch")
        upper = report(hucard, "cp.kovc", saved["sha256"].upper())
        assert upper.status == 2 and upper.out == "" and "checkpoint" in upper.err, upper.err
        report(hucard, "none.kovc", saved["sha256"]).refused(
            "checkpoint inspection source reparse points are not supported")
        # A second name for the file.
        os.link(os.path.join(directory, "cp.kovc"), os.path.join(work, "second-name"))
        report(hucard, "cp.kovc", saved["sha256"]).refused(
            "checkpoint inspection requires an ordinary singly linked source file")
        os.unlink(os.path.join(work, "second-name"))

        # Standard output gone: the form says so and ends with status 2; it
        # is not killed by SIGPIPE.
        for kind in ("broken", "closed"):
            r = report(hucard, "cp.kovc", saved["sha256"], kind)
            assert r.status == 2 and r.status != -signal.SIGPIPE, (kind, r.status)
            assert r.err == "cannot publish checkpoint inspection metadata\n", (kind, r.err)
    elif case == "offline_bram":
        saved, raster = save(cd, "cd.kovc", 2)
        cp = parse(os.path.join(directory, "cd.kovc"))
        assert cp["bram"] == pattern, "the seeded backup RAM is in the checkpoint"
        output = os.path.join(work, "out", "bram.raw")
        os.mkdir(os.path.dirname(output))
        r = diagnostic(cd, "cd.kovc", saved["sha256"], output)
        assert (r.status, r.err) == (0, ""), (r.status, r.err)
        assert r.out == expected_diagnostic(cp, saved, raster), r.out
        with open(output, "rb") as f:
            assert f.read() == pattern
        assert os.listdir(os.path.dirname(output)) == ["bram.raw"]

        # Refusals before the export step leave no file.
        fresh = os.path.join(work, "out", "fresh.raw")
        diagnostic(cd, "cd.kovc", "ab" * 32, fresh).refused(
            "checkpoint continuation source checkpoint digest mismatch")
        assert not os.path.exists(fresh)
        # A HuCard run has no CD backup RAM: refused before its file is read.
        hucard_saved, _ = save(hucard, "card.kovc", 1)
        diagnostic(hucard, "card.kovc", hucard_saved["sha256"], fresh).refused(
            "checkpoint BRAM diagnostic requires an explicit CD/F7 BRAM profile")
        diagnostic(hucard, "none.kovc", hucard_saved["sha256"], fresh).refused(
            "checkpoint BRAM source reparse points are not supported")
        assert os.listdir(os.path.dirname(output)) == ["bram.raw"]

        # Standard output gone after the export: the export stays, the form
        # reports the failure.
        for kind in ("broken", "closed"):
            target = os.path.join(work, "out", f"{kind}.raw")
            r = diagnostic(cd, "cd.kovc", saved["sha256"], target, kind)
            assert r.status == 2, (kind, r.status)
            assert r.err == "cannot publish checkpoint BRAM diagnostic metadata\n", (kind, r.err)
            with open(target, "rb") as f:
                assert f.read() == pattern
    else:
        raise SystemExit(f"unknown case {case}")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
