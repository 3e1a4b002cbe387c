#!/usr/bin/env python3
"""Tests of the offline translator: its refusals, a sweep over damaged
captures, mutated captures, the determinism of its output, the empty
module, and its reading of the instruction table against what the program
compiled from it.

usage: translate_capture_test.py SOURCE_DIR CAPTURE_DIR FACTS_PROGRAM

FACTS_PROGRAM prints what core compiled from the instruction table
(tests/jit/instruction_facts.cpp).
"""

import contextlib
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = None
CAPTURE_DIR = None
FACTS_PROGRAM = None
translate = None

STATUS = ('"runtime_abi":29,"capacity":4,"dropped_instructions":0,"unreadable_instructions":0,'
          '"retired_instructions":3,"complete":true')
LDA = ('{"pc":57344,"mpr":[255,248,128,129,130,131,132,128],"physical":[1048576,1048577],'
       '"data":[169,5],"native_hits":0,"interpreted_hits":2}')
STA = ('{"pc":57346,"mpr":[255,248,128,129,130,131,132,128],"physical":[1048578,1048579,1048580],'
       '"data":[141,0,34],"native_hits":1,"interpreted_hits":0}')
LEGACY = '{"schema":1,' + STATUS + ',"observations":[' + LDA + ',' + STA + ']}\n'
POLICY = ('"execution_policy":{"schema":1,"reference_enabled":true,"selected":false,"configured_tier":"hybrid",'
          '"effective_policy":"hybrid","effective_native_span":1}')
SELECTED = POLICY.replace('"selected":false', '"selected":true').replace(
    '"effective_policy":"hybrid","effective_native_span":1', '"effective_policy":"interpreter","effective_native_span":0')
EXTENDED = ('{"format":"kov-code-capture-2","schema":2}\n{' + STATUS + '}\n' + LDA + '\n' + STA +
            '\n{"record":"end","observations":2}\n')


class TranslatorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.opcodes = os.path.join(SOURCE_DIR, "core", "opcodes.inc")

    def tearDown(self):
        self.dir.cleanup()

    def run_translator(self, *captures, output="out"):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = translate.main(["--opcodes", self.opcodes, "--output", os.path.join(self.dir.name, output),
                                     *captures])
        return status, err.getvalue()

    def capture(self, text, name="capture"):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode("ascii"))
        return path

    def assert_refused(self, status, err, path, message, output="out"):
        """One line of the translator's own, naming the file, and no output."""
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith(f"translate_capture: {path}: "), err)
        self.assertIn(message, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.endswith("\n"))
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, output)))

    def read_output(self, output="out"):
        directory = os.path.join(self.dir.name, output)
        result = {}
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), "rb") as f:
                result[name] = f.read()
        return result

    def test_both_layouts_give_the_same_module(self):
        self.assertEqual(self.run_translator(self.capture(LEGACY, "a.json"), output="a"), (0, ""))
        self.assertEqual(self.run_translator(self.capture(EXTENDED, "b.jsonl"), output="b"), (0, ""))
        a = self.read_output("a")
        self.assertEqual(a, self.read_output("b"))
        blocks = b"".join(v for k, v in a.items() if k.startswith("captured_blocks_"))
        self.assertIn(b"Exit captured_m808483828180f8ff_pe000(Bus& bus, Cpu& cpu)", blocks)
        self.assertIn(b"detail::run<Op::sta, Mode::abs, 5>(bus, cpu, 0x00, 0x22, 0x00)", blocks)
        self.assertIn(b"bus.peek(0x100004) != 0x122", blocks)

    def test_straight_line_runs(self):
        """Each translated instruction starts a run that goes on to the first
        instruction ending one; block transfers, instructions leaving their
        bank and instructions of another page never join a run."""
        mpr = [255, 248, 128, 129, 130, 131, 132, 128]

        def observation(pc, data):
            physical = [(mpr[((pc + k) & 0xFFFF) >> 13] << 13) | ((pc + k) & 0x1FFF) for k in range(len(data))]
            return (f'{{"pc":{pc},"mpr":{mpr},"physical":{physical},"data":{list(data)},'
                    '"native_hits":0,"interpreted_hits":1}').replace(" ", "")

        program = [(0xE000, [0xA9, 0x05]),                            # LDA #5
                   (0xE002, [0x8D, 0x00, 0x22]),                      # STA $2200
                   (0xE005, [0xD0, 0xF9]),                            # BNE: ends the run
                   (0xE007, [0xE8]),                                  # INX
                   (0xE008, [0x73, 0, 0x23, 0, 0x24, 0x10, 0]),       # TII: never in a run
                   (0xE00F, [0xE8]),                                  # INX
                   (0xE0FF, [0xA9, 0x07]),                            # LDA #7, operand in the next page
                   (0xE101, [0xE8]),                                  # INX of the next page
                   (0xFFFF, [0xA9, 0x01])]                            # LDA #1, operand wraps to $0000
        observations = ",".join(observation(pc, data) for pc, data in program)
        status = STATUS.replace('"retired_instructions":3', f'"retired_instructions":{len(program)}').replace(
            '"capacity":4', '"capacity":16')
        capture = self.capture('{"schema":1,' + status + ',"observations":[' + observations + ']}\n', "runs.json")
        self.assertEqual(self.run_translator(capture), (0, ""))
        out = self.read_output()
        blocks = b"".join(v for k, v in out.items() if k.startswith("captured_blocks_")).decode("ascii")
        run = blocks[blocks.index("bool captured_run_m808483828180f8ff_pe000("):]
        run = run[:run.index("\n}\n")]
        # Entry, its bytes to the end of its run, the number of instructions
        # and the most cycles of all but the last (LDA # 2, STA abs 5).
        self.assertIn("case 0xe000: {\n            static constexpr std::uint8_t bytes[] = "
                      "{0xa9, 0x05, 0x8d, 0x00, 0x22, 0xd0, 0xf9};\n"
                      "            if (!bus.may_start(code + 0x0000, bytes, sizeof bytes, 3, 7, max_steps))", run)
        self.assertIn("bytes[] = {0xa9, 0x07};", run)  # no run goes on into the next page
        self.assertIn("case 0xe00f:", run)
        self.assertNotIn("case 0xe008:", run)
        self.assertIn("bytes[] = {0xe8};\n            if (!bus.may_start(code + 0x0007", run)
        self.assertIn("    if (bus.stopped()) return bus.leave();", run)  # after the store
        self.assertIn("    goto enter;", run)  # after the branch
        self.assertIn("bool captured_run_m808483828180f8ff_pe100(", blocks)
        self.assertNotIn("captured_run_m808483828180f8ff_pff00", blocks)  # its only instruction leaves the bank
        dispatcher = out["generated_step.cpp"].decode("ascii")
        self.assertIn("const TranslatedRun* translated_runs(std::uint64_t key) {", dispatcher)
        table = dispatcher[dispatcher.index("static constexpr TranslatedRun pages[256]"):]
        entries = table[table.index("{") + 1:table.index("};")].replace("\n", " ").split(",")
        names = [e.strip() for e in entries if e.strip()]
        self.assertEqual(len(names), 256)
        self.assertEqual(names[0xE0], "captured_run_m808483828180f8ff_pe000")
        self.assertEqual(names[0xE1], "captured_run_m808483828180f8ff_pe100")
        self.assertEqual(sum(n != "nullptr" for n in names), 2)

    def test_the_build_captures_translate_deterministically(self):
        captures = sorted(os.path.join(CAPTURE_DIR, n) for n in os.listdir(CAPTURE_DIR))
        self.assertTrue(captures)
        self.assertEqual(self.run_translator(*captures, output="one")[0], 0)
        self.assertEqual(self.run_translator(*captures, output="two")[0], 0)
        self.assertEqual(self.read_output("one"), self.read_output("two"))

    def test_no_capture_gives_the_shipped_empty_module(self):
        self.assertEqual(self.run_translator()[0], 0)
        with open(os.path.join(SOURCE_DIR, "core", "generated", "generated_step.cpp"), "rb") as f:
            self.assertEqual(self.read_output()["generated_step.cpp"], f.read())

    def test_the_most_retired_instruction_wins_a_site(self):
        other = LDA.replace('"data":[169,5]', '"data":[169,6]').replace('"interpreted_hits":2', '"interpreted_hits":3')
        text = '{"schema":1,' + STATUS + ',"observations":[' + LDA + ',' + other + ']}\n'
        self.assertEqual(self.run_translator(self.capture(text))[0], 0)
        blocks = b"".join(self.read_output().values())
        self.assertIn(b"bus.peek(0x100001) != 0x106", blocks)
        self.assertNotIn(b"bus.peek(0x100001) != 0x105", blocks)

    def test_refusals(self):
        cases = [
            ("incomplete", LEGACY.replace('"dropped_instructions":0', '"dropped_instructions":1')
             .replace('"complete":true', '"complete":false'), "capture is incomplete"),
            ("complete contradicts", LEGACY.replace('"unreadable_instructions":0', '"unreadable_instructions":2'),
             "complete contradicts"),
            ("abi", LEGACY.replace('"runtime_abi":29', '"runtime_abi":28'), "runtime_abi 28"),
            ("physical", LEGACY.replace("1048577", "1048579"), "does not follow from pc and mpr"),
            ("length", LEGACY.replace('"data":[169,5]', '"data":[169,5,0]'), "data holds 3 bytes"),
            ("undefined", LEGACY.replace('"data":[169,5]', '"data":[51]').replace("[1048576,1048577]", "[1048576]"),
             "opcode $33 is undefined"),
            ("order", '{"schema":1,' + STATUS + ',"observations":[' + STA + ',' + LDA + ']}\n', "observation order"),
            ("repeat", '{"schema":1,' + STATUS + ',"observations":[' + LDA + ',' + LDA + ']}\n', "observation order"),
            ("duplicate key", LEGACY.replace('{"schema":1,', '{"schema":1,"schema":1,'), "duplicate key"),
            ("key order", LEGACY.replace('"capacity":4,"dropped_instructions":0',
                                         '"dropped_instructions":0,"capacity":4'), "expected"),
            ("float", LEGACY.replace('"pc":57344', '"pc":57344.0'), "not an unsigned integer"),
            ("negative", LEGACY.replace('"native_hits":0', '"native_hits":-1'), "number -1 is not an unsigned integer"),
            ("minus zero", LEGACY.replace('"dropped_instructions":0', '"dropped_instructions":-0'),
             "number -0 is not an unsigned integer"),
            ("4301 digits", LEGACY.replace('"native_hits":0', '"native_hits":' + "1" * 4301),
             "a number of 4301 digits is out of range"),
            ("2^64", LEGACY.replace('"native_hits":0', '"native_hits":18446744073709551616'), "native_hits must be"),
            ("nested arrays", LEGACY.replace('"observations":[', '"observations":[' + "[" * 1000, 1)
             .replace("]}\n", "]" * 1000 + "]}\n"), "nested too deeply"),
            ("schema true", LEGACY.replace('{"schema":1,', '{"schema":true,'), "schema must be 1"),
            ("policy schema true", LEGACY.replace('"complete":true', '"complete":true,' + POLICY.replace(
                '{"schema":1', '{"schema":true')), "wrong schema"),
            ("effective policy", LEGACY.replace('"complete":true', '"complete":true,' + POLICY.replace(
                '"effective_policy":"hybrid"', '"effective_policy":"native"')), "effective_policy must be hybrid"),
            ("selected effective policy", LEGACY.replace('"complete":true', '"complete":true,' + SELECTED.replace(
                '"effective_policy":"interpreter"', '"effective_policy":"hybrid"')),
             "effective_policy must be interpreter"),
            ("selected span", LEGACY.replace('"complete":true', '"complete":true,' + SELECTED.replace(
                '"effective_native_span":0', '"effective_native_span":1')), "effective_native_span must be 0"),
            ("unselected span 0", LEGACY.replace('"complete":true', '"complete":true,' + POLICY.replace(
                '"effective_native_span":1', '"effective_native_span":0')), "effective_native_span must be 0"),
            ("span 257", LEGACY.replace('"complete":true', '"complete":true,' + POLICY.replace(
                '"effective_native_span":1', '"effective_native_span":257')), "effective_native_span must be"),
            ("CR LF records", EXTENDED[:43] + EXTENDED[43:].replace("\n", "\r\n"), "record 2 holds a CR"),
            ("CR LF end record", EXTENDED[:-1] + "\r\n", "holds a CR"),
            ("boolean number", LEGACY.replace('"native_hits":0', '"native_hits":false'), "native_hits must be"),
            ("over capacity", LEGACY.replace('"capacity":4', '"capacity":1'), "capacity"),
            ("no line end", LEGACY[:-1], "truncated"),
            ("trailing", LEGACY + "x", "truncated"),
            ("extra text", LEGACY[:-1] + " {}\n", "malformed JSON"),
            ("empty", "", "empty file"),
            ("format", EXTENDED.replace("kov-code-capture-2", "kov-code-capture-3"), "unknown capture format"),
            ("no end record", EXTENDED[:EXTENDED.index('{"record"')], "not the end record"),
            ("end count", EXTENDED.replace('"observations":2}', '"observations":3}'), "end record counts 3"),
            ("extended limit", EXTENDED.replace('"capacity":4', '"capacity":1048577'), "capacity must be"),
            ("long record", EXTENDED.replace(LDA, LDA + " " * 65536), "exceeds 65536 bytes"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                path = self.capture(text)
                status, err = self.run_translator(path)
                self.assert_refused(status, err, path, message)

    def test_execution_policies_are_accepted(self):
        for policy in (POLICY, SELECTED):
            with self.subTest(policy):
                text = LEGACY.replace('"complete":true', '"complete":true,' + policy)
                self.assertEqual(self.run_translator(self.capture(text)), (0, ""))
                shutil.rmtree(os.path.join(self.dir.name, "out"))

    def test_its_own_arguments_are_refused_without_a_traceback(self):
        capture = self.capture(LEGACY)
        not_utf8 = self.capture(b"KOV_OPCODE(0xEA, nop, imp, 2)\n\xff\n", "opcodes.inc")
        fifo = os.path.join(self.dir.name, "fifo")
        os.mkfifo(fifo)
        existing = self.capture("", "existing")
        cases = [
            ("missing opcode table", ["--opcodes", os.path.join(self.dir.name, "none.inc")], "none.inc",
             "cannot read (No such file or directory)"),
            ("opcode table not UTF-8", ["--opcodes", not_utf8], not_utf8, "not UTF-8 text"),
            ("opcode table a FIFO", ["--opcodes", fifo], fifo, "not a regular file"),
            ("capture a FIFO", ["--opcodes", self.opcodes, fifo], fifo, "not a regular file"),
            ("capture a directory", ["--opcodes", self.opcodes, self.dir.name], self.dir.name, "not a regular file"),
        ]
        for name, arguments, path, message in cases:
            with self.subTest(name):
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    status = translate.main(arguments + ["--output", os.path.join(self.dir.name, "out")])
                if name == "missing opcode table":
                    path = os.path.join(self.dir.name, path)
                self.assert_refused(status, err.getvalue(), path, message)
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = translate.main(["--opcodes", self.opcodes, "--output", existing, capture])
        self.assertEqual(status, 1)
        self.assertEqual(err.getvalue(), f"translate_capture: {existing}: exists and is not a directory\n")
        self.assertEqual(os.path.getsize(existing), 0)

    def test_every_prefix_and_every_flipped_header_byte_is_refused_cleanly(self):
        for good in (LEGACY, EXTENDED):
            data = good.encode("ascii")
            for length in range(len(data)):
                with self.subTest(prefix=length):
                    self.assertEqual(self.run_translator(self.capture(data[:length]))[0], 1)
            for at in range(min(len(data), 200)):
                for flip in (0x01, 0x20, 0x80):
                    damaged = bytearray(data)
                    damaged[at] ^= flip
                    with self.subTest(at=at, flip=flip):
                        # A flip may leave a valid capture (a digit for a
                        # digit); it must never crash the translator.
                        self.assertIn(self.run_translator(self.capture(bytes(damaged)))[0], (0, 1))

    def test_mutated_captures_are_translated_or_refused_cleanly(self):
        # Seeded, so a failure names a case that can be run again. Each case
        # applies a few edits to a good capture: byte flips, cut or doubled
        # spans, and pieces that have broken the reader before (signed zero,
        # overlong numbers, deep nesting, CR LF, literals of the wrong type).
        rng = random.Random(28)
        pieces = [b"-0", b"-1", b"1" * 4301, b"18446744073709551616", b"[" * 1000, b"]" * 1000, b"{" * 600,
                  b"\r\n", b"\r", b"\n", b"true", b"false", b"null", b"1.5", b"1e3", b"NaN", b"Infinity",
                  b'"x"', b"{}", b"[]", b",", b":", b'"schema":1', b'"observations":[]', b"\x00", b"\xff", b"\\"]
        output = os.path.join(self.dir.name, "out")
        for layout in (LEGACY, EXTENDED):
            good = layout.encode("ascii")
            for case in range(300):
                data = bytearray(good)
                for _ in range(rng.randint(1, 4)):
                    at = rng.randrange(len(data) + 1)
                    edit = rng.randrange(4)
                    if edit == 0 and data:
                        data[min(at, len(data) - 1)] ^= 1 << rng.randrange(8)
                    elif edit == 1:
                        del data[at:at + rng.randint(1, 16)]
                    elif edit == 2:
                        data[at:at] = data[at:at + rng.randint(1, 64)]
                    else:
                        data[at:at] = rng.choice(pieces)
                path = self.capture(bytes(data))
                with self.subTest(layout=layout[:9], case=case):
                    status, err = self.run_translator(path)
                    if status == 0:
                        self.assertEqual(err, "")
                        self.assertTrue(os.path.isfile(os.path.join(output, "generated_step.cpp")))
                        shutil.rmtree(output)
                    else:
                        self.assert_refused(status, err, path, "")

    def test_it_reads_the_instruction_table_as_core_compiled_it(self):
        """Lengths, base and most cycles, block transfers, places in a run and
        the interface version: a run's horizon counts the most cycles, so a
        figure short of what the interpreter spends would let a run pass a
        device's time point unseen. And what the interpreter was seen to do:
        an instruction that reached the bus must be one the run checks after
        (it may have stored into the run's own code), and one that changed
        the mapping must leave the run's function."""
        compiled = json.loads(subprocess.run([FACTS_PROGRAM], capture_output=True, text=True,
                                             check=True).stdout)
        table = translate.read_opcode_table(self.opcodes)
        self.assertEqual(table.runtime_abi, compiled["runtime_abi"])
        lengths = translate.instruction_lengths(table)
        opcodes = compiled["opcodes"]
        self.assertEqual(len(opcodes), 256)
        for core in opcodes:
            code = core["code"]
            with self.subTest(opcode=f"${code:02X}"):
                self.assertEqual(code in table, core["defined"])
                if not core["defined"]:
                    self.assertEqual(lengths[code], 1)
                    continue
                op, _, cycles = table[code]
                self.assertEqual(lengths[code], core["length"])
                self.assertEqual(cycles, core["base_cycles"])
                self.assertEqual(code in table.block_transfers, core["block_transfer"])
                self.assertEqual(table.operations[op].run, core["run"])
                if "most_cycles" in core:
                    self.assertEqual(translate.most_cycles(table, code), core["most_cycles"])
                    _, mode, _ = table[code]
                    if core["reaches_bus"]:
                        self.assertTrue(translate.touches_bus(table, op, mode))
                    self.assertEqual(table.operations[op].run == "leaves", core["changes_mapping"])

    def test_a_damaged_instruction_table_is_refused(self):
        with open(self.opcodes, encoding="utf-8") as f:
            good = f.read()
        cases = [
            ("no version", good.replace("KOV_RUNTIME_ABI(29)", ""), "no runtime ABI found"),
            ("two versions", good + "KOV_RUNTIME_ABI(29)\n", "runtime ABI stated twice"),
            ("mode twice", good + "KOV_MODE(imp, 1, none)\n", "addressing mode imp listed twice"),
            # Beyond the three operand constants of translated code, or a
            # block transfer's 64-bit operand tuple.
            ("mode of 5 bytes", good.replace("KOV_MODE(immabs, 4, memory)", "KOV_MODE(immabs, 5, memory)"),
             "addressing mode immabs takes 5 bytes"),
            ("block of 10 bytes", good.replace("KOV_MODE(block, 7, memory)", "KOV_MODE(block, 10, memory)"),
             "addressing mode block takes 10 bytes"),
            ("mode of 0 bytes", good.replace("KOV_MODE(imp, 1, none)", "KOV_MODE(imp, 0, none)"), "takes 0 bytes"),
            ("unknown mode access", good.replace("KOV_MODE(zp, 2, memory)", "KOV_MODE(zp, 2, stack)"),
             "addressing mode zp has an unknown access, stack"),
            ("operation twice", good + "KOV_OPERATION(nop, 0, 0, 0, none, goes_on)\n", "operation nop listed twice"),
            ("unknown place", good.replace("KOV_OPERATION(nop, 0, 0, 0, none, goes_on)",
                                           "KOV_OPERATION(nop, 0, 0, 0, none, on)"), "unknown place in a run, on"),
            ("unknown operation access", good.replace("KOV_OPERATION(pha, 0, 0, 0, stack, goes_on)",
                                                      "KOV_OPERATION(pha, 0, 0, 0, memory, goes_on)"),
             "operation pha has an unknown access, memory"),
            ("opcode twice", good + "KOV_OPCODE(0xEA, nop, imp, 2)\n", "opcode $EA listed twice"),
            ("unknown mode", good.replace("KOV_OPCODE(0xEA, nop, imp, 2)", "KOV_OPCODE(0xEA, nop, implied, 2)"),
             "unknown addressing mode implied"),
            ("unknown operation", good.replace("KOV_OPCODE(0xEA, nop, imp, 2)", "KOV_OPCODE(0xEA, noop, imp, 2)"),
             "unknown operation noop"),
            ("no opcodes", "KOV_RUNTIME_ABI(29)\n", "no opcodes found"),
        ]
        # A line of the table this reader cannot read is refused, not passed
        # over: a column it does not know, one it misses, a misspelt macro,
        # text after the closing parenthesis, a line cut short.
        unreadable = [
            ("column added", "KOV_MODE(imp, 1, none)", "KOV_MODE(imp, 1, none, 0)"),
            ("column missing", "KOV_OPERATION(pha, 0, 0, 0, stack, goes_on)", "KOV_OPERATION(pha, 0, 0, 0, goes_on)"),
            ("misspelt", "KOV_OPCODE(0xEA, nop, imp, 2)", "KOV_OPCOD(0xEA, nop, imp, 2)"),
            ("trailing text", "KOV_OPCODE(0xEA, nop, imp, 2)", "KOV_OPCODE(0xEA, nop, imp, 2);"),
            ("cut short", "KOV_OPCODE(0xEA, nop, imp, 2)", "KOV_OPCODE(0xEA, nop,"),
            ("three-digit opcode", "KOV_OPCODE(0xEA, nop, imp, 2)", "KOV_OPCODE(0x1EA, nop, imp, 2)"),
            ("version not a number", "KOV_RUNTIME_ABI(29)", "KOV_RUNTIME_ABI(v29)"),
        ]
        for name, line, damaged in unreadable:
            number = good[:good.index(line)].count("\n") + 1
            cases.append((name, good.replace(line, damaged), f"line {number} is no table line this translator reads: "
                                                             f"{damaged}"))
        capture = self.capture(LEGACY)
        for name, text, message in cases:
            with self.subTest(name):
                table = self.capture(text, "opcodes.inc")
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    status = translate.main(["--opcodes", table, "--output", os.path.join(self.dir.name, "out"),
                                             capture])
                self.assert_refused(status, err.getvalue(), table, message)

    def test_help_states_the_selection_rule(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), self.assertRaises(SystemExit):
            translate.main(["--help"])
        self.assertIn("retired most often", out.getvalue())
        self.assertIn("operand set", out.getvalue())


if __name__ == "__main__":
    SOURCE_DIR, CAPTURE_DIR, FACTS_PROGRAM = sys.argv[1], sys.argv[2], sys.argv[3]
    sys.dont_write_bytecode = True  # keep the source tree clean
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "translator"))
    import translate_capture as translate  # noqa: E402
    unittest.main(argv=sys.argv[:1])
