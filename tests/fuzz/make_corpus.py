#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/NAME,
from the fixtures of the readers' own tests: the descriptors, scripts,
profiles, sheets, CHD metadata and command lines those tests use, put in the
input layout each target reads. Guest-code seeds are assembled guest test
programs, taken from a build's guest directory, and CD drive sessions
assembled here.

usage: make_corpus.py BUILD_GUEST_DIR
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "translator"))
import translate_capture  # noqa: E402
DIGEST = "a" * 64


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def toc():
    header = "KOV_TOC 1\nimage_sha256 " + DIGEST + "\nleadout_lba 30000\n"
    write("toc_fuzz", "conventional", header + "track 1 0 4\ntrack 2 20000 0\n")
    write("toc_fuzz", "tabs_crlf", "KOV_TOC\t1\r\nimage_sha256\t" + DIGEST + "\r\nleadout_lba 1\r\ntrack 1 0 4\r\n")
    write("toc_fuzz", "leading_zeros", "KOV_TOC 1 image_sha256 " + DIGEST + " leadout_lba 0449849 track 1 0 4")
    tracks = "".join(f" track {t} {t * 10} {4 if t % 2 else 0}" for t in range(1, 100))
    write("toc_fuzz", "ninety_nine_tracks", "KOV_TOC 1 image_sha256 " + DIGEST + " leadout_lba 449849" + tracks)


def input_script():
    write("input_script_fuzz", "events", "KOV_INPUT 1\n10 1 2 3 4 5\n20 0 0 0 0 4095\n")
    write("input_script_fuzz", "crlf_tabs_hex", "# pads\r\nKOV_INPUT\t1\r\n0x10\t0X1f 0 0 0 0xFFF\r\n  # late\r\n017 1 1 1 1 1")
    write("input_script_fuzz", "header_only", "KOV_INPUT 1")
    write("input_script_fuzz", "largest_tick", "KOV_INPUT 1\n18446744073709551615 0 0 0 0 0\n")
    write("input_script_fuzz", "many_events",
          "KOV_INPUT 1\n" + "".join(f"{t * 100} {t % 4096} 0 {t} 0 1\n" for t in range(256)))
    write("input_script_fuzz", "too_many_events",
          "KOV_INPUT 1\n" + "".join(f"{t * 100} 0 0 0 0 {t % 4096}\n" for t in range(257)))
    # 256 events in exactly 16 KiB: one byte more breaks the size rule.
    lines = "".join(f"{t:019} 4095 0x0FFF 00\t0 {t:020}\n" for t in range(256))
    largest = "KOV_INPUT 1\n" + lines
    largest += "#" * (16383 - len(largest)) + "\n"
    assert len(largest) == 16384
    write("input_script_fuzz", "largest", largest)


def profile(slots):
    return '{"format":"kov-desktop-input-1","schema":1,"slots":[' + slots + "]}"


def input_profile():
    write("input_profile_fuzz", "empty", profile(""))
    write("input_profile_fuzz", "ports",
          profile('{"port":3,"keyboard":{"vi":["Keypad Enter","q"]},"gamepad":{"index":2,"deadzone":0}},'
                  '{"port":1,"gamepad":{"index":1,"buttons":{}}},'
                  '{"port":2,"gamepad":{"index":0,"buttons":{"run":"north","select":"misc6"}}}'))
    write("input_profile_fuzz", "escapes",
          profile('{"port":0,"keyboard":{"i":["\\u0041"],"ii":["Keypad \\/"],"up":["Up","Keypad 8"],'
                  '"select":["Left Shift","Right Shift","\\\\","Return"]}}'))
    write("input_profile_fuzz", "whitespace",
          " \t\r\n" + profile('{"port":4,"gamepad":{"index":15,"deadzone":32767}}') + " \n")


# The archive target's first byte is the count of form codes that follow;
# the rest is the archive.
def archive():
    def case(name, ops, data):
        write("archive_fuzz", name, bytes([len(ops)] + ops) + data)
    string64 = 12 | (3 << 4)
    vector7 = 14 | (2 << 4)
    case("scalars", [0, 1, 2, 3, 4, 5, 6, 7],
         bytes([1, 0xAB]) + struct.pack("<HhIiQf", 0xBEEF, -2, 7, -7, 1, -0.0))
    case("optional_and_arrays", [8, 8, 9, 10, 11],
         bytes([1]) + struct.pack("<I", 99) + bytes([0]) + bytes(range(7)) + struct.pack("<5H", *range(5)) +
         struct.pack("<6h", 1, -1, 2, -2, 3, -3))
    case("counted", [string64, vector7, string64],
         struct.pack("<I", 3) + b"abc" + struct.pack("<I", 7) + bytes(7) + struct.pack("<I", 0))
    case("refusals", [0, 7, string64], bytes([2]) + struct.pack("<I", 0x7F800000) + struct.pack("<I", 10) + bytes(9))


# The checkpoint-file target's first byte picks the reader: odd bytes read a
# continuation permit; even ones a checkpoint file, with bit 1 asking for
# the header to be made to agree with the body, bit 2 for the file digest
# to be prescribed, bit 3 and the high nibble for a title section expected.
# The machine payload is a skeleton; the core magic alone stands for the
# harness machine's own payload.
def checkpoint_file():
    def counted(text):
        return struct.pack("<I", len(text)) + text.encode()

    def host(wav_frames, next_poll):
        return struct.pack("<5H5H5Q", 1, 2, 3, 4, 4095, 0, 0, 0, 0, 7, 0, 3, 9, wav_frames, next_poll)
    title = b"KOVTITLE" + struct.pack("<I", 1) + counted("b" * 64) + struct.pack("<I", 3) + b"xyz"
    payload = b"KOVCORE\0"
    for name, schema, body in (("plain", 1, host(0, 100) + payload), ("titled", 2, host(0, 100) + title + payload),
                               ("wav_cursor_ahead", 1, host(1 << 40, 100) + payload),
                               ("polling_cursor_ahead", 1, host(0, 1 << 62) + payload)):
        header = b"KOVDEVCP" + struct.pack("<II", schema, runtime_abi()) + counted(DIGEST) + counted("0" * 64) + \
            struct.pack("<Q", len(body))
        mode = 2 if schema == 1 else 2 | 8 | (3 << 4)
        write("checkpoint_file_fuzz", name, bytes([mode]) + header + body)
    permit = ("KOV_CHECKPOINT_CONTINUATION 1\nsource_identity " + "1" * 64 + "\ndestination_identity " + "2" * 64 +
              "\ncheckpoint_sha256 " + "3" * 64 + "\nreceipt_sha256 " + "4" * 64 + "\n")
    write("checkpoint_file_fuzz", "permit", bytes([1]) + permit.encode())
    write("checkpoint_file_fuzz", "permit_tabs", bytes([1]) + permit.replace(" ", "\t").encode())


def hucard():
    pattern = b"\x01\x12\xff\x80\x4c\x00\xe0"
    def case(name, header, encoding, profile_, banks, adjust):
        write("hucard_fuzz", name, bytes([header, encoding, profile_, banks >> 8, banks & 0xFF, adjust]) + pattern)
    case("base_8k", 0, 0, 1, 1, 0)
    case("copier_8k", 1, 0, 1, 1, 1)
    case("bit_reversed_384k", 0, 1, 1, 48, 0)
    case("base_768k", 0, 0, 1, 96, 0)
    case("base_1m", 0, 0, 1, 128, 0)
    case("populous", 0, 0, 3, 64, 0)
    case("sf2_copier_reversed", 1, 1, 2, 320, 1)
    case("copier_511_bytes", 1, 0, 1, 0, 255)
    case("unknown_header", 2, 0, 1, 1, 0)
    case("unknown_profile", 0, 0, 4, 1, 0)


def cue_sheet():
    seeds = {
        "two_files": 'FILE "a.bin" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n'
                     'FILE "d.bin" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:02\n',
        "stored_pregap": 'REM one file\nFILE "a.bin" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n'
                         'TRACK 02 AUDIO\nINDEX 00 00:00:05\nINDEX 01 00:00:07\n',
        "virtual_gaps": 'FILE a.bin BINARY\r\nTRACK 01 AUDIO\r\nINDEX 01 00:00:00\r\nPOSTGAP 00:02:00\r\n'
                        'TRACK 02 AUDIO\r\nPREGAP 00:02:00\r\nINDEX 01 00:00:07\r\n',
        "subdirectory": 'TITLE "disc" x\nFILE "sub\\f.bin" binary\ntrack 01 mode1/2352\nindex 01 00:00:00\n'
                        'FILE b.bin BINARY\nTRACK 02 MODE1/2048\nPREGAP 00:00:10\nINDEX 01 00:00:00\n',
        "largest_leadout": "FILE b.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nPOSTGAP 99:57:70\n",
        "refusals": 'FILE "out.bin" BINARY\nFILE in.bin BINARY\nFILE dir.bin BINARY\nFILE sheet.cue BINARY\n'
                    'FILE c.bin BINARY\nFILE e.bin BINARY\nFILE nul.tar.gz BINARY\n',
    }
    for name, text in seeds.items():
        write("cue_sheet_fuzz", name, text)


# The disc-reader target: a mode byte (0 a CUE sheet, 1 the same under an
# upper-case name, 2 an ISO image), then for a CUE disc three (kind, count)
# pairs for a.bin, b.bin and c.bin and the sheet text; for an ISO image a
# name index, a 16-bit sector count, extra bytes and a fill pattern.
def disc_reader():
    def cue(name, files, text, mode=0):
        spec = b"".join(bytes(pair) for pair in files)
        write("disc_reader_fuzz", name, bytes([mode]) + spec + text.encode("latin-1"))
    absent = (9, 0)
    cue("raw_then_audio", [(2, 10), (1, 8), absent],
        'FILE "a.bin" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n'
        'FILE "b.bin" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:02\n')
    cue("data_pregap_audio", [(0, 4), (1, 6), absent],
        'FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nPOSTGAP 00:00:03\n'
        'FILE b.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n', mode=1)
    cue("audio_tracks", [(1, 10), absent, absent],
        "\ufeff".encode("utf-8").decode("latin-1") +
        'FILE "a.bin" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:05\nINDEX 01 00:00:07\n')
    cue("bad_mode_byte", [(3, 4), (4, 100), (1, 2)],
        'FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n'
        'FILE c.bin BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n')
    write("disc_reader_fuzz", "iso", bytes([2, 0, 0, 3, 0]) + b"ABC")
    write("disc_reader_fuzz", "iso_upper_case_short", bytes([2, 1, 0, 2, 1]) + b"\x00\xff")
    write("disc_reader_fuzz", "not_an_iso", bytes([2, 3, 0, 1, 0]))


# The CHD target: hunk frames - 1, logical frames, patch count, then the
# metadata entries as (tag index, length, data); tags CHT2, CHTR, CHCD, CHGT,
# CHGD and an unknown one.
def chd():
    def entry(tag, text):
        data = text.encode("ascii")
        return bytes([tag, len(data)]) + data
    full_disc = b"".join([
        entry(0, "TRACK:1 TYPE:MODE1 SUBTYPE:RW_RAW FRAMES:6\0"),
        entry(0, "TRACK:2 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:4 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0\0"),
        entry(0, "TRACK:3 TYPE:AUDIO SUBTYPE:RW_RAW FRAMES:5 PREGAP:3 PGTYPE:VAUDIO PGSUB:RW_RAW\0"),
        entry(0, "TRACK:4 TYPE:AUDIO SUBTYPE:RW FRAMES:5 PREGAP:1 PGTYPE:VAUDIO POSTGAP:2\0"),
        entry(1, "TRACK:5 TYPE:AUDIO FRAMES:4 PREGAP:2"),
    ])
    write("chd_fuzz", "full_disc", bytes([3, 32, 0]) + full_disc)
    write("chd_fuzz", "one_raw_track", bytes([7, 16, 0]) + entry(5, "ignored") + entry(0, "TRACK:1 TYPE:MODE1_RAW FRAMES:16"))
    write("chd_fuzz", "data_then_audio_pregap", bytes([0, 24, 0]) + entry(1, "TRACK:1 TYPE:MODE1 FRAMES:10") +
          entry(1, "TRACK:2 TYPE:AUDIO FRAMES:12 PREGAP:2 PGTYPE:VAUDIO"))
    # A patch of the header's version byte (offset 15).
    write("chd_fuzz", "patched_version", bytes([0, 4, 1, 0, 15, 4]) + entry(0, "TRACK:1 TYPE:MODE1 FRAMES:4"))
    write("chd_fuzz", "legacy", bytes([0, 4, 0]) + entry(2, "TRACK:1 TYPE:MODE1 FRAMES:4"))


# The command-line target: the arguments after the program path, separated
# by NUL bytes, naming files of its working directory (image, script, bad,
# existing, dir, link).
def command_line():
    raw = ["image", "0", "0x2000", "255,248,128,129,130,131,132,0", "1000", "5000", "native"]
    recipe = ["--dev-port", "0", "--dev-start-paused", "on", "--checkpoint-dir", "dir", "--checkpoint-context", DIGEST]
    lines = {
        "raw": raw,
        "raw_script": raw + ["--input-script", "script", "--buttons", "1,2,3"],
        "raw_bad_script": raw + ["--input-script", "bad"],
        "hucard": ["--hucard-reset", "base", "rom", "1", "1", "native", "--rom-header", "copier512",
                   "--rom-encoding", "bit-reversed", "--cd-timing", "fixed"],
        "system_card": ["--system-card-reset", "super", "card", "1", "1", "hybrid", "--arcade-card", "duo",
                        "--disc", "disc.cue", "--cd-subchannel", "captured-q", "--libchdr", "chdr.so"],
        "outputs": raw + ["--frame-out", "frame.ppm", "--audio-out", "new.wav", "--audio-frames", "44100",
                          "--window-capture", "window.ppm", "--bram-out", "out.bram"],
        "existing_output": raw + ["--frame-out", "existing"],
        "checkpoints": raw + recipe + ["--checkpoint-load", "a.kovc", "--checkpoint-inspect", "on"],
        "offline_report": raw + recipe + ["--checkpoint-report", "a.kovc", "--checkpoint-report-sha", DIGEST],
        "capture": raw + ["--code-capture", "cap.json", "--capture-limit", "70000", "--capture-profile", "extended",
                          "--code-capture-start-frame", "010"],
        "bus_trace": raw + ["--bus-trace", "t.jsonl", "--bus-trace-calls", "10", "--bus-trace-events", "60000",
                            "--bus-trace-context", DIGEST, "--bus-trace-source", DIGEST,
                            "--bus-trace-revision", "0123456789abcdef0123456789abcdef01234567"],
        "desktop": raw + ["--wall-seconds", "0x10", "--window-scale", "6", "--display-shader", "crt-mask",
                          "--display-mode", "4:3", "--shader-brightness", "200", "--hidden", "on",
                          "--audio-profile", "filtered", "--audio-rate", "48000", "--joypad", "6"],
    }
    for name, arguments in lines.items():
        write("command_line_fuzz", name, "\0".join(arguments))


# The development-request target: a flags byte (bit 0 start paused, bit 1
# desktop pause, bit 2 reference selected, bit 3 failing host), then request
# lines, from the server's own tests.
def dev_request():
    def line(ident, cmd, fields=""):
        return '{"id":' + str(ident) + ',"cmd":"' + cmd + '"' + ("," + fields if fields else "") + "}"
    sessions = {
        "ping_status": (0x00, [line(7, "ping"), line(8, "status"), ' \t\r{ "id" : 9 ,\t"cmd":"p\\u0069ng" } ']),
        "pause_step_resume": (0x00, [line(1, "pause"), line(2, "step_frames", '"frames":2'),
                                     line(3, "reference_frames", '"frames":1'), line(4, "resume"),
                                     line(5, "quit")]),
        "paused_memory": (0x01, [line(1, "read_memory", '"address":2031616,"length":4'),
                                 line(2, "read_memory_block", '"address":2031616,"length":64'),
                                 line(3, "write_memory", '"address":16,"data":"A1b2","expected":"0304"'),
                                 line(4, "disc_origin", '"address":0,"length":1'),
                                 line(5, "write_cpu", '"data":"' + "00" * 15 + '","expected":"' + "00" * 15 + '"')]),
        "paused_run_until": (0x05, [line(12, "run_until", '"pc":57344,"mpr":"ff00f8f9fafbfcfd","mpr_mask":255,'
                                                          '"instructions":10,"ticks":99'),
                                    line(13, "reference_until", '"pc":1,"mpr":"0001020304050607",'
                                                                '"instructions":10,"ticks":5')]),
        "input": (0x02, [line(1, "set_input", '"mask":9,"port":2'), line(2, "clear_input", '"port":0'),
                         line(3, "set_input", '"mask":1')]),
        "inspection": (0x01, [line(1, "capture_summary"), line(2, "capture_sources", '"offset":0,"limit":1,"retired":0'),
                              line(3, "bus_trace_summary"), line(4, "screenshot", '"source":"window"'),
                              line(5, "screenshot"), line(6, "present_shot")]),
        "display": (0x01, [line(1, "display_settings", '"action":"status"'),
                           line(2, "display_settings", '"action":"preview","mode":"4:3","filter":"linear",'
                                                       '"width":640,"height":480,"fullscreen":0,"timeout_ms":500'),
                           line(3, "display_settings", '"action":"confirm"'),
                           line(4, "resize_window", '"width":640,"height":480')]),
        "checkpoints_failing_host": (0x09, [line(1, "save_checkpoint", '"name":"a.kovc"'),
                                            line(3, "load_checkpoint", '"name":"a.kovc"'), line(4, "status")]),
        "refusals": (0x00, ["{}", '{"id":05,"cmd":"ping"}', '{"id":7,"cmd":"ping",}', '{"id":9007199254740992}',
                            '{"id":7,"cmd":"ping\\u00e9"}', '{"id":7,"cmd":"pi\tng"}', '{"id":7,"cmd":"\\x"}',
                            '{"id":7,"cmd":"ping","a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9}',
                            '{"id":"7","cmd":"ping"}', '{"id":7,"cmd":7}', '{"id":7,"cmd":"nope"} x']),
    }
    for name, (flags, lines) in sessions.items():
        write("dev_request_fuzz", name, bytes([flags]) + "\n".join(lines).encode("latin-1"))


# The title-settings target: mode and count byte, four pool indices per
# setting (name, minimum, maximum, default), then the settings text. Names:
# 0 a, 1 b, 2 ab, 3 a_b, 4 lives, 5 speed, 6 z-9, 7 a0; values: 0 lowest,
# 5 zero, 6 one, 8 nine, 9 ten, 11 hundred, 14 highest, 4 minus one.
def title_settings():
    def case(name, mode, settings, text):
        head = bytes([mode | (len(settings) << 2)]) + b"".join(bytes(s) for s in settings)
        write("title_settings_fuzz", name, head + text.encode("latin-1"))
    case("enhanced_two", 1, [(0, 5, 9, 6), (1, 4, 11, 5)], "b=-1,a=10")
    case("pristine_defaults", 0, [(4, 6, 8, 6), (5, 5, 11, 11)], "speed=100,lives=1")
    case("extremes", 1, [(3, 0, 14, 5), (7, 0, 14, 14)], "a_b=-9223372036854775808,a0=9223372036854775807")
    case("no_settings", 1, [], "")
    case("defaults_only", 1, [(6, 4, 6, 5), (2, 5, 5, 5), (0, 0, 14, 5)], "")
    case("refusals", 1, [(0, 5, 9, 6), (1, 4, 11, 5)], "a=01,b=+1,a=-0,a=1,")
    case("bad_declaration", 1, [(8, 5, 9, 6), (13, 4, 11, 5), (1, 4, 11, 5)], "b=2")
    case("misspelt_mode", 2, [(0, 5, 9, 6)], "a=1")


# The machine-payload target: a machine byte, then a payload skeleton; the
# machine byte alone stands for that machine's own payload.
def machine_payload():
    for number, name in enumerate(("raw", "system_card", "super_arcade", "hucard", "populous", "sf2")):
        write("machine_payload_fuzz", name, bytes([number]))


# A small assembler for the guest-code seeds: a line is a label (a string),
# ("bytes", data), or (mnemonic, addressing mode, operands...); operands are
# numbers or labels. Opcodes and the bytes of each addressing mode come from
# the core's own instruction table, read by the translator's reader.
def instruction_table():
    path = os.path.join(HERE, "..", "..", "core", "opcodes.inc")
    try:
        return translate_capture.read_opcode_table(path)
    except translate_capture.Refusal as refusal:
        sys.exit(f"make_corpus.py: {path}: {refusal}")


def runtime_abi():
    return instruction_table().runtime_abi


def mode_bytes():
    return instruction_table().mode_length


def opcode_table():
    # Operation names that are C++ keywords carry a trailing underscore.
    return {(op.rstrip("_"), mode): code for code, (op, mode, _) in instruction_table().opcodes.items()}


def assemble(lines, origin):
    opcodes, lengths = opcode_table(), mode_bytes()
    labels, pc = {}, origin
    for line in lines:
        if isinstance(line, str):
            labels[line] = pc
        else:
            pc += len(line[1]) if line[0] == "bytes" else lengths[line[1]]
    out = bytearray()
    for line in lines:
        if isinstance(line, str):
            continue
        if line[0] == "bytes":
            out += bytes(line[1])
            continue
        name, mode, *operands = line
        values = [labels[v] if isinstance(v, str) else v for v in operands]
        out.append(opcodes[(name, mode)])
        if mode == "rel":
            offset = values[0] - (origin + len(out) + 1)
            assert -128 <= offset < 128, line
            out.append(offset & 0xFF)
        elif mode in ("imm", "zp"):
            out.append(values[0])
        elif mode != "imp" and mode != "acc":
            out += struct.pack("<" + "H" * len(values), *values)
    return bytes(out), labels


# What the raw form's command line maps before a raw program starts: the
# I/O page at $0000, work RAM at $2000 (zero page and stack) and CD RAM
# banks $80-$84 at $4000-$DFFF.
MAPPING = [(0xFF, 0x01), (0xF8, 0x02), (0x80, 0x04), (0x81, 0x08), (0x82, 0x10), (0x83, 0x20), (0x84, 0x40)]


def map_pages():
    return [line for bank, mask in MAPPING for line in (("lda", "imm", bank), ("tam", "imm", mask))]


# A raw guest program (8 KiB linked at $E000) as a card image: a prologue in
# its free space before the vectors maps the pages, then jumps to its reset
# code. Cards power on with every mapping register 0, so bank 0 (this image)
# runs at $E000.
def mapped(raw):
    image = bytearray(raw)
    reset = struct.unpack_from("<H", image, 0x1FFE)[0]
    prologue, _ = assemble(map_pages() + [("jmp", "abs", reset)], 0)
    at = 0x1FF6 - len(prologue)
    assert image[at:0x1FF6] == bytes(len(prologue)), "no room for the prologue"
    image[at:0x1FF6] = prologue
    struct.pack_into("<H", image, 0x1FFE, 0xE000 + at)
    return bytes(image)


# A CD drive session as a 1 KiB card image (tiled, its vectors land at
# $FFF6). After the pages are mapped each step sends a command and takes its
# whole reply (data through the acknowledging port $1808, then status and
# message), or only sends it or only takes the reply, waits, or stores or
# loads one byte. The processor runs at its fast clock and waits at the slow
# one, in block transfers of 72 ticks a byte written in line: the fuzz target
# ends a run once the guest has run no new code for a while and the drive
# has nothing under way, and a wait of its own is new code for as long as
# it lasts.
def cd_session(steps):
    code = ["reset", ("sei", "imp"), ("csh", "imp")] + map_pages() + [("ldx", "imm", 0xFF), ("txs", "imp")]
    table = bytearray()

    # A transfer reads upwards from $2100 (work RAM, then the CD RAM mapped
    # at $4000-$DFFF) and writes one byte of work RAM; 0xBE00 bytes at most
    # keep its reads in RAM.
    def wait(ticks):
        left = max(1, ticks // 72)
        code.append(("csl", "imp"))
        while left:
            code.append(("tin", "block", 0x2100, 0x2200, min(left, 0xBE00)))
            left -= min(left, 0xBE00)
        code.append(("csh", "imp"))

    for kind, *args in steps:
        if kind in ("command", "send", "slow"):
            code.extend([("ldx", "imm", len(table)), ("ldy", "imm", len(args[0])), ("jsr", "abs", "send")])
            table.extend(args[0])
            if kind == "slow":
                wait(args[1])
            if kind != "send":
                code.append(("jsr", "abs", "reply"))
        elif kind == "reply":
            code.append(("jsr", "abs", "reply"))
        elif kind == "wait":
            wait(args[0])
        elif kind == "store":
            code.extend([("lda", "imm", args[1]), ("sta", "abs", args[0])])
        else:
            code.append(("lda", "abs", args[0]))
    code += [("bytes", [0x33])]  # an undefined opcode ends the run
    code += [
        "send", ("sta", "abs", 0x1800),  # select
        "next_byte", ("jsr", "abs", "wait_req"), ("lda", "absx", "table"), ("sta", "abs", 0x1801),
        ("lda", "imm", 0x80), ("sta", "abs", 0x1802), ("stz", "abs", 0x1802),
        ("inx", "imp"), ("dey", "imp"), ("bne", "rel", "next_byte"), ("rts", "imp"),
        "reply", ("jsr", "abs", "wait_req"), ("lda", "abs", 0x1800), ("and", "imm", 0x38),
        ("cmp", "imm", 0x08), ("bne", "rel", "status"), ("lda", "abs", 0x1808), ("bra", "rel", "reply"),
        "status", ("sta", "zp", 0x00), ("lda", "abs", 0x1801),
        ("lda", "imm", 0x80), ("sta", "abs", 0x1802), ("stz", "abs", 0x1802),
        ("lda", "zp", 0x00), ("cmp", "imm", 0x38), ("bne", "rel", "reply"), ("rts", "imp"),
        "wait_req", ("lda", "abs", 0x1800), ("and", "imm", 0x40), ("beq", "rel", "wait_req"), ("rts", "imp"),
        "vector", ("rti", "imp"),
        "table", ("bytes", table),
    ]
    image, labels = assemble(code, 0xE000)
    assert len(image) <= 0x3F6, "session too long"
    vectors = struct.pack("<5H", *([labels["vector"]] * 4 + [labels["reset"]]))
    return image + bytes(0x3F6 - len(image)) + vectors


def cdb(*head, length=10):
    return list(head) + [0] * (length - len(head))


# The guest-code target: an options byte, a pad byte and a machine byte:
# bit 7 the System Card with the CD unit, bit 6 the long budget (for seeks),
# bit 5 captured subchannel Q, bit 4 the distance seek timing, and the low
# nibble modulo 3 the unknown-command policy (fault, vesk-good,
# nec-invalid); then the code. The harness disc has a data track at LBA
# 0-15 and an audio track at LBA 166-205 behind a two-second pregap.
def guest_code(guest_dir):
    # The programs that read the disc run under the long budget: the short
    # one ends before their first sector comes.
    raw = {"cpu_mix": (0x15, 0x80), "timer_priority": (0x86, 0x81), "cd_read_sectors": (0x0C, 0xC1),
           "cd_audio_adpcm": (0x10, 0xC0), "disc_origin": (0x00, 0xC2)}
    cards = {"demo_card": (0x00, 0x01), "video_scene": (0x40, 0x02), "pce_hello": (0x31, 0x00)}
    for name, (options, machine) in list(raw.items()) + list(cards.items()):
        with open(os.path.join(guest_dir, name + ".bin"), "rb") as f:
            code = f.read()
        write("guest_code_fuzz", name, bytes([options, 0x21, machine]) + (mapped(code) if name in raw else code))

    seek = 3221590 + 286363  # a seek of 150 ms and the first sector
    search = 3221590
    sense = ("command", cdb(0x03, 0, 0, 0, 18, length=6))
    sessions = {
        # The table of contents, data and the sense data, under the distance
        # seek timing. The quick commands come first, so that an input that
        # breaks the session further on has still reached them.
        "cd_data_and_toc": (0x00, 0xD0, [
            ("command", cdb(0xDE, 0)), ("command", cdb(0xDE, 1)), ("command", cdb(0xDE, 2, 0x02)),
            ("command", cdb(0xDE, 2, 0xAA)), ("command", cdb(0xDE, 2, 0x00)),
            ("slow", cdb(0x00, length=6), 450000), ("slow", cdb(0x08, 0, 0, 0, 2, length=6), seek), sense]),
        # Reads of the audio track and past the leadout, and one that runs
        # from the data track into the pregap.
        "cd_read_refusals": (0x00, 0xC0, [
            ("command", cdb(0x08, 0, 0, 170, 1, length=6)), sense,
            ("command", cdb(0x08, 0, 0, 250, 1, length=6)), sense,
            ("slow", cdb(0x08, 0, 0, 14, 3, length=6), seek), sense]),
        # A select in the middle of the data, then a reset in the middle of
        # another read.
        "cd_abort_and_reset": (0x0C, 0xC0, [
            ("send", cdb(0x08, 0, 0, 4, 4, length=6)), ("wait", seek + 40000), ("load", 0x1808),
            ("store", 0x1800, 0), ("reply",),
            ("send", cdb(0x08, 0, 0, 0, 1, length=6)), ("wait", 90000),
            ("store", 0x1804, 0x02), ("store", 0x1804, 0x00), ("load", 0x1804),
            ("slow", cdb(0x00, length=6), 450000)]),
        # CD audio: search and play, subchannel Q, the sample latch, the
        # fader, pause, resume, stop, a search into the pregap and one past
        # the leadout.
        "cd_audio_synthesized": (0x10, 0xC0, [
            ("slow", cdb(0xD8, 1, 0x02, 0, 0, 0, 0, 0, 0, 0x80), search), ("command", cdb(0xDD)),
            ("command", cdb(0xD9, 3, 0, 0, 0, 180)),
            ("wait", 370000), ("store", 0x1805, 0), ("load", 0x1805), ("load", 0x1806), ("load", 0x1803),
            ("wait", 20000), ("store", 0x1805, 0), ("load", 0x1805), ("store", 0x180F, 0x0C), ("wait", 560000),
            ("command", cdb(0xDD)), ("command", cdb(0xDA)),
            ("command", cdb(0xD9, 3, 0x00, 0x02, 0x20, 0, 0, 0, 0, 0x40)),
            ("command", cdb(0xD9, 0)), ("command", cdb(0xD8, 0, 0, 0, 0, 20)),
            ("command", cdb(0xD8, 0, 0, 0, 0, 250)), sense]),
        # Captured Q while playing, and a play whose command ends at its end
        # position.
        "cd_audio_captured_q": (0x00, 0xE0, [
            ("slow", cdb(0xD8, 1, 0x02, 0, 0, 0, 0, 0, 0, 0x80), search), ("command", cdb(0xDD)),
            ("wait", 940000), ("command", cdb(0xDD)), ("slow", cdb(0xD9, 2, 0, 0, 0, 172), 600000),
            ("command", cdb(0xDD))]),
        # ADPCM: reset, addresses, RAM written and read back, playback to
        # its end under a fade, then RAM filled from a sector by DMA.
        "adpcm_play_and_dma": (0x00, 0xC0, [
            ("store", 0x180D, 0x80), ("store", 0x180D, 0x00), ("store", 0x1808, 0x00), ("store", 0x1809, 0x00),
            ("store", 0x180D, 0x03), ("store", 0x180D, 0x00), ("store", 0x180A, 0x17), ("store", 0x180A, 0x9C),
            ("store", 0x180A, 0x4E), ("store", 0x180A, 0xF1), ("store", 0x180D, 0x0C), ("store", 0x180D, 0x00),
            ("load", 0x180A), ("load", 0x180A), ("load", 0x180C), ("store", 0x1808, 0x40),
            ("store", 0x180D, 0x10), ("store", 0x180D, 0x00), ("store", 0x180E, 0x0E), ("store", 0x180F, 0x0A),
            ("store", 0x180D, 0x60), ("wait", 200000), ("load", 0x180C), ("load", 0x1803), ("load", 0x180E),
            ("store", 0x180D, 0x00), ("store", 0x180D, 0x03), ("store", 0x180D, 0x00), ("store", 0x180B, 0x03),
            ("slow", cdb(0x08, 0, 0, 0, 1, length=6), seek), ("load", 0x180B), ("store", 0x180B, 0x00)]),
        # Unknown opcodes answered good after one byte, or refused after the
        # length of their group.
        "cd_unknown_good": (0x00, 0xC1, [("command", [0x12]), ("command", [0xC5]), sense]),
        "cd_unknown_invalid": (0x00, 0xC2, [
            ("command", cdb(0x12, length=6)), ("command", cdb(0xA8, length=12)), sense, ("command", [0xFF])]),
    }
    for name, (options, machine, steps) in sessions.items():
        write("guest_code_fuzz", name, bytes([options, 0x00, machine]) + cd_session(steps))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    toc()
    input_script()
    input_profile()
    archive()
    checkpoint_file()
    hucard()
    cue_sheet()
    disc_reader()
    chd()
    command_line()
    dev_request()
    title_settings()
    machine_payload()
    guest_code(sys.argv[1])


if __name__ == "__main__":
    main()
