#!/usr/bin/env python3
"""Runs the README's marked commands, so that the guide cannot drift from the
program. Usage: run_readme.py PROGRAM GUEST_DIR SOURCE_DIR GROUP

The README marks what this script uses with an HTML comment on the line
before a fenced block:
  <!-- file: PATH -->            the block is an example file: written to PATH
                                 before the first command runs
  <!-- tested -->                the block runs in bash (group "guide")
  <!-- tested: GROUP ... -->     the block runs only for the groups named
  <!-- tested: interrupt N -->   after N seconds the block gets Ctrl+C (SIGINT)
  <!-- output -->                the block is the exact standard output of the
                                 tested block before it
Every block runs with `set -euo pipefail` in a scratch directory laid out
like a checkout: the sources linked in, build/kov-headless and build/guest
being the program and guest programs under test. Nothing else is there: the
README's own blocks make the files a user would bring (game.pce, syscard.pce
and disc/). Blocks of one group share the directory, in README order.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- (file: (?P<file>\S+)|tested(: (?P<args>[a-z0-9 ]+))?|(?P<output>output)) -->$")
BLOCK_TIMEOUT = 1500  # seconds; the translated group rebuilds the program


def marked_blocks(readme_text):
    """(kind, argument, text, line) of every marked fenced block, in order."""
    lines = readme_text.split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        match = MARK.match(lines[i])
        if not match:
            i += 1
            continue
        assert i + 1 < len(lines) and lines[i + 1].startswith("```"), f"README line {i + 1}: mark without a block"
        end = i + 2
        while end < len(lines) and lines[end] != "```":
            end += 1
        assert end < len(lines), f"README line {i + 1}: unterminated block"
        text = "\n".join(lines[i + 2:end]) + "\n"
        if match.group("file"):
            blocks.append(("file", match.group("file"), text, i + 1))
        elif match.group("output"):
            blocks.append(("output", None, text, i + 1))
        else:
            blocks.append(("tested", (match.group("args") or "").split(), text, i + 1))
        i = end + 1
    return blocks


def prepare(root, program, guest, source):
    for entry in os.listdir(source):
        if entry.startswith(".") or entry.startswith("build"):
            continue
        os.symlink(os.path.join(source, entry), os.path.join(root, entry))
    os.mkdir(os.path.join(root, "build"))
    os.symlink(program, os.path.join(root, "build", "kov-headless"))
    os.symlink(guest, os.path.join(root, "build", "guest"))


def run_block(root, text, interrupt, line):
    env = dict(os.environ)
    env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    script = "set -euo pipefail\n" + text
    proc = subprocess.Popen(["bash", "-c", script], cwd=root, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        if interrupt is not None:
            try:
                out, err = proc.communicate(timeout=interrupt)
                raise AssertionError(f"README line {line}: ended before Ctrl+C: {err.decode()!r}")
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGINT)
        out, err = proc.communicate(timeout=BLOCK_TIMEOUT)
    except BaseException:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        raise
    out, err = out.decode(), err.decode()
    assert proc.returncode == 0, f"README line {line}: status {proc.returncode}\n{text}stderr: {err}"
    return out


def main():
    program, guest, source, group = sys.argv[1:5]
    program, guest, source = (os.path.abspath(p) for p in (program, guest, source))
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        blocks = marked_blocks(f.read())
    ran = 0
    with tempfile.TemporaryDirectory(prefix="kov-readme-") as root:
        prepare(root, program, guest, source)
        # The example files stand for files the user has: all are there
        # before the first command.
        for kind, argument, text, line in blocks:
            if kind == "file":
                path = os.path.join(root, argument)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
        last_out = None
        for kind, argument, text, line in blocks:
            if kind == "file":
                continue
            if kind == "output":
                if last_out is not None:
                    assert last_out == text, f"README line {line}: the output differs:\n{last_out}"
                continue
            words = argument
            groups = ["guide"]
            interrupt = None
            if words[:1] == ["interrupt"]:
                interrupt = float(words[1])
            elif words:
                groups = words
            if group not in groups:
                last_out = None
                continue
            last_out = run_block(root, text, interrupt, line)
            ran += 1
    assert ran > 0, f"no README block of group {group}"
    print(f"{ran} README blocks of group {group} ran")


if __name__ == "__main__":
    main()
