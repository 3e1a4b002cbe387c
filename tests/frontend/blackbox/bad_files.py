#!/usr/bin/env python3
"""Black-box runs of kov-headless against bad files: every input named as
something other than a regular file, a device that fills up under the
outputs and under the report, outputs aimed at directories that take no new
file or named by dangling links, and start-ups refused after some outputs
were created. Runs the program under SDL's dummy drivers.
Usage: bad_files.py PROGRAM GUEST_DIR CASE"""
import json
import os
import resource
import socket
import subprocess
import sys
import tempfile

MPR = "255,248,128,129,130,131,132,128"  # MPR7 = bank $80, where payloads load
SPIN = bytes([0x80, 0xFE])  # BRA to itself
# Long enough for one completed frame and well over 100 audio frames.
FRAME_STEPS = 200000


TRACE_DIGESTS = ["--bus-trace-context", "c" * 64, "--bus-trace-source", "5" * 64, "--bus-trace-revision", "a1" * 20]


class Run:
    def __init__(self, program, args, limit_bytes=None, timeout=60, env_extra=None):
        env = dict(os.environ)
        env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
        env.update(env_extra or {})

        def full_device():
            # A lowered file-size limit, as `ulimit -f` sets it, with the
            # signal that enforces it left at its default (Python's
            # subprocess restores it): the program itself must turn a write
            # past the limit into a failed write, as on a full disk, rather
            # than be killed by SIGXFSZ with no message.
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))

        try:
            done = subprocess.run([program] + args, capture_output=True, env=env, timeout=timeout,
                                  preexec_fn=full_device if limit_bytes is not None else None)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"still running after {timeout} s: {args}")
        self.status = done.returncode
        self.out = done.stdout.decode()
        self.err = done.stderr.decode()

    def refused(self, message):
        assert (self.status, self.out, self.err) == (2, "", message + "\n"), (self.status, self.out, self.err)

    def refused_after_port(self, message):
        """Refused with `message` as the last line of standard error (or its
        beginning, when `message` ends in ": "), which may follow the
        development server's port announcement."""
        lines = self.err.splitlines()
        last = lines[-1] if lines else ""
        matches = last.startswith(message) if message.endswith(": ") else last == message
        assert self.status == 2 and self.out == "" and matches, (self.status, self.out, self.err)
        assert all(line.startswith("KOV_DEV_PORT=") for line in lines[:-1]), self.err


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def input_kinds(program, guest, work):
    """Each input named as a FIFO without a writer, a directory, a device and
    a dangling link is refused at once with that input's own message."""
    spin = write(os.path.join(work, "spin.bin"), SPIN)

    def raw(image, *options):
        return [image, "0x100000", "0xE000", MPR, "10", "1000", "hybrid", "--hidden", "on", *options]

    def reset(form, profile, image):
        return [form, profile, image, "10", "1000", "hybrid", "--hidden", "on"]

    inputs = [
        ("raw payload", lambda bad: raw(bad), "cannot open input"),
        ("HuCard ROM", lambda bad: reset("--hucard-reset", "base", bad), "cannot open HuCard ROM"),
        ("System Card image", lambda bad: reset("--system-card-reset", "standard", bad),
         "cannot open System Card ROM"),
        ("--bios", lambda bad: raw(spin, "--bios", bad), "cannot open System Card ROM"),
        ("--bram", lambda bad: raw(spin, "--bram", bad), "cannot open initial BRAM image"),
        ("--toc", lambda bad: raw(spin, "--toc", bad), "cannot open TOC descriptor"),
        ("--input-script", lambda bad: raw(spin, "--input-script", bad), "cannot open input script"),
        ("--input-profile", lambda bad: raw(spin, "--input-profile", bad), "cannot open desktop input profile"),
    ]
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    directory = os.path.join(work, "directory")
    os.mkdir(directory)
    dangling = os.path.join(work, "dangling")
    os.symlink(os.path.join(work, "missing"), dangling)
    # /dev/zero rather than /dev/null: read as a file it never ends.
    kinds = [("FIFO", fifo), ("directory", directory), ("device", "/dev/zero"), ("dangling link", dangling)]
    for name, command, message in inputs:
        for kind, path in kinds:
            try:
                # A blocking open of the FIFO would wait for ever; a short
                # limit turns that into a finding.
                Run(program, command(path), timeout=20).refused(message)
            except AssertionError as failure:
                raise AssertionError(f"{name} as a {kind}: {failure}")

    # A link to a regular file is read as that file.
    script = write(os.path.join(work, "script.txt"), b"KOV_INPUT 1\n0 5 0 0 0 0\n")
    link = os.path.join(work, "script-link")
    os.symlink(script, link)
    r = Run(program, raw(spin, "--input-script", link))
    assert r.status == 0, (r.status, r.err)
    assert json.loads(r.out)["joypad"]["pads"][0]["pressed"] == 5


def full_device(program, guest, work):
    """Writes that fail part way because the device is full (a lowered
    file-size limit): the run ends with status 2, no report and the failing
    output's own message; the outputs finished before it are complete, an
    image is whole or absent under its name, and no file that existed
    changes."""
    spin = write(os.path.join(work, "spin.bin"), SPIN)
    bram_image = bytes((i * 7) & 0xFF for i in range(2048))
    bram_in = write(os.path.join(work, "seed.bram"), bram_image)
    kept = write(os.path.join(work, "kept.bin"), bytes(range(256)) * 64)  # 16 KiB, above every limit

    def outputs(row, names):
        base = os.path.join(work, row)
        os.mkdir(base)
        paths = {name: os.path.join(base, name) for name in names}
        options = []
        for name, path in paths.items():
            options += {"capture": ["--code-capture", path],
                        "wav": ["--audio-out", path, "--audio-frames", "100"],
                        "long_wav": ["--audio-out", path],
                        "frame": ["--frame-out", path],
                        "window": ["--window-capture", path],
                        "bram": ["--bram", bram_in, "--bram-out", path],
                        "trace": ["--bus-trace", path, "--bus-trace-calls", "5", *TRACE_DIGESTS]}[name]
        return paths, options

    def run(image, limit, options):
        return Run(program, [image, "0x100000", "0xE000", MPR, str(FRAME_STEPS), str(10**9), "hybrid",
                             "--hidden", "on", *options], limit_bytes=limit)

    def complete_capture(path, image_steps=FRAME_STEPS):
        capture = json.loads(read(path))
        assert capture["complete"] is True and capture["retired_instructions"] == image_steps, capture

    def complete_wav(path, frames):
        data = read(path)
        assert len(data) == 44 + 4 * frames, len(data)
        assert int.from_bytes(data[40:44], "little") == 4 * frames and data[:4] == b"RIFF"

    # Shutdown order: bus trace, code capture, WAV, frame image, window
    # capture, BRAM. The trace's header line alone is near 1 KiB.
    paths, options = outputs("trace", ["trace", "capture", "wav", "frame"])
    run(spin, 1024, options).refused("bus trace write failed; partial new file retained")
    assert os.path.getsize(paths["trace"]) <= 1024
    complete_capture(paths["capture"])
    complete_wav(paths["wav"], 100)
    assert not os.path.exists(paths["frame"])

    # A frame image is 184335 bytes, the window capture 1.6 MB. Neither
    # leaves a partial picture under its name, nor its temporary file.
    paths, options = outputs("frame", ["capture", "wav", "frame", "window", "bram"])
    run(spin, 4096, options).refused("cannot write snapshot output")
    complete_capture(paths["capture"])
    complete_wav(paths["wav"], 100)
    assert sorted(os.listdir(os.path.join(work, "frame"))) == ["capture", "wav"]

    paths, options = outputs("window", ["wav", "window", "bram"])
    run(spin, 4096, options).refused("cannot write desktop capture")
    complete_wav(paths["wav"], 100)
    assert os.listdir(os.path.join(work, "window")) == ["wav"]

    # The backup-RAM export is 2048 bytes; it leaves no file and no temporary.
    paths, options = outputs("bram", ["bram"])
    run(spin, 1024, options).refused("BRAM export write/flush failed")
    assert os.listdir(os.path.dirname(paths["bram"])) == []

    # A 30-second capture outgrows the limit during the run or at its end.
    paths, options = outputs("long_wav", ["capture", "long_wav"])
    run(spin, 4096, options).refused("WAV write failed")
    complete_capture(paths["capture"])

    # Every instruction of the mixed program is one observation: far more
    # than 4 KiB of capture.
    paths, options = outputs("capture", ["capture", "wav"])
    run(os.path.join(guest, "cpu_mix.bin"), 4096, options).refused("cannot write code capture")
    complete_wav(paths["wav"], 100)

    assert read(kept) == bytes(range(256)) * 64 and read(bram_in) == bram_image


def unwritable_outputs(program, guest, work):
    """Each output written when the run ends, aimed at a directory that takes
    no new file, is refused at start-up with its own message, before the
    machine runs: the outputs beside it that a run creates at once (a code
    capture, a WAV capture) are never made. Root passes every permission
    check, so the directories are ones no permission helps: a path through
    a regular file, and procfs; and, for anyone else, a directory without
    write permission."""
    spin = write(os.path.join(work, "spin.bin"), SPIN)
    bram_in = write(os.path.join(work, "seed.bram"), bytes(2048))
    blocker = write(os.path.join(work, "blocker"), b"a regular file")
    places = [("under a regular file", blocker), ("in procfs", "/proc")]
    if os.geteuid() != 0:
        read_only = os.path.join(work, "read-only")
        os.mkdir(read_only, 0o555)
        places.append(("in a read-only directory", read_only))
    rows = [
        ("--frame-out", [], "cannot open snapshot output"),
        ("--window-capture", [], "cannot create new desktop capture"),
        ("--bus-trace", TRACE_DIGESTS, "cannot exclusively create bus trace; choose a new file"),
        ("--bram-out", ["--bram", bram_in], "cannot create temporary BRAM export"),
    ]
    for option, extra, message in rows:
        for place, directory in places:
            if option == "--bram-out" and directory == blocker:
                message_here = "BRAM export requires a file in an existing directory"
            else:
                message_here = message
            beside = os.path.join(work, "beside")
            os.mkdir(beside)
            try:
                Run(program, [spin, "0x100000", "0xE000", MPR, str(FRAME_STEPS), str(10**9), "hybrid",
                              "--hidden", "on", option, os.path.join(directory, "kov-output"), *extra,
                              "--code-capture", os.path.join(beside, "capture"),
                              "--audio-out", os.path.join(beside, "wav")]).refused(message_here)
                assert os.listdir(beside) == [], os.listdir(beside)
            except AssertionError as failure:
                raise AssertionError(f"{option} {place}: {failure}")
            os.rmdir(beside)

    # The offline backup-RAM diagnostic refuses its output before it reads
    # the checkpoint named (which does not exist here).
    checkpoints = os.path.join(work, "checkpoints")
    os.mkdir(checkpoints)
    Run(program, [spin, "0x100000", "0xE000", MPR, "10", "1000", "hybrid", "--hidden", "on",
                  "--dev-port", "0", "--dev-start-paused", "on", "--checkpoint-dir", checkpoints,
                  "--checkpoint-context", "c" * 64, "--checkpoint-bram-export", "none.kovc",
                  "--checkpoint-bram-sha", "d" * 64, "--checkpoint-bram-output", "/proc/kov-output"]
        ).refused("cannot create temporary BRAM export")
    assert sorted(os.listdir(work)) == sorted(["spin.bin", "seed.bram", "blocker", "checkpoints"] +
                                              (["read-only"] if os.geteuid() != 0 else []))


def lost_report(program, guest, work):
    """A run report that cannot be written whole (standard output on a full
    device, past a file-size limit, into a pipe whose reader is gone, or
    closed) ends the run with status 2 and a message instead of status 0 and
    a cut report; the message of a fault, which follows a report, is not
    written after one that was lost."""
    spin = write(os.path.join(work, "spin.bin"), SPIN)
    # MPR2 = bank $00, unmapped without firmware: STA $4000 faults.
    fault = write(os.path.join(work, "fault.bin"), bytes([0xA9, 0x01, 0x8D, 0x00, 0x40, 0x80, 0xFE]))
    runs = [
        ("a run that succeeds", [spin, "0x100000", "0xE000", MPR], 0),
        ("a run stopped by a fault", [fault, "0x100000", "0xE000", "255,248,0,129,130,131,132,128"], 3),
    ]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    limit = 1024  # well below a report's few kilobytes

    def start(command, stdout, preexec=None):
        done = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, env=env, timeout=60,
                              preexec_fn=preexec)
        return done.returncode, done.stderr.decode()

    def full_device(command):
        with open("/dev/full", "wb") as sink:
            return start(command, sink)

    def size_limit(command):
        path = os.path.join(work, "report.json")
        with open(path, "wb") as sink:
            result = start(command, sink, lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        assert os.path.getsize(path) <= limit
        os.remove(path)
        return result

    def broken_pipe(command):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            return start(command, write_end)
        finally:
            os.close(write_end)

    def closed(command):
        return start(command, subprocess.DEVNULL, lambda: os.close(1))

    sinks = [("full device", full_device), ("file-size limit", size_limit), ("broken pipe", broken_pipe),
             ("closed descriptor", closed)]
    for what, boot, status in runs:
        command = [program, *boot, "100", "1000000", "hybrid", "--hidden", "on"]
        # Written whole, the report is followed by the fault's message alone.
        whole = Run(program, command[1:])
        assert whole.status == status and len(whole.out) > limit, (what, whole.status, whole.err)
        assert whole.err.count("\n") == (1 if status == 3 else 0), (what, whole.err)
        for sink, run in sinks:
            result = run(command)
            assert result == (2, "cannot publish run report\n"), (what, sink, result)


def refused_start(program, guest, work):
    """A start-up refused after the run has created some of its outputs (the
    WAV capture and the code capture are created before the desktop, the
    audio device, the development server, a continuation permit and a
    start-up checkpoint load) leaves no output file: each output option
    against each later refusal. The corrected command then runs."""
    spin = write(os.path.join(work, "spin.bin"), SPIN)
    bram_in = write(os.path.join(work, "seed.bram"), bytes(2048))
    checkpoints = os.path.join(work, "checkpoints")
    os.mkdir(checkpoints)
    outputs = {
        "--audio-out": lambda path: ["--audio-out", path, "--audio-frames", "100"],
        "--code-capture": lambda path: ["--code-capture", path],
        "--bus-trace": lambda path: ["--bus-trace", path, *TRACE_DIGESTS],
        "--frame-out": lambda path: ["--frame-out", path],
        "--window-capture": lambda path: ["--window-capture", path],
        "--bram-out": lambda path: ["--bram", bram_in, "--bram-out", path],
    }
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    dev = ["--dev-port", "0", "--dev-start-paused", "on", "--checkpoint-dir", checkpoints,
           "--checkpoint-context", "c" * 64, "--checkpoint-load", "none.kovc"]
    # What is refused, its options and environment, its message, and the
    # outputs it cannot be combined with (a start-up load excludes the
    # backup-RAM export; the capture in a missing directory is itself the
    # refusal).
    refusals = [
        ("code capture in a missing directory", ["--code-capture", os.path.join(work, "missing", "c.json")], {},
         "cannot exclusively create code capture; choose a new output file", {"--code-capture"}),
        ("desktop input profile missing", ["--input-profile", os.path.join(work, "missing.json")], {},
         "cannot open desktop input profile", set()),
        # The rest of the message is SDL's.
        ("audio device asked for and missing", ["--audio-output", "on"], {"SDL_AUDIODRIVER": "no-such-driver"},
         "initialize SDL audio: ", set()),
        ("development port in use", ["--dev-port", str(busy.getsockname()[1])], {},
         "development listener bind/listen failed", set()),
        ("continuation permit refused",
         [*dev, "--checkpoint-continuation", os.path.join(work, "none.permit"), "--checkpoint-continuation-sha",
          "ab" * 32], {}, "invalid checkpoint continuation permit", {"--bram-out"}),
        ("start-up checkpoint load refused", dev, {}, "cannot open checkpoint", {"--bram-out"}),
    ]
    try:
        for what, refusal, env, message, excluded in refusals:
            for option, given in outputs.items():
                if option in excluded:
                    continue
                base = os.path.join(work, "out")
                os.mkdir(base)
                try:
                    r = Run(program, [spin, "0x100000", "0xE000", MPR, str(FRAME_STEPS), str(10**9), "hybrid",
                                      "--hidden", "on", *given(os.path.join(base, "output")), *refusal],
                            env_extra=env)
                    r.refused_after_port(message)
                    assert os.listdir(base) == [], os.listdir(base)
                except AssertionError as failure:
                    raise AssertionError(f"{option} refused by {what}: {failure}")
                os.rmdir(base)
    finally:
        busy.close()

    # The command refused first, then corrected.
    wav = os.path.join(work, "a.wav")
    command = [spin, "0x100000", "0xE000", MPR, "10", "1000", "hybrid", "--hidden", "on", "--audio-out", wav]
    Run(program, command + ["--code-capture", os.path.join(work, "missing", "c.json")]).refused(
        "cannot exclusively create code capture; choose a new output file")
    assert not os.path.exists(wav)
    r = Run(program, command + ["--code-capture", os.path.join(work, "c.json")])
    assert r.status == 0, (r.status, r.err)
    assert read(wav)[:4] == b"RIFF" and os.path.exists(os.path.join(work, "c.json"))


def dangling_outputs(program, guest, work):
    """An output named by a symbolic link to nothing is refused at start-up
    with that output's "exists" message, before the machine runs; the link
    is not followed, so nothing appears where it points."""
    spin = write(os.path.join(work, "spin.bin"), SPIN)
    bram_in = write(os.path.join(work, "seed.bram"), bytes(2048))
    link = os.path.join(work, "link")
    target = os.path.join(work, "nowhere")
    os.symlink(target, link)
    rows = [
        ("--frame-out", [], "snapshot output exists; choose a new output path"),
        ("--window-capture", [], "desktop capture output exists; choose a new output path"),
        ("--audio-out", [], "WAV capture exists; choose a new file"),
        ("--code-capture", [], "code capture exists; choose a new output file"),
        ("--bus-trace", TRACE_DIGESTS, "bus trace exists; choose a new output file"),
        ("--bram-out", ["--bram", bram_in], "BRAM export exists; choose a new file"),
    ]
    for option, extra, message in rows:
        try:
            Run(program, [spin, "0x100000", "0xE000", MPR, str(FRAME_STEPS), str(10**9), "hybrid", "--hidden",
                          "on", option, link, *extra]).refused(message)
            assert os.path.islink(link) and not os.path.lexists(target)
        except AssertionError as failure:
            raise AssertionError(f"{option}: {failure}")


def main():
    program, guest, case = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="kov-bad-files-") as work:
        {"input_kinds": input_kinds, "full_device": full_device, "unwritable_outputs": unwritable_outputs,
         "lost_report": lost_report, "refused_start": refused_start,
         "dangling_outputs": dangling_outputs}[case](program, guest, work)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
