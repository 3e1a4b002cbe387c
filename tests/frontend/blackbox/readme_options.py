#!/usr/bin/env python3
"""Checks that the README's option reference ("## Every option") has one row
for every option of the program's option table, grouped as the usage text
groups them, so that a new option cannot come without its row.
Usage: readme_options.py PROGRAM SOURCE_DIR

The usage text comes from the program itself (run without arguments). Each
of its lines that names an option for the first time opens a group, in the
usage text's order; the options of the table that the usage text never
names form one last group. In the README a row whose first cell is bold
text opens a group, and a row whose first cell is `--name` belongs to the
group above it.
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"--[a-z0-9-]+")
ROW_OPTION = re.compile(r"^\| `(--[a-z0-9-]+)` \|")
ROW_GROUP = re.compile(r"^\| \*\*[^*]+\*\* \|")


def table_options(source):
    """The option names of frontend/option_table.hpp, in table order."""
    with open(os.path.join(source, "frontend", "option_table.hpp"), encoding="utf-8") as f:
        text = f.read()
    count = int(re.search(r"option_count = (\d+);", text).group(1))
    body = text[text.index("option_table = [] {"):]
    body = body[:body.index("}();")]
    names = re.findall(r'"(--[a-z0-9-]+)"', body)
    # A row written in a way this reader does not see would go unchecked.
    assert len(names) == count == len(set(names)), f"read {len(names)} option names, the table has {count}"
    return names


def usage_groups(program, known):
    """Lists of option names, one per usage line that names new ones."""
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    usage = subprocess.run([program], capture_output=True, text=True, env=env, timeout=60)
    assert usage.returncode == 2 and usage.stderr.startswith("usage:"), usage.stderr
    seen, groups = set(), []
    for line in usage.stderr.splitlines():
        # The boot words (--hucard-reset, --system-card-reset) are no options.
        new = [name for name in dict.fromkeys(OPTION.findall(line)) if name in known and name not in seen]
        seen.update(new)
        if new:
            groups.append(new)
    rest = [name for name in known if name not in seen]
    if rest:
        groups.append(rest)
    return groups


def readme_groups(source):
    """Lists of option names of the README's reference table, one per group row."""
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index("## Every option")
    groups = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if ROW_GROUP.match(line):
            groups.append([])
        elif match := ROW_OPTION.match(line):
            assert groups, f"README: {match.group(1)} stands before the first group row"
            groups[-1].append(match.group(1))
    return groups


def main():
    program, source = (os.path.abspath(p) for p in sys.argv[1:3])
    known = table_options(source)
    expected = usage_groups(program, known)
    found = readme_groups(source)
    rows = [name for group in found for name in group]
    twice = sorted({name for name in rows if rows.count(name) > 1})
    assert not twice, f"README: options with more than one row: {twice}"
    problems = []
    for index in range(max(len(expected), len(found))):
        want = set(expected[index]) if index < len(expected) else set()
        have = set(found[index]) if index < len(found) else set()
        if want != have:
            problems.append(f"group {index + 1}: missing {sorted(want - have)}, not of this group {sorted(have - want)}")
    assert not problems, "README's option reference differs from the usage text:\n" + "\n".join(problems)
    print(f"{len(rows)} options in {len(found)} groups")


if __name__ == "__main__":
    main()
