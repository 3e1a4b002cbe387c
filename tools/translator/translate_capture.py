#!/usr/bin/env python3
"""Offline translator: turns code-capture files into the C++ page blocks and
the dispatcher of the translated guest-code module ("per_instruction_v1").

Reads schema-1 JSON captures and "kov-code-capture-2" JSON-lines captures,
refuses anything malformed, truncated or incomplete, and writes the module
deterministically: the same captures give the same bytes. The blocks call the
instruction templates that the interpreter uses; they never restate an
instruction. Runs with a plain python3 and its standard library.
"""

import argparse
import json
import os
import re
import stat
import sys

SELECTION_RULE = """\
selection rule:
  Where the captures hold several instructions for one mapping key and
  program counter (self-modified code, or different bytes under one mapping),
  the translator keeps the instruction retired most often (native plus
  interpreted hits, summed over every capture given); a tie goes to the one
  that comes first in observation order (its bytes compared from the opcode
  on). When the kept instruction is a block transfer (TII, TDD, TIN, TIA,
  TAI), every observed instruction with the same opcode at that site adds its
  operand bytes to the site's operand set, and the guard accepts any member
  of the set.
"""

FORMAT_HEADER = b'{"format":"kov-code-capture-2","schema":2}\n'
RECORD_MAX_BYTES = 65536
FILE_MAX_BYTES = 536870912
LEGACY_LIMIT = 65536
EXTENDED_LIMIT = 1048576
# Every number of a capture is an unsigned 64-bit value: at most 20 digits.
NUMBER_MAX_DIGITS = 20


class Refusal(Exception):
    """An input the translator will not use; the text says why."""


def read_regular_file(path, limit=-1):
    """The bytes of a regular file, at most `limit` of them when given. Anything else (a FIFO, which
    would block the read until some writer came, a device, a directory) is
    refused without reading: the file is opened without waiting and checked
    before a byte is read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as error:
        raise Refusal(f"cannot read ({error.strerror})") from None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise Refusal("not a regular file")
        os.set_blocking(fd, True)
        with os.fdopen(fd, "rb", closefd=False) as f:
            return f.read(limit)
    except OSError as error:
        raise Refusal(f"cannot read ({error.strerror})") from None
    finally:
        os.close(fd)


# ---- The instruction table ---------------------------------------------------
#
# Everything the translator knows of the processor comes from the table that
# the program itself is compiled from: the interface version, each addressing
# mode's length and whether it reaches memory, each operation's extra
# cycles, its own bus accesses and place in a straight-line run, and each
# opcode's operation, mode and base cycles.

# The page blocks and runs hand an instruction's operand bytes to the
# instruction templates as the three constants b1, b2 and b3
# (core/generated/page_block.hpp); a block transfer reads its own, and
# packs them into one 64-bit tuple for an operand set.
OPERAND_ARGUMENTS = 3
TUPLE_BYTES = 8


class Operation:
    """An operation's cycles beyond an opcode's base count (with D set, when
    it branches, with T set), what it reaches on the bus beyond its mode's
    operand ("none", "stack" or "port") and its place in a run ("goes_on",
    "ends", "leaves" or "alone")."""

    ACCESSES = ("none", "stack", "port")
    PLACES = ("goes_on", "ends", "leaves", "alone")

    def __init__(self, decimal, branch, t_flag, access, run):
        self.decimal, self.branch, self.t_flag = decimal, branch, t_flag
        self.access, self.run = access, run


class InstructionTable:
    """core/opcodes.inc as read: `table[code]` is (op, mode, cycles) of a
    defined opcode."""

    MODE_ACCESSES = ("none", "memory")

    def __init__(self):
        self.runtime_abi = None
        self.mode_length = {}
        self.mode_access = {}
        self.operations = {}
        self.opcodes = {}

    def __getitem__(self, code):
        return self.opcodes[code]

    def __contains__(self, code):
        return code in self.opcodes

    @property
    def block_transfers(self):
        return {code for code, (_, mode, _) in self.opcodes.items() if mode == "block"}

    @property
    def longest(self):
        """Bytes of the longest instruction."""
        return max(self.mode_length.values())


TABLE_LINES = [
    ("runtime ABI", re.compile(r"KOV_RUNTIME_ABI\((\d+)\)")),
    ("mode", re.compile(r"KOV_MODE\((\w+),\s*(\d+),\s*(\w+)\)")),
    ("operation", re.compile(r"KOV_OPERATION\((\w+),\s*(\d+),\s*(\d+),\s*(\d+),\s*(\w+),\s*(\w+)\)")),
    ("opcode", re.compile(r"KOV_OPCODE\((0x[0-9A-Fa-f]{2}),\s*(\w+),\s*(\w+),\s*(\d+)\)")),
]


def read_opcode_table(path):
    """The InstructionTable of core/opcodes.inc; each line is one fact, read
    in the file's order (modes and operations before the opcodes that use
    them). A line that starts with KOV_ but is none of the four forms is
    refused, not passed over: it is a fact this reader would otherwise miss,
    such as a column added to the table and not to the reader."""
    try:
        text = read_regular_file(path).decode("utf-8")
    except UnicodeDecodeError:
        raise Refusal("not UTF-8 text") from None
    table = InstructionTable()
    for number, line in enumerate(text.splitlines(), start=1):
        line = line.split("//")[0].strip()
        if not line.startswith("KOV_"):
            continue
        for kind, pattern in TABLE_LINES:
            m = pattern.fullmatch(line)
            if m:
                _table_line(table, kind, m.groups())
                break
        else:
            raise Refusal(f"line {number} is no table line this translator reads: {line[:80]}")
    if table.runtime_abi is None:
        raise Refusal("no runtime ABI found")
    if not table.opcodes:
        raise Refusal("no opcodes found")
    return table


def _table_line(table, kind, fields):
    if kind == "runtime ABI":
        if table.runtime_abi is not None:
            raise Refusal("runtime ABI stated twice")
        table.runtime_abi = int(fields[0])
    elif kind == "mode":
        name, length, access = fields[0], int(fields[1]), fields[2]
        if name in table.mode_length:
            raise Refusal(f"addressing mode {name} listed twice")
        most = 1 + (TUPLE_BYTES if name == "block" else OPERAND_ARGUMENTS)
        if not 1 <= length <= most:
            raise Refusal(f"addressing mode {name} takes {length} bytes")
        if access not in InstructionTable.MODE_ACCESSES:
            raise Refusal(f"addressing mode {name} has an unknown access, {access}")
        table.mode_length[name] = length
        table.mode_access[name] = access
    elif kind == "operation":
        name, access, run = fields[0], fields[4], fields[5]
        if name in table.operations:
            raise Refusal(f"operation {name} listed twice")
        if access not in Operation.ACCESSES:
            raise Refusal(f"operation {name} has an unknown access, {access}")
        if run not in Operation.PLACES:
            raise Refusal(f"operation {name} has an unknown place in a run, {run}")
        table.operations[name] = Operation(int(fields[1]), int(fields[2]), int(fields[3]), access, run)
    else:
        code, op, mode = int(fields[0], 16), fields[1], fields[2]
        if code in table.opcodes:
            raise Refusal(f"opcode ${code:02X} listed twice")
        if mode not in table.mode_length:
            raise Refusal(f"unknown addressing mode {mode}")
        if op not in table.operations:
            raise Refusal(f"unknown operation {op}")
        table.opcodes[code] = (op, mode, int(fields[3]))


def instruction_lengths(table):
    """The capture's length of every opcode: its mode's length, 1 for an
    undefined opcode."""
    lengths = [1] * 256
    for code, (_, mode, _) in table.opcodes.items():
        lengths[code] = table.mode_length[mode]
    return lengths


# ---- Reading captures -------------------------------------------------------

class JsonObject(list):
    """A JSON object as its (key, value) pairs, so the key order can be checked."""


def _pairs_in_order(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise Refusal("duplicate key in a JSON object")
    return JsonObject(pairs)


def _no_float(text):
    raise Refusal(f"number {text} is not an unsigned integer")


def _no_constant(text):
    raise Refusal(f"{text} is not allowed")


def _unsigned_integer(text):
    # A sign never belongs to a capture's numbers, not even on zero ("-0"),
    # and no number needs more digits than 2^64 - 1 has; longer texts are
    # refused before Python would convert (or refuse to convert) them.
    if text.startswith("-"):
        raise Refusal(f"number {text[:NUMBER_MAX_DIGITS + 1]} is not an unsigned integer")
    if len(text) > NUMBER_MAX_DIGITS:
        raise Refusal(f"a number of {len(text)} digits is out of range")
    return int(text)


def parse_json(text):
    try:
        return json.loads(text, object_pairs_hook=_pairs_in_order, parse_float=_no_float,
                          parse_constant=_no_constant, parse_int=_unsigned_integer)
    except json.JSONDecodeError as error:
        raise Refusal(f"malformed JSON ({error.msg} at column {error.colno})") from None
    except RecursionError:
        raise Refusal("malformed JSON (nested too deeply)") from None


def _object(value, keys, optional=(), what="object"):
    """A JSON object with exactly `keys` in order; members of `optional` may
    be left out, but keep their place."""
    if not isinstance(value, JsonObject):
        raise Refusal(f"{what} is not a JSON object")
    names = [k for k, _ in value]
    expected = [k for k in keys if k in names or k not in optional]
    if names != expected:
        raise Refusal(f"{what} has the keys {names}, expected {expected}")
    return dict(value)


def _unsigned(value, what, top):
    if type(value) is not int or value < 0 or value > top:
        raise Refusal(f"{what} must be an integer 0..{top}")
    return value


def _boolean(value, what):
    if type(value) is not bool:
        raise Refusal(f"{what} must be true or false")
    return value


def _int_list(value, what, top, length=None):
    if type(value) is not list:
        raise Refusal(f"{what} must be an array")
    if length is not None and len(value) != length:
        raise Refusal(f"{what} must hold {length} values")
    return [_unsigned(v, f"{what} element", top) for v in value]


STATUS_KEYS = ["runtime_abi", "capacity", "dropped_instructions", "unreadable_instructions",
               "retired_instructions", "complete", "checkpoint_origin", "execution_policy"]
OPTIONAL_STATUS = ("checkpoint_origin", "execution_policy")
U64 = (1 << 64) - 1


def check_status(fields, limit, runtime_abi):
    """The status members shared by both layouts; refuses an incomplete run."""
    if _unsigned(fields["runtime_abi"], "runtime_abi", U64) != runtime_abi:
        raise Refusal(f"runtime_abi {fields['runtime_abi']} is not {runtime_abi}")
    capacity = _unsigned(fields["capacity"], "capacity", limit)
    if capacity == 0:
        raise Refusal("capacity must be at least 1")
    dropped = _unsigned(fields["dropped_instructions"], "dropped_instructions", U64)
    unreadable = _unsigned(fields["unreadable_instructions"], "unreadable_instructions", U64)
    _unsigned(fields["retired_instructions"], "retired_instructions", U64)
    complete = _boolean(fields["complete"], "complete")
    if complete != (dropped == 0 and unreadable == 0):
        raise Refusal("complete contradicts the dropped and unreadable counts")
    if not complete:
        raise Refusal(f"capture is incomplete ({dropped} dropped, {unreadable} unreadable instructions); "
                      "translate a complete capture")
    if "checkpoint_origin" in fields:
        origin = _object(fields["checkpoint_origin"],
                         ["sha256", "ticks", "frame", "native_steps", "interpreter_steps"], what="checkpoint_origin")
        if not isinstance(origin["sha256"], str) or not re.fullmatch(r"[0-9a-f]{64}", origin["sha256"]):
            raise Refusal("checkpoint_origin sha256 must be 64 lower-case hexadecimal characters")
        for key in ("ticks", "frame", "native_steps", "interpreter_steps"):
            _unsigned(origin[key], f"checkpoint_origin {key}", U64)
    if "execution_policy" in fields:
        policy = _object(fields["execution_policy"],
                         ["schema", "reference_enabled", "selected", "configured_tier", "effective_policy",
                          "effective_native_span"], what="execution_policy")
        if type(policy["schema"]) is not int or policy["schema"] != 1 or policy["reference_enabled"] is not True:
            raise Refusal("execution_policy has a wrong schema or reference flag")
        selected = _boolean(policy["selected"], "execution_policy selected")
        tier = policy["configured_tier"]
        if tier not in ("native", "hybrid") or type(tier) is not str:
            raise Refusal("execution_policy configured_tier must be native or hybrid")
        effective = "interpreter" if selected else tier
        if type(policy["effective_policy"]) is not str or policy["effective_policy"] != effective:
            raise Refusal(f"execution_policy effective_policy must be {effective}")
        span = _unsigned(policy["effective_native_span"], "execution_policy effective_native_span", 256)
        if (span == 0) != selected:
            raise Refusal("execution_policy effective_native_span must be 0 when selected, else 1..256")
    return capacity


OBSERVATION_KEYS = ["pc", "mpr", "physical", "data", "native_hits", "interpreted_hits"]


def check_observation(value, lengths, table):
    fields = _object(value, OBSERVATION_KEYS, what="observation")
    pc = _unsigned(fields["pc"], "pc", 0xFFFF)
    mpr = _int_list(fields["mpr"], "mpr", 0xFF, 8)
    data = _int_list(fields["data"], "data", 0xFF)
    if not 1 <= len(data) <= table.longest:
        raise Refusal(f"data must hold 1..{table.longest} bytes")
    if len(data) != lengths[data[0]]:
        raise Refusal(f"data holds {len(data)} bytes but opcode ${data[0]:02X} takes {lengths[data[0]]}")
    if data[0] not in table:
        raise Refusal(f"opcode ${data[0]:02X} is undefined and cannot have been retired")
    physical = _int_list(fields["physical"], "physical", 0x1FFFFF, len(data))
    for k, address in enumerate(physical):
        logical = (pc + k) & 0xFFFF
        if address != (logical & 0x1FFF) | (mpr[logical >> 13] << 13):
            raise Refusal(f"physical address {address} of byte {k} does not follow from pc and mpr")
    native = _unsigned(fields["native_hits"], "native_hits", U64)
    interpreted = _unsigned(fields["interpreted_hits"], "interpreted_hits", U64)
    return {"pc": pc, "mpr": tuple(mpr), "physical": tuple(physical), "data": tuple(data),
            "hits": native + interpreted}


def order_key(obs):
    # Captures order sites by their bytes zero-filled to the longest
    # instruction, then by length; the bytes as they are order the same,
    # since an observation's opcode fixes its length.
    return (obs["mpr"], obs["pc"], obs["data"])


def check_order(observations):
    for before, after in zip(observations, observations[1:]):
        if order_key(before) >= order_key(after):
            raise Refusal("observations are not in observation order or repeat an instruction")


def read_legacy(data, lengths, table):
    if data.endswith(b"\r\n"):
        body = data[:-2]
    elif data.endswith(b"\n"):
        body = data[:-1]
    else:
        raise Refusal("truncated: the document does not end with a line end")
    try:
        text = body.decode("ascii")
    except UnicodeDecodeError:
        raise Refusal("malformed: the document is not ASCII text") from None
    document = _object(parse_json(text), ["schema"] + STATUS_KEYS + ["observations"], OPTIONAL_STATUS,
                       what="document")
    if type(document["schema"]) is not int or document["schema"] != 1:
        raise Refusal("schema must be 1")
    capacity = check_status(document, LEGACY_LIMIT, table.runtime_abi)
    items = document["observations"]
    if type(items) is not list:
        raise Refusal("observations must be an array")
    observations = []
    for n, item in enumerate(items):
        try:
            observations.append(check_observation(item, lengths, table))
        except Refusal as refusal:
            raise Refusal(f"observation {n}: {refusal}") from None
    if len(observations) > capacity:
        raise Refusal("more observations than the capacity allows")
    check_order(observations)
    return observations


def read_extended(data, lengths, table):
    if len(data) > FILE_MAX_BYTES:
        raise Refusal("file exceeds 536870912 bytes")
    if not data.endswith(b"\n"):
        raise Refusal("truncated: the last record does not end with LF")
    lines = data[:-1].split(b"\n")
    if len(lines) < 3:
        raise Refusal("truncated: header, status and end records are required")
    records = []
    for number, line in enumerate(lines, start=1):
        if len(line) + 1 > RECORD_MAX_BYTES:
            raise Refusal(f"record {number} exceeds 65536 bytes")
        if b"\r" in line:
            raise Refusal(f"record {number} holds a CR; records are JSON without whitespace, ended by a bare LF")
        try:
            records.append(line.decode("ascii"))
        except UnicodeDecodeError:
            raise Refusal(f"record {number} is not ASCII text") from None
    def parsed(number):
        try:
            return parse_json(records[number - 1])
        except Refusal as refusal:
            raise Refusal(f"record {number}: {refusal}") from None
    try:
        status = _object(parsed(2), STATUS_KEYS, OPTIONAL_STATUS, what="status record")
        capacity = check_status(status, EXTENDED_LIMIT, table.runtime_abi)
    except Refusal as refusal:
        raise Refusal(f"record 2: {refusal}") from None
    end_number = len(records)
    end = parsed(end_number)
    try:
        end_fields = _object(end, ["record", "observations"], what="end record")
    except Refusal:
        raise Refusal("truncated: the last record is not the end record") from None
    if end_fields["record"] != "end":
        raise Refusal("truncated: the last record is not the end record")
    count = _unsigned(end_fields["observations"], "end record observations", U64)
    if count != end_number - 3:
        raise Refusal(f"end record counts {count} observations but the file holds {end_number - 3}")
    observations = []
    for number in range(3, end_number):
        try:
            observations.append(check_observation(parsed(number), lengths, table))
        except Refusal as refusal:
            raise Refusal(f"record {number}: {refusal}") from None
    if len(observations) > capacity:
        raise Refusal("more observations than the capacity allows")
    check_order(observations)
    return observations


def read_capture(path, lengths, table):
    data = read_regular_file(path, FILE_MAX_BYTES + 1)
    if not data:
        raise Refusal("empty file (a capture that was never finished)")
    if data.startswith(FORMAT_HEADER):
        return read_extended(data, lengths, table)
    if data.startswith(b'{"format"'):
        raise Refusal("unknown capture format header")
    return read_legacy(data, lengths, table)


# ---- Choosing instructions ----------------------------------------------------

def mapping_key(mpr):
    key = 0
    for i, value in enumerate(mpr):
        key |= value << (8 * i)
    return key


def choose_sites(observation_lists, table):
    """{(key, pc): site}, one site per mapping key and program counter."""
    pooled = {}
    for observations in observation_lists:
        for obs in observations:
            identity = (obs["mpr"], obs["pc"], obs["data"])
            if identity in pooled:
                pooled[identity]["hits"] += obs["hits"]
            else:
                pooled[identity] = dict(obs)
    by_site = {}
    for obs in sorted(pooled.values(), key=order_key):
        by_site.setdefault((mapping_key(obs["mpr"]), obs["pc"]), []).append(obs)
    sites = {}
    block_transfers = table.block_transfers
    for site, candidates in by_site.items():
        best = max(candidates, key=lambda o: o["hits"])  # max keeps the first of equals
        tuples = None
        if best["data"][0] in block_transfers:
            tuples = sorted({tuple_of(o) for o in candidates if o["data"][0] == best["data"][0]})
            if len(tuples) == 1:
                tuples = None  # one tuple: compared exactly like any operand
        sites[site] = {"obs": best, "tuples": tuples}
    return sites


def tuple_of(obs):
    value = 0
    for i, b in enumerate(obs["data"][1:]):
        value |= b << (8 * i)
    return value


# ---- Writing the module ---------------------------------------------------------

BANNER = ("// Translated guest code, written by tools/translator/translate_capture.py.\n"
          "// Do not edit: translate a code capture again instead.\n")


def block_name(key, page):
    return f"captured_m{key:016x}_p{page << 8:04x}"


def operand_arguments(data):
    """The operand bytes as the instruction templates' constant arguments,
    0 where the instruction has fewer."""
    operands = list(data[1:]) + [0] * (OPERAND_ARGUMENTS - (len(data) - 1))
    return ", ".join(f"0x{b:02x}" for b in operands)


def emit_instruction(lines, site, table):
    obs = site["obs"]
    data = obs["data"]
    code = data[0]
    op, mode, cycles = table[code]
    text = " ".join(f"{b:02x}" for b in data)
    lines.append(f"        case 0x{obs['pc']:04x}:  // {op} {mode}: {text}")
    if site["tuples"] is None:
        checks = " ||\n                ".join(
            f"bus.peek(0x{p:06x}) != 0x{0x100 | b:03x}" for p, b in zip(obs["physical"], data))
        lines.append(f"            if ({checks})")
        lines.append("                return Exit::guard_miss;")
    else:
        lines.append(f"            if (bus.peek(0x{obs['physical'][0]:06x}) != 0x{0x100 | code:03x}) return Exit::guard_miss;")
        addresses = ", ".join(f"0x{p:06x}" for p in obs["physical"][1:])
        lines.append("            {")
        count = len(obs["physical"]) - 1
        lines.append(f"                constexpr std::uint32_t operand_bytes[{count}] = {{{addresses}}};")
        lines.append("                std::uint64_t tuple = 0;")
        lines.append("                if (!detail::operand_tuple(bus, operand_bytes, tuple)) return Exit::guard_miss;")
        lines.append("                switch (tuple) {")
        digits = 2 * (len(data) - 1)
        for t in site["tuples"]:
            lines.append(f"                    case 0x{t:0{digits}x}ULL:")
        lines.append("                        break;")
        lines.append("                    default:")
        lines.append("                        return Exit::guard_miss;")
        lines.append("                }")
        lines.append("            }")
    if mode == "block":
        lines.append(f"            return detail::run_block_transfer(bus, cpu, 0x{code:02x});")
    elif op == "brk":
        lines.append("            return detail::run_brk(bus, cpu);")
    else:
        args = operand_arguments(data)
        lines.append(f"            return detail::run<Op::{op}, Mode::{mode}, {cycles}>(bus, cpu, {args});")


# ---- Straight-line runs ----------------------------------------------------------
#
# Besides the page blocks, each page gets one run function for the batched
# view of the bus: it enters at any translated instruction, checks the bytes
# of the whole straight-line run ahead in one comparison, and then executes
# instruction after instruction without returning to the dispatcher. A run
# ends after any instruction whose operation the table places at the end of
# one (a transfer of control, a change of the speed or the interrupt mask, a
# video port store), and the function enters the next run where that lands
# in the same page (so a loop within a page stays inside it); after an
# operation the table says leaves (TAM) it returns, since the mapping is no
# longer the page's. Operations the table keeps out of runs (SET, block
# transfers, BRK) and instructions whose bytes leave their 8 KiB bank are
# left to the page blocks.


def run_eligible(site, table):
    obs = site["obs"]
    op = table[obs["data"][0]][0]
    if site["tuples"] is not None or table.operations[op].run == "alone":
        return False
    last = obs["pc"] + len(obs["data"]) - 1
    return last <= 0xFFFF and (obs["pc"] >> 13) == (last >> 13)


def touches_bus(table, op, mode):
    """Whether the instruction may reach the bus at all (and so may meet a
    port or a device time point), by its mode or by its operation."""
    return table.mode_access[mode] != "none" or table.operations[op].access != "none"


def most_cycles(table, code):
    """The most cycles the instruction can take with T clear, which a run
    requires: its base count, and what D set or a branch adds."""
    op, _, cycles = table[code]
    operation = table.operations[op]
    return cycles + operation.decimal + operation.branch


def run_name(key, page):
    return f"captured_run_m{key:016x}_p{page << 8:04x}"


def emit_run(lines, key, page, entries, table):
    """The run function of one page; `entries` are the page's sites, by pc."""
    eligible = {pc: site for pc, site in entries if run_eligible(site, table)}
    bank = (key >> (8 * (page >> 5))) & 0xFF

    def successor(pc):
        site = eligible[pc]
        op = table[site["obs"]["data"][0]][0]
        following = pc + len(site["obs"]["data"])
        if table.operations[op].run != "goes_on" or following not in eligible or (following >> 8) != page:
            return None
        return following

    lines += ["", f"bool {run_name(key, page)}(BatchBus& view, Cpu& processor, std::uint64_t max_steps, "
              "std::uint64_t& steps) {",
              f"    const std::uint8_t* code = view.plain_bank(0x{bank:02x});",
              "    if (code == nullptr) return false;",
              "    RunBus bus(view, processor, steps, code);",
              "    Cpu& cpu = bus.local();",
              "enter:",
              "    switch (cpu.pc) {"]
    for pc in sorted(eligible):
        chain = [pc]
        while (following := successor(chain[-1])) is not None:
            chain.append(following)
        data = [b for p in chain for b in eligible[p]["obs"]["data"]]
        span = sum(most_cycles(table, eligible[p]["obs"]["data"][0]) for p in chain[:-1])
        text = ", ".join(f"0x{b:02x}" for b in data)
        lines += [f"        case 0x{pc:04x}: {{",
                  f"            static constexpr std::uint8_t bytes[] = {{{text}}};",
                  f"            if (!bus.may_start(code + 0x{pc & 0x1FFF:04x}, bytes, sizeof bytes, "
                  f"{len(chain)}, {span}, max_steps))",
                  "                return bus.leave();",
                  f"            goto at_{pc:04x};",
                  "        }"]
    lines += ["        default:", "            return bus.leave();", "    }"]
    ordered = sorted(eligible)
    for index, pc in enumerate(ordered):
        obs = eligible[pc]["obs"]
        data = obs["data"]
        op, mode, cycles = table[data[0]]
        text = " ".join(f"{b:02x}" for b in data)
        lines += [f"at_{pc:04x}:  // {op} {mode}: {text}",
                  f"    detail::run_one<Op::{op}, Mode::{mode}, {cycles}>(bus, cpu, {operand_arguments(data)});"]
        following = successor(pc)
        if following is None:
            lines.append("    return bus.leave();" if table.operations[op].run == "leaves" else "    goto enter;")
            continue
        if touches_bus(table, op, mode):
            # An access off the plain path, or a store into the run's own
            # bank, stops the run: the caller looks up and enters afresh.
            lines.append("    if (bus.stopped()) return bus.leave();")
        if index + 1 >= len(ordered) or ordered[index + 1] != following:
            lines.append(f"    goto at_{following:04x};")
    lines.append("}")
    if "    goto enter;" not in lines:
        lines.remove("enter:")
    return bool(eligible)


def render(sites, table, shards):
    keys = sorted({key for key, _ in sites})
    pages = {}
    for (key, pc), site in sites.items():
        pages.setdefault((key, pc >> 8), []).append((pc, site))
    files = {}

    # The run functions are written first, so that the dispatcher's page
    # tables know which pages have one.
    run_bodies = {}
    for key, page in sorted(pages):
        lines = []
        if emit_run(lines, key, page, sorted(pages[(key, page)], key=lambda item: item[0]), table):
            run_bodies[(key, page)] = lines

    decl = [BANNER, "// Declarations of the page blocks, one per mapping key and page, and of the\n"
            "// straight-line run functions of the pages that have them.\n",
            "#pragma once\n\n#include <cstdint>\n\n#include \"core/cpu.hpp\"\n\nnamespace kov {\n\n"
            "class Bus;\nclass BatchBus;\n\n"]
    for key, page in sorted(pages):
        decl.append(f"Exit {block_name(key, page)}(Bus& bus, Cpu& cpu);\n")
    for key, page in sorted(run_bodies):
        decl.append(f"bool {run_name(key, page)}(BatchBus& bus, Cpu& cpu, std::uint64_t max_steps, "
                    "std::uint64_t& steps);\n")
    decl.append("\n}  // namespace kov\n")
    files["captured_blocks.hpp"] = "".join(decl)

    out = [BANNER, "// The dispatcher: mapping key, then page, then a tail call of the page block.\n",
           "#include \"core/generated/generated_step.hpp\"\n"]
    if keys:
        out.append("\n#include \"captured_blocks.hpp\"\n")
    out.append("\nnamespace kov {\n\n")
    out.append(f"extern const bool generated_module_empty = {'false' if keys else 'true'};\n\n")
    if not keys:
        out.append("Exit generated_step(Bus&, Cpu& cpu, std::uint64_t budget) {\n"
                   "    if (cpu.ticks >= budget) return Exit::budget;\n"
                   "    return Exit::guard_miss;\n}\n")
    else:
        out.append("Exit generated_step(Bus& bus, Cpu& cpu, std::uint64_t budget) {\n"
                   "    if (cpu.ticks >= budget) return Exit::budget;\n"
                   "    switch (mapping_key(cpu)) {\n")
        for key in keys:
            out.append(f"        case 0x{key:016x}ULL:\n            switch (cpu.pc >> 8) {{\n")
            for k, page in sorted(pages):
                if k == key:
                    out.append(f"                case 0x{page:02x}: return {block_name(key, page)}(bus, cpu);\n")
            out.append("                default: return Exit::guard_miss;\n            }\n")
        out.append("        default:\n            return Exit::guard_miss;\n    }\n}\n")
    if not run_bodies:
        out.append("\nconst TranslatedRun* translated_runs(std::uint64_t) { return nullptr; }\n")
    else:
        out.append("\nconst TranslatedRun* translated_runs(std::uint64_t key) {\n    switch (key) {\n")
        for key in sorted({k for k, _ in run_bodies}):
            entries = [run_name(key, page) if (key, page) in run_bodies else "nullptr" for page in range(256)]
            out.append(f"        case 0x{key:016x}ULL: {{\n            static constexpr TranslatedRun pages[256] = {{\n")
            for row in range(0, 256, 4):
                out.append("                " + ", ".join(entries[row:row + 4]) + ",\n")
            out.append("            };\n            return pages;\n        }\n")
        out.append("        default:\n            return nullptr;\n    }\n}\n")
    out.append("\n}  // namespace kov\n")
    files["generated_step.cpp"] = "".join(out)

    # Page blocks are spread over a fixed number of source files, so that the
    # build knows the file names before any capture is read.
    bodies = [[] for _ in range(shards)]
    for index, (key, page) in enumerate(sorted(pages)):
        lines = ["", f"Exit {block_name(key, page)}(Bus& bus, Cpu& cpu) {{", "    switch (cpu.pc) {"]
        for _, site in sorted(pages[(key, page)], key=lambda item: item[0]):
            emit_instruction(lines, site, table)
        lines += ["        default:", "            return Exit::guard_miss;", "    }", "}"]
        lines += run_bodies.get((key, page), [])
        bodies[index % shards].extend(lines)
    for index, body in enumerate(bodies):
        head = [BANNER.rstrip("\n")]
        if body:
            head += ["#include \"captured_blocks.hpp\"", "#include \"core/generated/page_block.hpp\"",
                     "#include \"core/generated/translated_run.hpp\"", "",
                     "namespace kov {"]
            text = "\n".join(head + body + ["", "}  // namespace kov", ""])
        else:
            text = "\n".join(head + ["// No page block falls to this file.", ""])
        files[f"captured_blocks_{index}.cpp"] = text
    return files


def write_files(directory, files):
    """Writes the module into `directory`, each file through a temporary name
    that is then moved over it; a file whose bytes are unchanged keeps its
    time stamp, which spares the rebuild. An output that exists but is no
    directory is refused before anything is written, and a failed write
    leaves no temporary file behind."""
    if os.path.lexists(directory) and not os.path.isdir(directory):
        raise Refusal("exists and is not a directory")
    pending = []
    try:
        os.makedirs(directory, exist_ok=True)
        for name, text in sorted(files.items()):
            path = os.path.join(directory, name)
            data = text.encode("ascii")
            try:
                if read_regular_file(path, len(data) + 1) == data:
                    continue
            except Refusal:
                pass  # missing or unreadable: written anew
            temporary = path + ".tmp"
            if os.path.lexists(temporary):
                os.unlink(temporary)
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            pending.append((temporary, path))
            with os.fdopen(fd, "wb") as f:
                f.write(data)
        for temporary, path in pending:
            os.replace(temporary, path)
    except OSError as error:
        for temporary, _ in pending:
            if os.path.lexists(temporary):
                try:
                    os.unlink(temporary)
                except OSError:
                    pass
        raise Refusal(f"cannot write ({error.strerror})") from None


def refuse(path, refusal):
    print(f"translate_capture: {path}: {refusal}", file=sys.stderr)
    return 1


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="translate_capture",
        description="Translate code-capture files (schema 1 JSON or kov-code-capture-2 JSON lines) into the "
                    "page blocks and dispatcher of the translated guest-code module.",
        epilog=SELECTION_RULE, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("captures", nargs="*", metavar="CAPTURE", help="code-capture files; none gives the empty module")
    parser.add_argument("--opcodes", required=True, help="the opcode table, core/opcodes.inc")
    parser.add_argument("--output", required=True, help="directory for the generated sources")
    parser.add_argument("--shards", type=int, default=4, help="number of page-block source files (default 4)")
    args = parser.parse_args(argv)
    if args.shards < 1:
        parser.error("--shards must be at least 1")
    try:
        table = read_opcode_table(args.opcodes)
    except Refusal as refusal:
        return refuse(args.opcodes, refusal)
    lengths = instruction_lengths(table)
    observation_lists = []
    for path in args.captures:
        try:
            observation_lists.append(read_capture(path, lengths, table))
        except Refusal as refusal:
            return refuse(path, refusal)
    files = render(choose_sites(observation_lists, table), table, args.shards)
    try:
        write_files(args.output, files)
    except Refusal as refusal:
        return refuse(args.output, refusal)
    return 0


if __name__ == "__main__":
    sys.exit(main())
