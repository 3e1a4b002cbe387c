// Developer checkpoints with a title adapter compiled in (this test program
// links the test adapter as the build's adapter): the binding enters the host
// identity, a save writes the title section with the adapter's state, and a
// load accepts only a file bound to this adapter, mode and settings whose
// state fits the restored processor, writes the audit file's checkpoint line
// before anything changes and then installs the state. Expected bytes and
// digests are written out by hand or computed with a short script.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "checkpoint/archive.hpp"
#include "frontend/command_line.hpp"
#include "frontend/compiled_title_adapter.hpp"
#include "frontend/developer_checkpoints.hpp"
#include "frontend/host_identity_recipe.hpp"
#include "frontend/machine_build.hpp"
#include "frontend/startup_validation.hpp"
#include "tests/diagnostics/support/test_title_adapter.hpp"
#include "tests/frontend/support/fake_hosts.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using test::fault_text;

// Saves a checkpoint from one small run and loads it into a second, freshly built one, so that
// what the target holds afterwards can be traced to the file. CheckpointRun builds the machine,
// run state and fake hosts for both sides, and the fixture's save() writes into the scratch
// directory that the target reads. The expected title section is put together byte by byte and
// compared at its fixed place in the file. Refused loads are checked for leaving the runtime, the
// run and the audit file as they were. The last test compares host identities instead of loading
// files.
const std::string manifest = test::test_adapter_manifest;
// sha256("kov-title-adapter-binding-1\0test-adapter\0" manifest "\0enhanced\0a=-3,b=7")
const std::string enhanced_binding = "fe7d76244e882087886427a05be82228de6986a54ea9812cd71ecfead664b83c";
// sha256("kov-title-adapter-binding-1\0test-adapter\0" manifest "\0pristine\0a=0,b=5")
const std::string pristine_binding = "be0d5cce62a7ed73703f475d074114ec9204dcf1e2d0750da1e95893411e105c";
// sha256 of the state 07 followed by fifteen zero bytes
const std::string state_7_sha256 = "76108f84396dc2d72ce275fdb0e0ef37b229b2898bf5a31d576fea11a766a42b";

// A file that cannot be opened reads as empty, without an error.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the lowest byte first whatever the host's byte order: 64 becomes 40 00 00 00.
void put_u32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void put_u64(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The runtime's checkpoint blob, laid out by hand.
Bytes title_blob(std::uint64_t matched, std::uint64_t transactions, std::uint64_t consumed, unsigned char first) {
    // With 16 state bytes the blob is 72 bytes long: 8 of magic, two 4-byte fields, five 8-byte
    // counters and the state.
    Bytes blob = {'K', 'O', 'V', 'T', 'I', 'T', 'L', 'E'};
    put_u32(blob, 1);
    put_u32(blob, test::test_adapter_state_bytes);
    // The order is that of TitleAdapterStats; the third and fourth counters stay zero because no
    // test here changes RAM or registers through the adapter.
    for (const std::uint64_t counter : {matched, transactions, std::uint64_t{0}, std::uint64_t{0}, consumed}) {
        put_u64(blob, counter);
    }
    blob.push_back(first);
    // The first state byte is already in place, so one fewer is added.
    blob.resize(blob.size() + test::test_adapter_state_bytes - 1, 0);
    return blob;
}

// One run of the raw payload LDA #$42 / STA $2010 / BRA * at $E000, built the
// way the front end builds it, with checkpoints in `directory`.
struct CheckpointRun {
    RunSettings settings;
    Bus bus;
    Cpu cpu;
    BuildRecord build;
    RunState run;
    // Binds to the cpu member above, which must stay declared before it. The constructor later
    // assigns to that same object, so the reference keeps seeing the current processor.
    test::FakeHosts hosts{cpu};
    CheckpointContext context;

    explicit CheckpointRun(const fs::path& directory) {
        settings.boot.form = BootForm::raw_payload;
        settings.boot.physical_load = 0x100000;
        settings.boot.payload = {0xA9, 0x42, 0x8D, 0x10, 0x20, 0x80, 0xFE};
        settings.boot.cpu.pc = 0xE000;
        settings.boot.cpu.mpr = test::mpr_bank80;
        settings.boot.max_ticks = 1000000;
        settings.audio.enabled = false;
        cpu = settings.boot.cpu;
        build = build_machine(settings, bus, cpu);
        // The member was default-constructed before the settings were filled in, so it is made
        // again from the finished settings.
        run = RunState(settings);
        context.directory = directory;
        // The recipe is left at its default, so source and target get the same identity and a load
        // gets as far as the title checks.
        context.identity = compute_host_identity(context.recipe);
    }
    // The run's title_runtime and title_audit are plain pointers to objects of the caller; set
    // them before calling save or load.
    DeveloperCheckpoints checkpoints() { return {bus, cpu, settings, run, hosts, context}; }
};

class TitleAdapterCheckpoints : public ::testing::Test {
protected:
    // Saves from a run whose adapter is `runtime`, after `instructions`
    // instructions run between the runtime's hooks.
    void save(TitleAdapterRuntime& runtime, const std::string& name, int instructions = 0) {
        CheckpointRun source(dir_.path());
        for (int i = 0; i < instructions; ++i) test::run_instruction(runtime, source.bus, source.cpu);
        source.run.title_runtime = &runtime;
        source.checkpoints().save(name);
        // The source run ends with this function, so its tick count is copied out for the expected
        // audit line.
        saved_ticks_ = source.cpu.ticks;
    }

    test::ScratchDir dir_;
    std::uint64_t saved_ticks_ = 0;
};

TEST_F(TitleAdapterCheckpoints, SaveWritesTheTitleSectionAndLoadRestoresItAfterTheAuditLine) {
    // The handler marks its state on the LDA at $E000, so the first
    // instruction commits a transaction that changes only the state.
    const TitleAdapterSpec marking = test::test_title_adapter([](TitleAdapterContext& c) { c.state()[0] = 7; });
    TitleAdapterRuntime source_title(&marking, "enhanced", "a=-3,b=7");
    save(source_title, "adapter.kovc", 1);

    const Bytes file = read_file(dir_ / "adapter.kovc");
    // The terms are the header, the host section, then magic, version, binding length, binding,
    // blob length and blob: 376 bytes. The check keeps the fixed offsets below inside the file.
    ASSERT_GT(file.size(), 160u + 60u + 8 + 4 + 4 + 64 + 4 + 72);
    std::uint32_t schema = 0;
    std::memcpy(&schema, &file[8], 4);
    EXPECT_EQ(schema, 2u);
    // After the 160-byte header and the 60-byte host section.
    Bytes title_section = {'K', 'O', 'V', 'T', 'I', 'T', 'L', 'E'};
    put_u32(title_section, 1);
    put_u32(title_section, 64);
    // The binding is stored as its 64 hexadecimal characters, not as 32 raw bytes, hence the
    // length of 64 before it.
    title_section.insert(title_section.end(), enhanced_binding.begin(), enhanced_binding.end());
    const Bytes blob = title_blob(1, 1, 1, 7);
    put_u32(title_section, static_cast<std::uint32_t>(blob.size()));
    title_section.insert(title_section.end(), blob.begin(), blob.end());
    // The section is 8 + 4 + 4 + 64 + 4 + 72 = 156 bytes, so this compares bytes 220 to 375.
    EXPECT_EQ(Bytes(file.begin() + 220, file.begin() + 220 + static_cast<long>(title_section.size())), title_section);

    CheckpointRun target(dir_.path());
    // The source ran a spec with a handler of its own. The file still fits the compiled adapter
    // because the binding covers id, manifest, mode and settings, not the handler.
    TitleAdapterRuntime title(compiled_title_adapter(), "enhanced", "a=-3,b=7");
    TitleAuditFile audit(dir_ / "audit.jsonl");
    target.run.title_runtime = &title;
    target.run.title_audit = &audit;
    target.checkpoints().load("adapter.kovc");

    // The target has executed nothing itself; this one step comes from the file.
    EXPECT_EQ(target.cpu.interpreter_steps, 1u);
    EXPECT_EQ(title.stats(), (TitleAdapterStats{1, 1, 0, 0, 1}));
    EXPECT_EQ(title.checkpoint_state(), blob);
    // The restored counters show a transaction, but none took place in this runtime, so it has no
    // audit text.
    EXPECT_EQ(title.last_audit_json(), "");
    const std::string status =
        R"({"schema":1,"compiled":true,"mode":"enhanced","id":"test-adapter","manifest_sha256":")" + manifest +
        R"(","binding_sha256":")" + enhanced_binding + R"(","settings":"a=-3,b=7","state_bytes":16,)"
        R"("state_sha256":")" + state_7_sha256 +
        R"(","matched_events":1,"transactions":1,"ram_bytes_changed":0,"register_writes":0})";
    // The audit object is still open here, so the line must have reached the file by the time load
    // returns.
    const Bytes audit_text = read_file(dir_ / "audit.jsonl");
    EXPECT_EQ(std::string(audit_text.begin(), audit_text.end()),
              R"({"checkpoint_origin":{"sha256":")" + checkpoint_hash(file) + R"(","ticks":)" +
                  std::to_string(saved_ticks_) +
                  R"(,"frame":0,"native_steps":0,"interpreter_steps":1},"validated_before_commit":true,"adapter":)" +
                  status + "}\n");
}

// Pristine mode keeps no state, so the blob length is zero and the section ends there, after 84
// bytes.
TEST_F(TitleAdapterCheckpoints, APristineAdapterBindsAnEmptyState) {
    TitleAdapterRuntime source_title(compiled_title_adapter(), "pristine", "");
    save(source_title, "pristine.kovc");
    const Bytes file = read_file(dir_ / "pristine.kovc");
    Bytes title_section = {'K', 'O', 'V', 'T', 'I', 'T', 'L', 'E'};
    put_u32(title_section, 1);
    put_u32(title_section, 64);
    title_section.insert(title_section.end(), pristine_binding.begin(), pristine_binding.end());
    put_u32(title_section, 0);
    ASSERT_GT(file.size(), 220 + title_section.size());
    EXPECT_EQ(Bytes(file.begin() + 220, file.begin() + 220 + static_cast<long>(title_section.size())), title_section);

    CheckpointRun target(dir_.path());
    // The source was given no settings and this one spells out a default. Both resolve to a=0,b=5
    // and so to the same binding.
    TitleAdapterRuntime title(compiled_title_adapter(), "pristine", "a=0");
    target.run.title_runtime = &title;
    EXPECT_EQ(fault_text([&] { target.checkpoints().load("pristine.kovc"); }), test::no_fault);
    EXPECT_TRUE(target.run.checkpoint_origin.has_value());
}

TEST_F(TitleAdapterCheckpoints, LoadRefusesAnotherBindingOrStateThatDoesNotFitAndChangesNothing) {
    TitleAdapterRuntime enhanced(compiled_title_adapter(), "enhanced", "a=-3,b=7");
    save(enhanced, "enhanced.kovc");
    // A null spec stands for a build without an adapter.
    TitleAdapterRuntime inert(nullptr, "pristine", "");
    save(inert, "plain.kovc");
    // States that a runtime can hold only through a restore: retirements
    // consumed beyond the processor's, and more transactions than events.
    TitleAdapterRuntime ahead = enhanced;
    // Five retirements are consumed, but the source saved below has run no instruction. Working on
    // a copy leaves the first runtime untouched.
    ahead.commit_restore(title_blob(1, 0, 5, 0));
    save(ahead, "ahead.kovc");
    TitleAdapterRuntime inconsistent = enhanced;
    // Two transactions from one event. The consumed count of 1 is also ahead of the idle
    // processor, yet the expected message is the one about consistency.
    inconsistent.commit_restore(title_blob(1, 2, 1, 0));
    save(inconsistent, "inconsistent.kovc");

    struct Case {
        std::string file;
        const TitleAdapterSpec* spec;
        std::string mode;
        std::string settings;
        std::string message;
    };
    const TitleAdapterSpec* adapter = compiled_title_adapter();
    // The first two rows have an adapter on one side only. The next two have it on both sides with
    // different bindings, where even a change of mode is reported as a settings/state mismatch.
    // The last two match in binding and so reach the checks on the counters.
    const Case cases[] = {
        {"enhanced.kovc", nullptr, "pristine", "", "checkpoint title-adapter mode mismatch"},
        {"plain.kovc", adapter, "enhanced", "a=-3,b=7", "checkpoint title-adapter mode mismatch"},
        {"enhanced.kovc", adapter, "pristine", "", "checkpoint title-adapter settings/state mismatch"},
        {"enhanced.kovc", adapter, "enhanced", "a=-3,b=8", "checkpoint title-adapter settings/state mismatch"},
        {"ahead.kovc", adapter, "enhanced", "a=-3,b=7", "title adapter checkpoint counters exceed guest retirements"},
        {"inconsistent.kovc", adapter, "enhanced", "a=-3,b=7", "inconsistent title adapter checkpoint counters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.mode + " " + c.settings);
        CheckpointRun target(dir_.path());
        TitleAdapterRuntime title(c.spec, c.mode, c.settings);
        // The copy is taken before the load, as the baseline for the comparisons below.
        const TitleAdapterRuntime before = title;
        const fs::path audit_path = dir_ / "audit.jsonl";
        // Removes the file of the previous case, so that each case is judged by its own audit
        // output.
        fs::remove(audit_path);
        TitleAuditFile audit(audit_path);
        target.run.title_runtime = &title;
        target.run.title_audit = &audit;
        EXPECT_EQ(fault_text([&] { target.checkpoints().load(c.file); }), c.message);
        EXPECT_EQ(title.stats(), before.stats());
        EXPECT_EQ(title.checkpoint_state(), before.checkpoint_state());
        EXPECT_EQ(target.run.presentation_epoch, 0u);
        EXPECT_FALSE(target.run.checkpoint_origin.has_value());
        EXPECT_EQ(read_file(audit_path), Bytes{});
    }
}

TEST(TitleAdapterIdentity, TheBindingOfModeAndSettingsEntersTheHostIdentity) {
    test::ScratchDir dir;
    fs::create_directory(dir / "checkpoints");
    std::ofstream(dir / "image.bin", std::ios::binary) << '\xEA';
    // Takes the options through parsing and validation as a start-up would. The runtime is local
    // to each call and dropped; the binding needed below travels in the returned settings.
    const auto validated = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"kov-headless", (dir / "image.bin").string(), "0x100000", "0xE000",
                                         "255,248,128,129,130,131,132,0", "10", "5000", "hybrid", "--dev-port", "0",
                                         "--dev-start-paused", "on", "--checkpoint-dir",
                                         (dir / "checkpoints").string(), "--checkpoint-context",
                                         std::string(64, 'c')};
        args.insert(args.end(), options.begin(), options.end());
        std::optional<TitleAdapterRuntime> runtime;
        return validate_startup(*parse_command_line(args), runtime);
    };
    // The build record and module list are the same empty values each time, so a difference in
    // identity can come only from the settings.
    const auto identity = [](const RunSettings& s) {
        return compute_host_identity(host_identity_recipe(s, BuildRecord{}, {}));
    };
    const RunSettings pristine = validated({});
    const RunSettings enhanced = validated({"--title-mode", "enhanced", "--title-settings", "b=7,a=-3"});
    EXPECT_EQ(host_identity_recipe(pristine, BuildRecord{}, {}).adapter_binding, pristine_binding);
    EXPECT_EQ(host_identity_recipe(enhanced, BuildRecord{}, {}).adapter_binding, enhanced_binding);
    // The same assignments in the other order bind the same.
    EXPECT_EQ(identity(validated({"--title-mode", "enhanced", "--title-settings", "a=-3,b=7"})), identity(enhanced));
    EXPECT_NE(identity(enhanced), identity(pristine));
    RunSettings unbound = pristine;
    // Without a binding the identity differs even from the pristine one, so a build with an idle
    // adapter is told apart from a build with none.
    unbound.title.binding.reset();
    EXPECT_NE(identity(unbound), identity(pristine));
}

}  // namespace
}  // namespace kov
