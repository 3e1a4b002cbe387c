// The front end's side of developer checkpoints: the identity recipe taken
// from the command line (options as typed), the input-cursor check, and the
// load's refusals in their order before anything is read or changed.
#include "frontend/developer_checkpoints.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "frontend/command_line.hpp"
#include "frontend/host_identity_recipe.hpp"
#include "frontend/startup_validation.hpp"
#include "tests/frontend/support/fake_hosts.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using test::fault_text;
using test::no_fault;

// 64 characters, the length of a SHA-256 in hex, for --checkpoint-context. In the tests of
// DeveloperCheckpointCalls the fixture's own member of the same name hides this constant.
const std::string context = std::string(64, 'c');

// Takes a whole command line through parsing, start-up validation and the recipe to the identity.
// Only the options vary and the scratch directory is the same throughout a test, so a different
// identity can come only from the options. Identities from different tests are not comparable.
class IdentityFromCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_ / "checkpoints");
        // A one-byte image holding a NOP; it gives the command line a real file to name.
        std::ofstream(dir_ / "image.bin", std::ios::binary) << '\xEA';
    }

    // The parse result is dereferenced unchecked, so the options must be ones the parser accepts.
    // The build record and the last recipe argument are left empty, which keeps the build out of
    // the comparison.
    std::string identity(const Args& options) {
        Args args = {"kov-headless", (dir_ / "image.bin").string(), "0x100000", "0xE000",
                     "255,248,128,129,130,131,132,0", "10", "5000", "hybrid", "--dev-port", "0",
                     "--dev-start-paused", "on", "--checkpoint-dir", (dir_ / "checkpoints").string(),
                     "--checkpoint-context", context};
        args.insert(args.end(), options.begin(), options.end());
        std::optional<TitleAdapterRuntime> runtime;
        const RunSettings settings = validate_startup(*parse_command_line(args), runtime);
        return compute_host_identity(host_identity_recipe(settings, BuildRecord{}, {}));
    }

    test::ScratchDir dir_;
};

TEST_F(IdentityFromCommandLine, OptionsEnterAsTyped) {
    // The second call with no options shows that the recipe is repeatable; without that, the
    // inequalities below would prove nothing.
    const std::string plain = identity({});
    EXPECT_EQ(identity({}), plain);
    EXPECT_NE(identity({"--joypad", "2"}), plain);
    // A typed 0 counts, because the option itself was given.
    EXPECT_NE(identity({"--buttons", "0"}), plain);
    EXPECT_NE(identity({"--audio-output", "on"}), plain);
    // Only "on" enters the identity; "off" below gives the same identity as leaving the option
    // out.
    EXPECT_NE(identity({"--dev-reference", "on"}), plain);
    // Options that do not shape the machine stay out.
    EXPECT_EQ(identity({"--dev-reference", "off"}), plain);
    EXPECT_EQ(identity({"--checkpoint-inspect", "on"}), plain);
    EXPECT_EQ(identity({"--window-scale", "2", "--dev-memory-write", "on"}), plain);
}

// The cursor is the number of script events already applied. At 0 the scripted masks must equal
// the --buttons masks, at n those of event n. With the port enabled, the pressed masks must also
// equal scripted joined with remote: in "after event 2", pad 0 is 2 with 0 and pad 1 is 0 with 8,
// giving 2 and 8.
TEST(InputCursor, RestoredCursorMustAgreeWithTheScript) {
    // Each event is a guest tick and five pad masks, so the second is due at tick 200.
    const std::vector<InputEvent> events = {{100, {1, 0, 0, 0, 0}}, {200, {2, 0, 0, 0, 0x10}}};
    const std::array<std::uint16_t, 5> buttons = {0x40, 0, 0, 0, 0};
    constexpr const char* disagrees = "checkpoint controller state disagrees with bound host input cursor";
    const struct {
        const char* what;
        std::uint64_t cursor;
        std::array<std::uint16_t, 5> scripted;
        std::array<std::uint16_t, 5> remote;
        bool enabled;
        std::array<std::uint16_t, 5> pressed;
        // Guest time may not lie before the last applied event: cursor 2 passes at 200 and is
        // refused at 199.
        std::uint64_t ticks;
        const char* message;
    } rows[] = {
        {"before the first event", 0, {0x40, 0, 0, 0, 0}, {}, true, {0x40, 0, 0, 0, 0}, 0, no_fault},
        {"--buttons differ", 0, {0, 0, 0, 0, 0}, {}, true, {0, 0, 0, 0, 0}, 0, disagrees},
        {"after event 2", 2, {2, 0, 0, 0, 0x10}, {0, 8, 0, 0, 0}, true, {2, 8, 0, 0, 0x10}, 200, no_fault},
        {"pressed lacks the remote mask", 2, {2, 0, 0, 0, 0x10}, {0, 8, 0, 0, 0}, true, {2, 0, 0, 0, 0x10}, 200,
         disagrees},
        {"port disabled: pressed ignored", 2, {2, 0, 0, 0, 0x10}, {0, 8, 0, 0, 0}, false, {}, 200, no_fault},
        {"port disabled: scripted still compared", 1, {2, 0, 0, 0, 0}, {}, false, {}, 200, disagrees},
        {"cursor past the script", 3, {}, {}, false, {}, 1000, "checkpoint input cursor exceeds bound recipe"},
        {"applied before its tick", 2, {2, 0, 0, 0, 0x10}, {}, false, {}, 199,
         "checkpoint applied input cursor precedes its guest time"},
    };
    // Only the tick count and the three host fields are set; the rest of the processor and host
    // state keeps its defaults.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Cpu cpu;
        cpu.ticks = row.ticks;
        CheckpointHostState host;
        host.input_applied = row.cursor;
        host.scripted = row.scripted;
        host.remote = row.remote;
        EXPECT_EQ(fault_text([&] { check_input_cursor(cpu, host, row.enabled, row.pressed, events, buttons); }),
                  row.message);
    }
}

// A live run before its first instruction, and the two callbacks asked for
// a name that is not there.
class DeveloperCheckpointCalls : public ::testing::Test {
protected:
    // The context is filled after `checkpoints` was constructed with it. That works because the
    // object reads it by reference, which is also how later edits to the identity take effect.
    void SetUp() override {
        context.directory = dir.path();
        context.identity = compute_host_identity(context.recipe);
    }
    // No such file exists, so "cannot open checkpoint" means that every earlier refusal was
    // passed. The saves in these tests are all expected to be refused, so none creates it.
    std::string load() { return fault_text([&] { checkpoints.load("absent.kovc"); }); }
    std::string save() { return fault_text([&] { checkpoints.save("absent.kovc"); }); }

    test::ScratchDir dir;
    Bus bus;
    Cpu cpu;
    RunSettings settings;
    RunState run{settings};
    test::FakeHosts hosts{cpu};
    CheckpointContext context;
    // Declared last because members are constructed in declaration order and this one is given all
    // the others.
    DeveloperCheckpoints checkpoints{bus, cpu, settings, run, hosts, context};
};

// Conditions pile up and are not cleared between stages, so each new message proves that its check
// comes before the earlier ones. Read backwards, a load checks the trace, the reference window,
// freshness, the identity, local input and then the file.
TEST_F(DeveloperCheckpointCalls, LoadRefusalsComeInOrderBeforeAnyFileIsRead) {
    // A fresh window reaches the file.
    EXPECT_EQ(load(), "cannot open checkpoint");
    hosts.local_input = true;
    EXPECT_EQ(load(), "release local desktop input before checkpoint I/O; use TCP/script inputs");
    EXPECT_EQ(save(), "release local desktop input before checkpoint I/O; use TCP/script inputs");
    // Local input is still held here, so the identity is checked before it, for saves as well as
    // loads.
    context.identity = std::string(64, '0');
    EXPECT_EQ(load(), "checkpoint source files changed since startup");
    EXPECT_EQ(save(), "checkpoint source files changed since startup");

    constexpr const char* not_fresh =
        "checkpoint load requires a fresh execution window without retirements, capture or BRAM export";
    // Each change alone must make the window unfresh. Identity and local input are still wrong, so
    // freshness is checked before both.
    const std::function<void()> unfresh[] = {
        [&] { cpu.interpreter_steps = 1; },
        [&] { cpu.native_steps = 1; },
        [&] { run.capture_started = true; },
        [&] { run.checkpoint_origin = RunState::ResumedCheckpoint{}; },
        [&] { settings.outputs.bram_out = "out.bram"; },
    };
    // State is copied and put back around each change; otherwise the first one would cause the
    // refusal for all that follow. Assigning back keeps the same objects, which `checkpoints`
    // still refers to.
    for (const auto& change : unfresh) {
        Cpu before = cpu;
        RunState run_before = run;
        RunSettings settings_before = settings;
        change();
        EXPECT_EQ(load(), not_fresh);
        cpu = before;
        run = run_before;
        settings = settings_before;
    }
    // The window is made unfresh again, so the next message shows that the reference check
    // precedes freshness.
    cpu.interpreter_steps = 1;
    run.reference_selected = true;
    EXPECT_EQ(load(), "checkpoint load cannot change a selected reference window");
    run.trace_attached = true;
    EXPECT_EQ(load(), "checkpoint load cannot change an attached bus trace window");
    // Still zero after all the refusals: none of them reached the presentation or reset the host's
    // input.
    EXPECT_EQ(run.presentation_epoch, 0u);
    EXPECT_EQ(hosts.input_resets, 0u);
}

// The identity is taken again before each save and load with the libraries
// beside the program listed afresh: one that appears during the run makes
// the file saved then one that no run could load, so the save is refused.
TEST_F(DeveloperCheckpointCalls, ALibraryAddedDuringTheRunRefusesTheNextSaveAndLoad) {
    // Kept apart from the checkpoint directory, so the library added later lies beside the program
    // only.
    const test::ScratchDir program;
    std::ofstream(program / "kov-headless", std::ios::binary) << "program bytes";
    context.recipe.modules = host_modules(program / "kov-headless");
    context.identity = compute_host_identity(context.recipe);

    // With the libraries unchanged the identity agrees and the load gets as far as the file.
    EXPECT_EQ(load(), "cannot open checkpoint");
    std::ofstream(program / "libadded.so", std::ios::binary) << "added";
    EXPECT_EQ(save(), "checkpoint source files changed since startup");
    EXPECT_EQ(load(), "checkpoint source files changed since startup");
    EXPECT_FALSE(fs::exists(dir.path() / "absent.kovc"));
}

}  // namespace
}  // namespace kov
