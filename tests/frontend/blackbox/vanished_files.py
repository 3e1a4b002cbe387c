#!/usr/bin/env python3
"""Black-box run of a copy of kov-headless whose own files vanish while it
runs: a shared library beside it and then the executable itself disappear
between checkpoint saves, and a traced run ends after its executable was
deleted. Each refusal names what could not be read. The same run's saves
remove temporary checkpoint files that dead runs left behind, and only those.
Usage: vanished_files.py PROGRAM GUEST_DIR"""
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_blackbox import DevRun  # noqa: E402

CONTEXT = "c0" * 32
# No process has this identifier: Linux hands out ones below 2^22.
DEAD_PROCESS = 2147483647


def main():
    program, guest = sys.argv[1:3]
    work = os.path.realpath(tempfile.mkdtemp(prefix="kov-vanished-"))
    try:
        run(program, guest, work)
    finally:
        shutil.rmtree(work)
    print("1 passed, 0 failed")


def run(program, guest, work):
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    copy = os.path.join(bin_dir, "kov-headless")
    shutil.copy2(program, copy)
    library = os.path.join(bin_dir, "libextra.so")
    with open(library, "wb") as f:
        f.write(b"a library the host identity covers")
    directory = os.path.join(work, "checkpoints")
    os.mkdir(directory)
    # Temporary files of saves that never finished: one of a dead run, one
    # whose writer (this script) still runs.
    dead = f"old.kovc.kov-save-{DEAD_PROCESS}-1234-0"
    live = f"old.kovc.kov-save-{os.getpid()}-1234-0"
    for name in (dead, live):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(b"partial")

    digests = ["--bus-trace-context", "c" * 64, "--bus-trace-source", "5" * 64, "--bus-trace-revision", "a1" * 20]
    d = DevRun(copy, ["--hucard-reset", "base", os.path.join(guest, "checkpoint_split.bin"), "20000000000",
                      str(10**15), "hybrid", "--hidden", "on", "--dev-port", "0", "--dev-start-paused", "on",
                      "--checkpoint-dir", directory, "--checkpoint-context", CONTEXT,
                      "--bus-trace", os.path.join(work, "trace.jsonl"), *digests])

    def refused(cmd, message):
        answer = d.request(cmd, name="later.kovc")
        assert answer["ok"] is False and answer["error"] == message, (cmd, answer)

    d.ok("save_checkpoint", name="first.kovc")
    assert sorted(os.listdir(directory)) == ["first.kovc", live], os.listdir(directory)

    os.remove(library)
    vanished_library = "checkpoint host identity changed because a file beside the executable vanished: " + library
    refused("save_checkpoint", vanished_library)
    refused("load_checkpoint", vanished_library)
    os.remove(copy)
    refused("save_checkpoint", "checkpoint host identity changed because the executable vanished: " + copy)
    d.ok("quit")
    # The trace's executable digest is taken at the end: a status-2 failure
    # with no report, naming the file as the system names it.
    r = d.finish().expect(2)
    last = r.err.splitlines()[-1]
    assert last.startswith("cannot identify bus trace executable: " + copy), r.err
    assert sorted(os.listdir(directory)) == ["first.kovc", live], os.listdir(directory)


if __name__ == "__main__":
    main()
