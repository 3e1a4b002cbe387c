#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/NAME,
from the fixtures of the readers' own tests: the descriptors, scripts,
profiles, sheets, CHD metadata and command lines those tests use, put in the
input layout each target reads. Guest-code seeds are assembled guest test
programs, taken from a build's guest directory.

usage: make_corpus.py BUILD_GUEST_DIR
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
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
def checkpoint_file():
    def counted(text):
        return struct.pack("<I", len(text)) + text.encode()
    host = struct.pack("<5H5H5Q", 1, 2, 3, 4, 4095, 0, 0, 0, 0, 7, 0, 3, 9, 0, 100)
    title = b"KOVTITLE" + struct.pack("<I", 1) + counted("b" * 64) + struct.pack("<I", 3) + b"xyz"
    for name, schema, body in (("plain", 1, host + b"KOVCORE"), ("titled", 2, host + title + b"KOVCORE")):
        header = b"KOVDEVCP" + struct.pack("<II", schema, 29) + counted(DIGEST) + counted("0" * 64) + \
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


# The guest-code target: an options byte, a pad byte and a byte that chooses
# the System Card (bit 7) and the unknown-command policy, then the code.
def machine_payload():
    # Edits of four bytes: flags (1: after physical memory, 2: cut there,
    # the rest high offset bits), offset low and high, value.
    def edit(name, *edits):
        write("machine_payload_fuzz", name, b"".join(bytes(e) for e in edits))
    edit("unchanged")
    edit("processor_byte", (0, 3, 0, 0x55))
    edit("bank_kind", (0, 0x80, 0, 7))
    edit("device_bytes", (1, 0x10, 0, 0xFF), (1 | 4, 0x34, 0x12, 0x01))
    edit("cut_in_devices", (3, 0x00, 0x80, 0))


def guest_code(guest_dir):
    programs = {"demo_card": (0x00, 0x01), "cpu_mix": (0x15, 0x80), "video_scene": (0x40, 0x02),
                "timer_priority": (0x86, 0x81), "cd_read_sectors": (0x0C, 0x81), "pce_hello": (0x31, 0x00)}
    for name, (options, machine) in programs.items():
        with open(os.path.join(guest_dir, name + ".bin"), "rb") as f:
            write("guest_code_fuzz", name, bytes([options, 0x21, machine]) + f.read())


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
