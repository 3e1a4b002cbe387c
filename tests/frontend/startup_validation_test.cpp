// Start-up validation: every check's message, the order in which checks
// speak when several would fail, and the settings a passing line yields.

#include "frontend/startup_validation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fault.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Sixty-four lower-case hex digits, the form a SHA256 must have here; rows with capital letters
// are refused. One value serves for contexts, sources and file digests alike, since these tests
// exercise the form and not a match with any file.
const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Forty lower-case hex digits, the length of a full Git revision, which the bus trace options
// demand.
const std::string revision = "0123456789abcdef0123456789abcdef01234567";

// Joins argument lists in the order given; an empty part adds nothing. The builders below rely on
// that order to put options after the positional words, so {"a", "b"} and {"c"} become a, b, c.
Args cat(std::initializer_list<Args> parts) {
    Args all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class StartupValidationTest : public ::testing::Test {
protected:
    // Lays out what the rows need on disk: an ordinary directory for checkpoints, a payload that
    // can be read, a file that blocks any output of its name, an input script and a linked
    // directory. Names such as card.bin, rom.pce and d.cue are deliberately never written, so rows
    // that pass with them show that start-up validation does not need those files to exist.
    void SetUp() override {
        fs::create_directories(dir_ / "checkpoints");
        // A single byte, which the defaults test later expects back as the whole payload.
        write_file(dir_ / "image.bin", std::string(1, '\xEA'));
        write_file(dir_ / "existing", "x");
        // A header line, then one event: tick 10 followed by five pad masks. The test of given
        // options expects exactly this event.
        write_file(dir_ / "script.txt", "KOV_INPUT 1\n10 1 2 3 4 5\n");
        fs::create_directory(dir_ / "real");
        // The link's target is a real, existing directory, so an output below it can be refused
        // only because a link stands in its path.
        fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    }
    static void write_file(const fs::path& path, const std::string& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the caller goes on. Binary mode keeps line ends as written.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Turns a bare name into a path inside the scratch directory. It does not create or check
    // anything, so it serves equally for existing files, new outputs and inputs meant to be
    // missing.
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    // The raw-image boot form with valid positional words, so that a row fails through the options
    // it adds. The defaults test reads these words back: 0x2000 becomes the program counter, 1000
    // the step limit and `native` the tier.
    Args raw(const Args& options = {}) const {
        return cat({{"kov-headless", at("image.bin"), "0", "0x2000",
                     "255,248,128,129,130,131,132,0", "1000", "5000", "native"},
                    options});
    }
    // The system card boot form. The profile is a parameter because the arcade card is accepted
    // with `super` and refused with `standard`. The tier is hybrid here and native in the other
    // two builders, so both words get exercised.
    Args card(const std::string& profile, const Args& options = {}) const {
        return cat({{"kov-headless", "--system-card-reset", profile, at("card.bin"), "1", "1",
                     "hybrid"},
                    options});
    }
    // The HuCard boot form, needed for the ROM header and encoding options, which the raw form
    // refuses. It also carries the rows showing that CD and firmware inputs are turned away.
    Args hucard(const Args& options = {}) const {
        return cat({{"kov-headless", "--hucard-reset", "base", at("rom.pce"), "1", "1", "native"},
                    options});
    }
    // The four settings that checkpoint options build on: a server port, a paused start, an
    // existing directory and a context digest. Rows that want one of them missing or malformed
    // spell the options out by hand instead of using this.
    Args recipe() const {
        return {"--dev-port", "0", "--dev-start-paused", "on", "--checkpoint-dir",
                at("checkpoints"), "--checkpoint-context", digest};
    }
    // A complete offline report request that passes as it stands. The checkpoint name a.kovc
    // refers to no file in the scratch directory; at this stage the name and the form of the
    // digest are enough.
    Args report() const {
        return cat({recipe(), {"--checkpoint-report", "a.kovc", "--checkpoint-report-sha", digest}});
    }
    // A complete offline backup-RAM export that passes as it stands. The output name must be new
    // and its parent directory must exist, which is why it sits directly in the scratch directory.
    Args offline_bram() const {
        return cat({recipe(), {"--checkpoint-bram-export", "a.kovc", "--checkpoint-bram-sha", digest,
                               "--checkpoint-bram-output", at("offline.bram")}});
    }
    // All four options that tracing needs. The output name is a parameter so that a row can point
    // it at an existing file or at another output. No native span is given: the default of 1
    // satisfies the tracing rule, so a row has to add a span to break it.
    Args trace(const std::string& name = "trace.jsonl") const {
        return {"--bus-trace", at(name), "--bus-trace-context", digest, "--bus-trace-source",
                digest, "--bus-trace-revision", revision};
    }

    // Runs the two stages a real start goes through, parsing and then validation, and hands back
    // the settings. Whatever validation throws passes through to the caller.
    static RunSettings validate(const Args& arguments) {
        const auto line = parse_command_line(arguments);
        // A plain `logic_error` is not one of the two derived types that `outcome` singles out, so
        // a line the parser rejects shows up as "usage" and cannot be mistaken for a failed number
        // conversion.
        if (!line) throw std::logic_error("usage");
        // The title runtime is an output of validation that these tests do not look at, so it dies
        // with this call; the last test passes its own to examine it.
        std::optional<TitleAdapterRuntime> runtime;
        return validate_startup(*line, runtime);
    }
    // Reduces a whole validation to one string that a table can compare: "ok", the message of the
    // failed check, or a fixed text for a failed number conversion. The two library types must be
    // caught before `std::exception`, their base class, or their own wording would come through.
    static std::string outcome(const Args& arguments) {
        try {
            validate(arguments);
        } catch (const std::invalid_argument&) {
            // What the standard library puts in this exception differs between implementations, so
            // the tests compare a fixed text instead.
            return "library invalid argument";
        } catch (const std::out_of_range&) {
            return "library out of range";
        } catch (const std::exception& e) {
            return e.what();
        }
        return "ok";
    }

    // One row: a complete command line, program name included, and the exact string `outcome` must
    // return for it.
    struct Case {
        const char* name;
        Args arguments;
        std::string expected;
    };
    static void expect_all(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // An EXPECT, not an ASSERT, so one wrong row does not hide the rows after it; the
            // trace above names the row that failed.
            EXPECT_EQ(outcome(c.arguments), c.expected);
        }
    }

    test::ScratchDir scratch_;

    // Initialised from `scratch_`, which must therefore stay declared above it. A new fixture
    // object is made for each test, so files left by one test are not in the way of the next.
    fs::path dir_ = scratch_.path();
};

// Most rows take a line that passes and add what breaks one rule, so the message belongs to that
// rule. The few that need bad positional words, such as step limit 0 or a missing payload, write
// the whole line out, because the builders fix those words.
TEST_F(StartupValidationTest, EveryCheckHasItsMessage) {
    // A missing parent and a linked parent get different messages: the directory `missing` was
    // never made, while `link` leads to a real directory and is refused for being a link.
    const std::string bram_dir = "BRAM export requires a file in an existing directory";
    // Some values look odd for a reason. Window scale 4294967299 is 2^32 + 3, which would pass as
    // 3 if it were cut to 32 bits before the range check. Audio rate 0xAC44 equals 44100 but is
    // refused, because the rate must be typed as one of two words. Output names n.bin and N.BIN
    // clash although neither exists, so aliasing compares names without regard to case. A WAV
    // named after the payload is reported as existing, since that check comes before the alias
    // check.
    expect_all({
        {"native span not a number", raw({"--native-span", "one"}), "library invalid argument"},
        {"disc origin value", raw({"--disc-origin", "yes"}), "--disc-origin requires on or off"},
        {"title option", raw({"--title-settings", ""}),
         "title-adapter options require a compiled consumer adapter"},
        {"report without digest", raw({"--checkpoint-report-sha", digest}),
         "offline checkpoint report requires the complete source recipe and exact SHA256"},
        {"report with upper-case digest",
         raw(cat({recipe(), {"--checkpoint-report", "a.kovc", "--checkpoint-report-sha",
                             "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}})),
         "offline checkpoint report requires the complete source recipe and exact SHA256"},
        {"report with an output", raw(cat({report(), {"--frame-out", at("f.ppm")}})),
         "offline checkpoint report excludes live restore, outputs, observers and writes"},
        {"backup-RAM diagnostic without output",
         raw(cat({recipe(), {"--checkpoint-bram-export", "a.kovc", "--checkpoint-bram-sha", digest}})),
         "offline checkpoint BRAM export requires a complete source checkpoint recipe and exact SHA256"},
        {"backup-RAM diagnostic with a WAV capture", raw(cat({offline_bram(), {"--audio-out", at("a.wav")}})),
         "offline checkpoint BRAM export excludes live restore, outputs, observers, writes and adapters"},
        {"backup-RAM diagnostic output exists",
         raw(cat({recipe(), {"--checkpoint-bram-export", "a.kovc", "--checkpoint-bram-sha", digest,
                             "--checkpoint-bram-output", at("existing")}})),
         "BRAM export exists; choose a new file"},
        {"backup-RAM diagnostic output in a missing directory",
         raw(cat({recipe(), {"--checkpoint-bram-export", "a.kovc", "--checkpoint-bram-sha", digest,
                             "--checkpoint-bram-output", at("missing/out.bram")}})),
         bram_dir},
        {"backup-RAM diagnostic output through a link",
         raw(cat({recipe(), {"--checkpoint-bram-export", "a.kovc", "--checkpoint-bram-sha", digest,
                             "--checkpoint-bram-output", at("link/out.bram")}})),
         "diagnostic BRAM output parents must be ordinary directories"},
        {"disc origin with span 2", raw({"--disc-origin", "on", "--native-span", "2"}),
         "disc-origin tracking requires scalar native span 1"},
        {"span 257", raw({"--native-span", "257"}), "--native-span requires 1..256"},
        {"span 0", raw({"--native-span", "0"}), "--native-span requires 1..256"},
        {"trace with span 2", raw(cat({trace(), {"--native-span", "2"}})),
         "bus tracing requires explicit scalar native span 1"},
        {"trace events 0", raw(cat({trace(), {"--bus-trace-events", "0"}})),
         "bus tracing requires 1..10000 calls and 1..60000 events"},
        {"trace calls 10001", raw(cat({trace(), {"--bus-trace-calls", "10001"}})),
         "bus tracing requires 1..10000 calls and 1..60000 events"},
        {"trace without revision",
         raw({"--bus-trace", at("t"), "--bus-trace-context", digest, "--bus-trace-source", digest}),
         "bus tracing requires reviewed context/source SHA256 and full Git revision"},
        {"trace revision with an upper-case letter",
         raw({"--bus-trace", at("t"), "--bus-trace-context", digest, "--bus-trace-source", digest,
              "--bus-trace-revision", "0123456789ABCDEF0123456789abcdef01234567"}),
         "bus tracing requires reviewed context/source SHA256 and full Git revision"},
        {"trace option without trace", raw({"--bus-trace-events", "60000"}),
         "bus trace options require --bus-trace"},
        {"span 2", raw({"--native-span", "2"}), "--native-span > 1 requires an opted-in generated module"},
        {"ROM header outside HuCard", raw({"--rom-header", "none"}),
         "ROM header/encoding options require --hucard-reset"},
        {"arcade card on standard", card("standard", {"--arcade-card", "duo"}),
         "--arcade-card duo requires explicit Super System Card reset boot"},
        {"arcade card other word", card("super", {"--arcade-card", "DUO"}),
         "--arcade-card duo requires explicit Super System Card reset boot"},
        {"ROM header word", hucard({"--rom-header", "copier"}), "--rom-header requires none or copier512"},
        {"ROM encoding word", hucard({"--rom-encoding", "reversed"}),
         "--rom-encoding requires linear or bit-reversed"},
        {"HuCard with a disc", hucard({"--disc", at("d.cue")}),
         "Base HuCard reset does not accept CD, firmware or BRAM inputs/profiles"},
        {"HuCard with distance timing", hucard({"--cd-timing", "vesk-distance"}),
         "Base HuCard reset does not accept CD, firmware or BRAM inputs/profiles"},
        {"backup-RAM export exists", raw({"--bram-out", at("existing")}),
         "BRAM export exists; choose a new file"},
        {"backup-RAM export aliases", raw({"--bram-out", at("n.bin"), "--frame-out", at("N.BIN")}),
         "BRAM export aliases another input or output"},
        {"frame image exists", raw({"--frame-out", at("existing")}),
         "snapshot output exists; choose a new output path"},
        {"audio output word", raw({"--audio-output", "ON"}), "--audio-output requires on or off"},
        {"audio profile word", raw({"--audio-profile", "cooked"}), "--audio-profile requires raw or filtered"},
        {"audio rate word", raw({"--audio-rate", "0xAC44"}), "--audio-rate requires 44100 or 48000"},
        {"audio timing word", raw({"--audio-timing", "new"}), "--audio-timing requires vesk or legacy"},
        {"audio setting while off", raw({"--audio-output", "off", "--audio-timing", "legacy"}),
         "--audio-profile, --audio-rate and --audio-timing require enabled audio"},
        {"48000 Hz raw", raw({"--audio-rate", "48000"}), "raw audio requires 44100 Hz"},
        {"frames without WAV", raw({"--audio-output", "off", "--audio-frames", "10"}),
         "--audio-frames requires --audio-out"},
        {"WAV frames 0", raw({"--audio-out", at("a.wav"), "--audio-frames", "0"}),
         "WAV capture requires enabled audio and 1..120 seconds of output frames"},
        {"WAV with audio off", raw({"--audio-out", at("a.wav"), "--audio-output", "off"}),
         "WAV capture requires enabled audio and 1..120 seconds of output frames"},
        {"WAV exists", raw({"--audio-out", at("existing")}), "WAV capture exists; choose a new file"},
        {"WAV names the payload", raw({"--audio-out", at("image.bin")}),
         "WAV capture exists; choose a new file"},
        {"WAV aliases the code capture",
         raw({"--audio-out", at("same"), "--code-capture", at("same")}),
         "WAV capture aliases another input or output"},
        {"unknown-status word", raw({"--cd-unknown-status", "good"}),
         "--cd-unknown-status requires fault, vesk-good or nec-invalid"},
        {"timing word", raw({"--cd-timing", "distance"}), "--cd-timing requires fixed or vesk-distance"},
        {"subchannel word", raw({"--cd-subchannel", "raw"}),
         "--cd-subchannel requires synthesized or captured-q"},
        {"captured Q without disc", raw({"--cd-subchannel", "captured-q"}),
         "--cd-subchannel captured-q requires an explicit disc provider"},
        {"port 65536", raw({"--dev-port", "65536"}), "--dev-port requires 0..65535"},
        {"start paused word", raw({"--dev-port", "1", "--dev-start-paused", "yes"}),
         "--dev-start-paused requires --dev-port and on or off"},
        {"memory write word", raw({"--dev-port", "1", "--dev-memory-write", "1"}),
         "--dev-memory-write requires --dev-port and on or off"},
        {"memory write without port", raw({"--dev-memory-write", "off"}),
         "--dev-memory-write requires --dev-port and on or off"},
        {"reference word", raw({"--dev-reference", "yes"}), "--dev-reference requires on or off"},
        {"reference without paused start", raw({"--dev-port", "1", "--dev-reference", "on"}),
         "--dev-reference on requires continuous paused TCP startup and excludes BRAM export"},
        {"reference with backup-RAM export",
         raw({"--dev-port", "1", "--dev-start-paused", "on", "--dev-reference", "on", "--bram-out",
              at("b.bin")}),
         "--dev-reference on requires continuous paused TCP startup and excludes BRAM export"},
        {"inspection off", raw(cat({recipe(), {"--checkpoint-inspect", "off"}})),
         "checkpoint inspection requires explicit on and paused startup"},
        {"continuation digest without permit",
         raw(cat({recipe(), {"--checkpoint-continuation-sha", digest, "--checkpoint-load", "a.kovc"}})),
         "checkpoint continuation requires a reviewed permit digest and explicit startup checkpoint load"},
        {"context upper case",
         raw({"--dev-port", "0", "--checkpoint-dir", at("checkpoints"), "--checkpoint-context",
              "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}),
         "checkpoints require --dev-port, --checkpoint-dir and a reviewed --checkpoint-context SHA256"},
        {"load without paused start",
         raw({"--dev-port", "0", "--dev-start-paused", "off", "--checkpoint-dir", at("checkpoints"),
              "--checkpoint-context", digest, "--checkpoint-load", "a.kovc"}),
         "checkpoint load requires start-paused and excludes BRAM export"},
        {"server with snapshot video", raw({"--dev-port", "1", "--video-output", "snapshot"}),
         "development server requires continuous video output"},
        {"wall 0", raw({"--wall-seconds", "0"}), "--wall-seconds requires 1..86400"},
        {"wall 86401", raw({"--wall-seconds", "86401"}), "--wall-seconds requires 1..86400"},
        {"video word", raw({"--video-output", "Continuous"}), "--video-output requires snapshot or continuous"},
        {"controller access word", raw({"--vdc-access", "lazy"}),
         "--vdc-access requires queued or immediate"},
        {"snapshot video", raw({"--video-output", "snapshot"}), "desktop requires continuous video output"},
        {"window scale 7", raw({"--window-scale", "7"}), "--window-scale requires 1..6"},
        {"window scale 0", raw({"--window-scale", "0"}), "--window-scale requires 1..6"},
        {"window scale 2^32 + 3", raw({"--window-scale", "4294967299"}), "--window-scale requires 1..6"},
        {"hidden ON", raw({"--hidden", "ON"}), "desktop toggle requires on or off"},
        {"fullscreen word", raw({"--fullscreen", "1"}), "desktop toggle requires on or off"},
        {"display mode 4x3", raw({"--display-mode", "4x3"}),
         "--display-mode requires integer, square, 4:3 or 16:9"},
        {"display filter word", raw({"--display-filter", "bilinear"}),
         "--display-filter requires nearest or linear"},
        {"display shader word", raw({"--display-shader", "crt_mask"}),
         "--display-shader requires off, sharp, crt, smooth, lcd, mono or crt-mask"},
        {"softness 101", raw({"--display-softness", "101"}), "display softness percentage out of range"},
        {"persistence 101", raw({"--display-persistence", "101"}),
         "display persistence percentage out of range"},
        {"brightness 201", raw({"--shader-brightness", "201"}), "shader percentage out of range"},
        {"mask 101", raw({"--shader-mask", "101"}), "shader percentage out of range"},
        {"window capture exists", raw({"--window-capture", at("existing")}),
         "desktop capture output exists; choose a new output path"},
        {"window capture equals frame image",
         raw({"--window-capture", at("shot.ppm"), "--frame-out", at("shot.ppm")}),
         "frame and desktop captures require different output paths"},
        {"start frame without capture", raw({"--code-capture-start-frame", "5"}),
         "--code-capture-start-frame requires --code-capture and continuous video"},
        {"limit without capture", raw({"--capture-limit", "5"}), "--capture-limit requires --code-capture"},
        {"profile without capture", raw({"--capture-profile", "legacy"}),
         "--capture-profile requires --code-capture"},
        {"profile word", raw({"--code-capture", at("c.json"), "--capture-profile", "schema2"}),
         "--capture-profile requires legacy or extended"},
        {"legacy limit 65537", raw({"--code-capture", at("c.json"), "--capture-limit", "65537"}),
         "--capture-limit requires 1..65536 for legacy"},
        {"legacy limit 0", raw({"--code-capture", at("c.json"), "--capture-limit", "0"}),
         "--capture-limit requires 1..65536 for legacy"},
        {"extended limit 1048577",
         raw({"--code-capture", at("c.json"), "--capture-profile", "extended", "--capture-limit",
              "1048577"}),
         "--capture-limit requires 1..1048576 for extended"},
        {"code capture exists", raw({"--code-capture", at("existing")}),
         "code capture exists; choose a new output file"},
        {"code capture aliases a missing input",
         raw({"--code-capture", at("disc.cue"), "--disc", at("disc.cue")}),
         "code capture aliases another input or output"},
        {"bus trace exists", raw(cat({trace("existing")})), "bus trace exists; choose a new output file"},
        {"bus trace aliases the backup-RAM export",
         raw(cat({trace("x.out"), {"--bram-out", at("x.out")}})),
         "BRAM export aliases another input or output"},
        {"bus trace aliases the code capture",
         raw(cat({trace("x.out"), {"--code-capture", at("X.OUT")}})),
         "bus trace aliases another input or output"},
        {"missing input script", raw({"--input-script", at("no-script")}), "cannot open input script"},
        {"library without disc", raw({"--libchdr", at("libchdr.so")}), "--libchdr requires --disc"},
        {"joypad 0x6", raw({"--joypad", "0x6"}), "--joypad requires 2 or 6"},
        {"joypad not a number", raw({"--joypad", "six"}), "library invalid argument"},
        {"joypad region word", raw({"--joypad-region", "europe"}), "--joypad-region requires usa or japan"},
        {"multitap word", raw({"--multitap", "yes"}), "--multitap requires off or on"},
        {"buttons final comma", raw({"--buttons", "1,"}), "--buttons requires one to five 12-bit masks"},
        {"buttons six masks", raw({"--buttons", "1,2,3,4,5,6"}),
         "--buttons requires one to five 12-bit masks"},
        {"step limit 0",
         {"kov-headless", at("image.bin"), "0", "0", "255,248,128,129,130,131,132,0", "0", "1", "native"},
         "load/PC/step limit out of range"},
        {"tier word",
         {"kov-headless", "--system-card-reset", "super", at("card.bin"), "1", "1", "jit"},
         "tier must be native or hybrid"},
        {"missing payload",
         {"kov-headless", at("none.bin"), "0", "0", "255,248,128,129,130,131,132,0", "1", "1", "native"},
         "cannot open input"},
    });
}

// Many rows here break two rules or more, and the expected text shows which check runs first.
// Moving a check in the validator changes what a user sees for such a line, and this table is what
// notices. Rows ending in "ok" mark the edge where a rule stops applying.
TEST_F(StartupValidationTest, EarlierChecksSpeakFirst) {
    // The WAV limit is 120 seconds at the chosen rate: 120 * 48000 = 5760000 frames pass and
    // 5760001 do not, while at 44100 Hz the top is 5292000. A capture limit of 70000 lies above
    // the legacy top of 65536 and below the extended top of 1048576, so the profile decides. In
    // the last row a short list, step limit 0 and tier x are all wrong too, yet the multitap word
    // is reported, since options are checked before positional words.
    expect_all({
        {"disc origin value before title option", raw({"--title-mode", "pristine", "--disc-origin", "x"}),
         "--disc-origin requires on or off"},
        {"title option whatever its value", raw({"--title-mode", "pristine"}),
         "title-adapter options require a compiled consumer adapter"},
        {"disc origin before span range", raw({"--native-span", "0", "--disc-origin", "on"}),
         "disc-origin tracking requires scalar native span 1"},
        {"trace calls read without trace", raw({"--bus-trace-calls", "x"}), "library invalid argument"},
        {"valid trace calls without trace", raw({"--bus-trace-calls", "5"}),
         "bus trace options require --bus-trace"},
        {"trace span before span above one", raw(cat({trace(), {"--native-span", "2"}})),
         "bus tracing requires explicit scalar native span 1"},
        {"HuCard with CD defaults passes",
         hucard({"--cd-timing", "fixed", "--cd-subchannel", "synthesized", "--cd-unknown-status", "fault"}),
         "ok"},
        {"HuCard with firmware", hucard({"--bios", at("card.bin")}),
         "Base HuCard reset does not accept CD, firmware or BRAM inputs/profiles"},
        {"report with memory write off", raw(cat({report(), {"--dev-memory-write", "off"}})), "ok"},
        {"report with memory write on", raw(cat({report(), {"--dev-memory-write", "on"}})),
         "offline checkpoint report excludes live restore, outputs, observers and writes"},
        {"both offline forms", raw(cat({offline_bram(), {"--checkpoint-report", "b.kovc",
                                                         "--checkpoint-report-sha", digest}})),
         "offline checkpoint report excludes live restore, outputs, observers and writes"},
        {"continuation without load or port",
         raw({"--checkpoint-continuation", at("permit"), "--checkpoint-continuation-sha", digest}),
         "checkpoint continuation requires a reviewed permit digest and explicit startup checkpoint load"},
        {"snapshot with server", raw({"--video-output", "snapshot", "--dev-port", "1"}),
         "development server requires continuous video output"},
        {"other video text with server", raw({"--video-output", "vga", "--dev-port", "1"}),
         "development server requires continuous video output"},
        {"start paused without port", raw({"--dev-start-paused", "on"}),
         "--dev-start-paused requires --dev-port and on or off"},
        {"start paused before memory write without port",
         raw({"--dev-start-paused", "on", "--dev-memory-write", "on"}),
         "--dev-start-paused requires --dev-port and on or off"},
        {"legacy limit 70000", raw({"--code-capture", at("c.json"), "--capture-limit", "70000"}),
         "--capture-limit requires 1..65536 for legacy"},
        {"extended limit 70000",
         raw({"--code-capture", at("c.json"), "--capture-limit", "70000", "--capture-profile", "extended"}),
         "ok"},
        {"extended limit 1048576",
         raw({"--code-capture", at("c.json"), "--capture-limit", "1048576", "--capture-profile", "extended"}),
         "ok"},
        {"start frame before capture limit",
         raw({"--code-capture-start-frame", "1", "--capture-limit", "5"}),
         "--code-capture-start-frame requires --code-capture and continuous video"},
        // The WAV capture is checked before the bus trace, so its own
        // message names the clash even though the bus trace lists it too.
        {"WAV aliasing the bus trace", raw(cat({trace("same.out"), {"--audio-out", at("SAME.out")}})),
         "WAV capture aliases another input or output"},
        {"backup-RAM export naming its own input", raw({"--bram-out", at("existing"), "--bram", at("existing")}),
         "BRAM export exists; choose a new file"},
        {"48000 Hz filtered", raw({"--audio-rate", "48000", "--audio-profile", "filtered"}), "ok"},
        {"most frames at 48000 Hz",
         raw({"--audio-rate", "48000", "--audio-profile", "filtered", "--audio-out", at("a.wav"),
              "--audio-frames", "5760000"}),
         "ok"},
        {"one frame too many at 48000 Hz",
         raw({"--audio-rate", "48000", "--audio-profile", "filtered", "--audio-out", at("a.wav"),
              "--audio-frames", "5760001"}),
         "WAV capture requires enabled audio and 1..120 seconds of output frames"},
        {"most frames at 44100 Hz", raw({"--audio-out", at("a.wav"), "--audio-frames", "5292000"}), "ok"},
        {"frames without WAV even with audio off",
         raw({"--audio-output", "off", "--audio-frames", "1"}), "--audio-frames requires --audio-out"},
        {"joypad 6", raw({"--joypad", "6"}), "ok"},
        {"span 1", raw({"--native-span", "1"}), "ok"},
        {"brightness 200", raw({"--shader-brightness", "200"}), "ok"},
        // The top of each numeric range is accepted.
        {"trace at its limits",
         raw(cat({trace(), {"--bus-trace-calls", "10000", "--bus-trace-events", "60000"}})), "ok"},
        {"port 65535", raw({"--dev-port", "65535"}), "ok"},
        {"wall 86400", raw({"--wall-seconds", "86400"}), "ok"},
        {"window scale 6", raw({"--window-scale", "6"}), "ok"},
        {"percentages at their tops",
         raw({"--display-softness", "100", "--display-persistence", "100", "--shader-scanline", "100",
              "--shader-saturation", "200"}),
         "ok"},
        {"arcade card on super", card("super", {"--arcade-card", "duo"}), "ok"},
        {"positional checks come last", {"kov-headless", at("image.bin"), "0", "0", "1,2", "0", "1", "x",
                                         "--multitap", "maybe"},
         "--multitap requires off or on"},
    });
}

// Pins what a line without options yields, group by group. Comparing whole structs means that a
// default changed in any compared field fails here, and the groups written out with values fix the
// numbers themselves.
TEST_F(StartupValidationTest, DefaultsWhenNoOptionIsGiven) {
    const RunSettings s = validate(raw());
    EXPECT_EQ(s.native_span, 1u);
    // The value alone cannot tell a default of 1 from a typed 1, so a separate flag records it;
    // the next test types 0x1 and expects the flag set.
    EXPECT_FALSE(s.native_span_given);
    EXPECT_FALSE(s.disc_origin);
    EXPECT_EQ(s.machine, MachineSettings{});
    EXPECT_EQ(s.machine.libchdr_path, "");
    // Audio is on without any option, and 1323000 frames are 30 seconds at 44100 Hz.
    EXPECT_EQ(s.audio, (AudioSettings{true, false, AudioProfile::raw, AudioRate::hz_44100, AudioTiming::vesk,
                                      std::nullopt, 1323000}));
    EXPECT_EQ(s.development, DevelopmentSettings{});
    EXPECT_EQ(s.checkpoint, CheckpointSettings{});
    EXPECT_EQ(s.outputs, OutputSettings{});
    // Zero can stand for "no limit given" because a typed 0 is refused; the option accepts 1 to
    // 86400.
    EXPECT_EQ(s.wall_seconds, 0u);
    EXPECT_EQ(s.desktop, DesktopChoices{});
    EXPECT_EQ(s.desktop.shader_parameters, (ShaderParameters{24, 22, 26, 8, 100, 100}));
    EXPECT_EQ(s.capture, (CaptureSettings{std::nullopt, 16384, CodeCapture::Profile::legacy, std::nullopt}));
    EXPECT_EQ(s.trace, (TraceSettings{std::nullopt, 256, 60000, "", "", ""}));
    EXPECT_EQ(s.title, TitleSettings{});
    EXPECT_TRUE(s.input_events.empty());
    EXPECT_EQ(s.pads, (PadSettings{PadType::two_button, JoypadRegion::usa, false, {0, 0, 0, 0, 0}}));
    // From here the values come from the positional words of `raw`, not from defaults.
    EXPECT_EQ(s.boot.max_steps, 1000u);
    EXPECT_EQ(s.boot.tier, Tier::native);
    EXPECT_EQ(s.boot.cpu.pc, 0x2000);
    // The payload has been read by the time validation returns: this is the single byte that SetUp
    // wrote.
    EXPECT_EQ(s.boot.payload, std::vector<std::uint8_t>{0xEA});
    // Positional words leave no trace here; with no option typed, there is no text to keep.
    EXPECT_EQ(s.identity_texts, OptionValues{});
}

// The counterpart of the defaults test: one long line that passes with nearly every group changed,
// so each option must arrive in its own field with its value converted.
TEST_F(StartupValidationTest, GivenOptionsBecomeTheDerivedSettings) {
    // The options also have to agree with one another. 48000 Hz needs the filtered profile,
    // captured-q needs a disc, the reference mode needs a paused start with a port and allows no
    // backup-RAM export, and 70000 needs the extended capture profile.
    const RunSettings s = validate(raw({
        "--audio-profile", "filtered", "--audio-rate", "48000", "--audio-timing", "legacy",
        "--audio-out", at("a.wav"), "--cd-unknown-status", "nec-invalid", "--cd-timing",
        "vesk-distance", "--cd-subchannel", "captured-q", "--disc", at("d.cue"), "--dev-port",
        "0x1F90", "--dev-start-paused", "on", "--dev-memory-write", "on", "--dev-reference", "on",
        "--wall-seconds", "60", "--window-scale", "2", "--unthrottled", "on", "--hidden", "on",
        "--fullscreen", "off", "--display-mode", "4:3", "--display-filter", "linear",
        "--display-shader", "crt-mask", "--display-softness", "40", "--display-persistence", "010",
        "--shader-scanline", "1", "--shader-mask", "2", "--shader-grid", "3", "--shader-vignette",
        "4", "--shader-brightness", "200", "--shader-saturation", "0", "--code-capture",
        at("c.jsonl"), "--capture-profile", "extended", "--capture-limit", "70000",
        "--code-capture-start-frame", "18446744073709551615", "--input-script", at("script.txt"),
        "--joypad", "6", "--joypad-region", "japan", "--multitap", "on", "--buttons", "4095,0,7",
        "--native-span", "0x1", "--vdc-access", "immediate", "--frame-out", at("f.ppm"),
        "--window-capture", at("w.ppm"), "--input-profile", at("keys.json"), "--bios", at("bios.pce"),
        "--libchdr", at("libchdr.so")}));
    // The frame count was not typed, so it follows the rate: 30 seconds at 48000 Hz are 1440000
    // frames, where the default rate gives 1323000.
    EXPECT_EQ(s.audio, (AudioSettings{true, false, AudioProfile::filtered, AudioRate::hz_48000, AudioTiming::legacy,
                                      at("a.wav"), 1440000}));
    EXPECT_EQ(s.audio.rate_hz(), 48000u);
    MachineSettings machine;
    machine.bios_path = at("bios.pce");
    machine.disc_path = at("d.cue");
    machine.libchdr_path = at("libchdr.so");
    machine.cd_unknown_status = CdUnknownCommandPolicy::nec_invalid;
    machine.cd_timing = CdTimingProfile::vesk_distance;
    machine.cd_subchannel = CdSubchannelProfile::captured_q;
    // The `given` flags take part in the comparison, so they must be set here as well; a typed
    // option differs from a default even where the values agree.
    machine.cd_subchannel_given = true;
    machine.vdc_access = VdcAccess::immediate;
    machine.vdc_access_given = true;
    EXPECT_EQ(s.machine, machine);
    // The port was typed as 0x1F90, which is 8080: hexadecimal is accepted here, unlike for the
    // audio rate.
    EXPECT_EQ(s.development, (DevelopmentSettings{8080, true, true, true, false}));
    EXPECT_EQ(s.outputs, (OutputSettings{at("f.ppm"), at("w.ppm"), std::nullopt}));
    EXPECT_EQ(s.wall_seconds, 60u);
    EXPECT_TRUE(s.native_span_given);
    EXPECT_EQ(s.native_span, 1u);
    // Starts from the defaults and changes what the line changed. Fullscreen was typed as off and
    // is not set here, so the comparison also confirms that off is its default.
    DesktopChoices desktop;
    desktop.window_scale = 2;
    desktop.unthrottled = true;
    desktop.hidden = true;
    desktop.display_mode = DisplayMode::aspect_4_3;
    desktop.display_filter = DisplayFilter::linear;
    desktop.shader = DisplayShader::crt_mask;
    // Persistence was typed as 010 and arrives as 8, because a leading zero makes the number
    // octal. Softness 40 has no such prefix and stays decimal.
    desktop.effects = {40, 8};
    desktop.shader_parameters = {1, 2, 3, 4, 200, 0};
    desktop.input_profile = at("keys.json");
    EXPECT_EQ(s.desktop, desktop);
    // The start frame is 2^64 - 1, the largest 64-bit value, and must arrive unchanged.
    EXPECT_EQ(s.capture, (CaptureSettings{at("c.jsonl"), 70000, CodeCapture::Profile::extended,
                                          18446744073709551615ull}));
    EXPECT_EQ(s.input_events, (std::vector<InputEvent>{{10, {1, 2, 3, 4, 5}}}));
    // Three masks were typed; the remaining two pads get 0. The first, 4095, is 0xFFF, the largest
    // 12-bit mask.
    EXPECT_EQ(s.pads, (PadSettings{PadType::six_button, JoypadRegion::japan, true, {4095, 0, 7, 0, 0}}));

    // Only the options of the host identity keep their texts, exactly as typed.
    EXPECT_EQ(s.identity_texts.value(option("--native-span")), "0x1");
    // The text keeps its three masks, without the two zeros added to the parsed pads.
    EXPECT_EQ(s.identity_texts.value(option("--buttons")), "4095,0,7");
    EXPECT_EQ(s.identity_texts.value(option("--audio-rate")), "48000");
    // This option was not on the line at all, so there is nothing to keep.
    EXPECT_FALSE(s.identity_texts.given(option("--rom-header")));
    // The audio file and, below, the port were typed, yet their texts are dropped: neither belongs
    // to the host identity.
    EXPECT_FALSE(s.identity_texts.given(option("--audio-out")));
    EXPECT_FALSE(s.identity_texts.given(option("--dev-port")));
}

// Covers the two reset forms, which the tests above validate mainly for their messages. It checks
// that profile, tier and media options land in the right settings.
TEST_F(StartupValidationTest, BootFormsGiveTheirMediaAndWords) {
    // Both ROM words differ from the plain `none` and `linear`, so a value that was ignored could
    // not pass for one that was read.
    const RunSettings hu = validate(hucard({"--rom-header", "copier512", "--rom-encoding", "bit-reversed"}));
    EXPECT_EQ(hu.boot.form, BootForm::hucard_reset);
    EXPECT_EQ(hu.boot.hucard_profile, HuCardProfile::base);
    EXPECT_EQ(hu.machine.rom_header, HuCardHeader::copier512);
    EXPECT_EQ(hu.machine.rom_encoding, HuCardEncoding::bit_reversed);
    EXPECT_EQ(hu.boot.tier, Tier::native);

    // The arcade card needs the super profile, so the two are tested together. None of the three
    // files named on this line exists.
    const RunSettings sc = validate(card("super", {"--arcade-card", "duo", "--bram", at("b.bram"),
                                                   "--toc", at("t.toc")}));
    EXPECT_EQ(sc.boot.system_card_profile, SystemCardProfile::super);
    // Hybrid comes from the last positional word of `card`; the HuCard line above carries native,
    // so the tier is read in both reset forms.
    EXPECT_EQ(sc.boot.tier, Tier::hybrid);
    EXPECT_EQ(sc.machine.arcade_card, ArcadeCardModel::duo);
    EXPECT_EQ(sc.machine.bios_path, at("card.bin"));  // the positional image is the --bios value
    EXPECT_EQ(sc.machine.bram_path, at("b.bram"));
    EXPECT_EQ(sc.machine.toc_path, at("t.toc"));
}

// These groups are accepted only as complete sets, so the test starts from the complete builders
// and checks that no member is lost on the way to the settings.
TEST_F(StartupValidationTest, DevelopmentCheckpointAndTraceGroupsArriveWhole) {
    const RunSettings offline = validate(raw(offline_bram()));
    EXPECT_TRUE(offline.development.start_paused);
    // Port 0 counts as a port that was given: the recipe requires one and passes with this value.
    EXPECT_EQ(offline.development.port, 0);
    EXPECT_EQ(offline.checkpoint.directory, at("checkpoints"));
    EXPECT_EQ(offline.checkpoint.context, digest);
    EXPECT_EQ(offline.checkpoint.bram_export,
              (CheckpointSettings::OfflineBramExport{"a.kovc", digest, at("offline.bram")}));
    // The two offline forms exclude each other, so a line with an export must leave the report
    // empty.
    EXPECT_FALSE(offline.checkpoint.report);

    const RunSettings offline_report = validate(raw(report()));
    EXPECT_EQ(offline_report.checkpoint.report, (CheckpointSettings::OfflineReport{"a.kovc", digest}));

    // A live restore instead of an offline form. Inspection needs the paused start from the
    // recipe, and the continuation needs both its digest and a checkpoint to load, so all of them
    // appear together.
    const RunSettings inspect =
        validate(raw(cat({recipe(), {"--checkpoint-inspect", "on", "--checkpoint-load", "a.kovc",
                                     "--checkpoint-continuation", at("permit"), "--checkpoint-continuation-sha",
                                     digest}})));
    EXPECT_TRUE(inspect.development.checkpoint_inspect);
    EXPECT_EQ(inspect.checkpoint.load, "a.kovc");
    // The permit is kept as a path beside its digest; no such file exists in the scratch
    // directory, so validation has not opened it.
    EXPECT_EQ(inspect.checkpoint.continuation, (CheckpointSettings::Continuation{at("permit"), digest}));

    // Tracing and disc-origin tracking both demand a native span of 1, so they can share a line
    // that leaves the span at its default.
    const RunSettings traced =
        validate(raw(cat({trace(), {"--bus-trace-calls", "10", "--bus-trace-events", "0x20", "--disc-origin", "on"}})));
    // The event count was typed as 0x20 and arrives as 32; the call count 10 is decimal.
    EXPECT_EQ(traced.trace, (TraceSettings{at("trace.jsonl"), 10, 32, digest, digest, revision}));
    EXPECT_TRUE(traced.disc_origin);
}

// Validation reports through an exception, so the runtime comes back by reference and can be
// filled even when a later check throws. The test also makes sure that checking an output path
// does not create the file.
TEST_F(StartupValidationTest, RuntimeOutlivesALaterFailureAndNothingIsCreated) {
    // Counts the entries directly inside the scratch directory. The five outputs named below would
    // all land there, so any file created early would change the count.
    const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    std::optional<TitleAdapterRuntime> runtime;
    const auto failing = parse_command_line(
        raw({"--frame-out", at("f.ppm"), "--audio-out", at("a.wav"), "--bram-out", at("b.bin"),
             "--code-capture", at("c.json"), "--window-capture", at("w.ppm"), "--joypad", "3"}));
    ASSERT_TRUE(failing);
    // Joypad 3 is the one bad value on the line; the five output names are new and distinct, so
    // their checks pass.
    EXPECT_THROW(validate_startup(*failing, runtime), Fault);
    // The runtime was set before the joypad check threw, and the exception does not undo it. It is
    // tested with ASSERT because the next line reads through it.
    ASSERT_TRUE(runtime.has_value());
    EXPECT_FALSE(runtime->compiled());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before);

    std::optional<TitleAdapterRuntime> untouched;
    const auto titled = parse_command_line(raw({"--title-audit", at("audit")}));
    ASSERT_TRUE(titled);
    // Here the title option itself is refused, and that check comes before the runtime is made, so
    // the caller's optional stays empty.
    EXPECT_THROW(validate_startup(*titled, untouched), Fault);
    EXPECT_FALSE(untouched.has_value());
}

}  // namespace
}  // namespace kov
