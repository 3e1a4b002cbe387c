// The front end with a title adapter compiled in: this test program links the
// test adapter as the build's compiled adapter and runs the whole program in
// process. The title options then choose the mode, the settings and a new
// audit file; the report and the status document carry the adapter's status;
// a checkpoint loaded at start-up restores the adapter's state and is
// audited; the audit file ends with the run; the continuation and the
// offline backup-RAM form are refused. The digests are worked out with a short
// script: SHA-256 over the binding text and over the state bytes.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "frontend/program.hpp"
#include "frontend/run_report.hpp"
#include "frontend/startup_validation.hpp"
#include "frontend/status_document.hpp"
#include "tests/diagnostics/support/test_title_adapter.hpp"
#include "tests/frontend/support/fake_hosts.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const std::string manifest = test::test_adapter_manifest;
// sha256("kov-title-adapter-binding-1\0test-adapter\0" manifest "\0enhanced\0a=-3,b=7")
const std::string enhanced_binding = "fe7d76244e882087886427a05be82228de6986a54ea9812cd71ecfead664b83c";
// sha256("kov-title-adapter-binding-1\0test-adapter\0" manifest "\0pristine\0a=0,b=5")
const std::string pristine_binding = "be0d5cce62a7ed73703f475d074114ec9204dcf1e2d0750da1e95893411e105c";
const std::string sixteen_zero_bytes_sha256 = "374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb";
const std::string empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

const std::string enhanced_status =
    R"({"schema":1,"compiled":true,"mode":"enhanced","id":"test-adapter","manifest_sha256":")" + manifest +
    R"(","binding_sha256":")" + enhanced_binding + R"(","settings":"a=-3,b=7","state_bytes":16,"state_sha256":")" +
    sixteen_zero_bytes_sha256 + R"(","matched_events":0,"transactions":0,"ram_bytes_changed":0,"register_writes":0})";
const std::string pristine_status =
    R"({"schema":1,"compiled":true,"mode":"pristine","id":"test-adapter","manifest_sha256":")" + manifest +
    R"(","binding_sha256":")" + pristine_binding + R"(","settings":"a=0,b=5","state_bytes":0,"state_sha256":")" +
    empty_sha256 + R"(","matched_events":0,"transactions":0,"ram_bytes_changed":0,"register_writes":0})";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

ProgramRun run_program_captured(const Args& arguments) {
    ProgramRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = run_program(arguments);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

class TitleAdapterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // BRA to itself; and STA $4000 through MPR2 = bank $00, which holds
        // nothing without firmware, so the run stops on a fault.
        write(dir_ / "spin.bin", {0x80, 0xFE});
        write(dir_ / "fault.bin", {0xA9, 0x01, 0x8D, 0x00, 0x40, 0x80, 0xFE});
        write(dir_ / "existing", {0x00});
        fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    }
    static void write(const fs::path& path, const std::vector<unsigned char>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    Args raw(const std::string& image, const std::string& mpr, const Args& options) const {
        Args args = {"kov-headless", at(image), "0x100000", "0xE000", mpr, "100", "1000000", "hybrid",
                     "--hidden", "on", "--audio-output", "off"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    Args spin(const Args& options = {}) const { return raw("spin.bin", "255,248,128,129,130,131,132,128", options); }

    test::ScratchDir dir_;
};

// The member in its place: after "scope", before "stop".
void expect_title_member(const std::string& report, const std::string& status) {
    const auto member = report.find(R"(,"title_adapter":)" + status + ",");
    ASSERT_NE(member, std::string::npos) << report;
    EXPECT_LT(report.find(R"("scope":)"), member);
    EXPECT_GT(report.find(R"("stop":)"), member);
}

TEST_F(TitleAdapterProgram, OptionsChooseModeAndSettingsAndTheAuditFileEndsWithTheRun) {
    const ProgramRun r = run_program_captured(
        spin({"--title-mode", "enhanced", "--title-settings", "b=7,a=-3", "--title-audit", at("audit.jsonl")}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_title_member(r.out, enhanced_status);
    EXPECT_EQ(read_file(dir_ / "audit.jsonl"), R"({"end":true,"complete":true,"adapter":)" + enhanced_status + "}\n");
}

TEST_F(TitleAdapterProgram, WithoutOptionsTheAdapterIsBoundPristineAndNoAuditIsWritten) {
    for (const Args& options : {Args{}, Args{"--title-mode", "pristine", "--title-settings", "b=5,a=0"}}) {
        SCOPED_TRACE(options.size());
        const ProgramRun r = run_program_captured(spin(options));
        EXPECT_EQ(r.status, 0) << r.err;
        expect_title_member(r.out, pristine_status);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 4);
}

TEST_F(TitleAdapterProgram, AFaultInTheLoopEndsTheAuditIncomplete) {
    const ProgramRun r = run_program_captured(raw("fault.bin", "255,248,0,129,130,131,132,128",
                                                  {"--title-audit", at("audit.jsonl")}));
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find(R"("stop":"bus_fault")"), std::string::npos);
    EXPECT_EQ(read_file(dir_ / "audit.jsonl"), R"({"end":true,"complete":false,"adapter":)" + pristine_status + "}\n");
}

TEST_F(TitleAdapterProgram, RefusalsOfTheAdapterAndItsOptions) {
    const std::string digest(64, 'a');
    const Args offline_bram = {"--dev-port", "0", "--dev-start-paused", "on", "--checkpoint-dir", at(""),
                               "--checkpoint-context", digest, "--checkpoint-bram-export", "a.kovc",
                               "--checkpoint-bram-sha", digest, "--checkpoint-bram-output", at("out.bram")};
    struct Case {
        Args options;
        std::string message;
    };
    const Case cases[] = {
        {{"--title-mode", "Enhanced"}, "title adapter mode requires pristine or enhanced"},
        {{"--title-mode", "pristine "}, "title adapter mode requires pristine or enhanced"},
        {{"--title-settings", "a=1"}, "pristine title mode requires default settings"},
        {{"--title-mode", "enhanced", "--title-settings", "c=1"}, "unknown title adapter setting"},
        {{"--title-mode", "enhanced", "--title-settings", "a=01"}, "invalid or out-of-range title adapter setting"},
        {{"--title-mode", "enhanced", "--title-settings", "a=1,"}, "empty title adapter setting assignment"},
        {{"--title-audit", at("existing")}, "title-adapter audit exists; choose a new file"},
        {{"--title-audit", at("dangling")}, "title-adapter audit exists; choose a new file"},
        // The disc-origin toggle is checked before the title options.
        {{"--title-mode", "Enhanced", "--disc-origin", "yes"}, "--disc-origin requires on or off"},
        // A compiled adapter refuses continuation before the checkpoint
        // options are looked at, and the backup-RAM diagnostic whole.
        {{"--checkpoint-continuation", at("permit")},
         "title-adapter packages do not support cross-module checkpoint continuation in v1"},
        {offline_bram, "offline checkpoint BRAM export excludes live restore, outputs, observers, writes and adapters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A refused run creates no audit file.
        Args options = c.options;
        if (std::find(options.begin(), options.end(), "--title-audit") == options.end()) {
            options.insert(options.end(), {"--title-audit", at("new-audit.jsonl")});
        }
        const ProgramRun r = run_program_captured(spin(options));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_FALSE(fs::exists(dir_ / "new-audit.jsonl"));
    }
}

// A checkpoint loaded at start-up brings the adapter's state into the run:
// the audit file holds the checkpoint line and then the end line, and the
// report shows the restored statistics.
TEST_F(TitleAdapterProgram, StartUpLoadRestoresTheAdapterStateAndAuditsIt) {
    write(dir_ / "code.bin", {0xA9, 0x42, 0x8D, 0x10, 0x20, 0x80, 0xFE});
    fs::create_directory(dir_ / "checkpoints");
    const Args options = {"--title-mode", "enhanced", "--title-settings", "a=-3,b=7", "--dev-port", "0",
                          "--dev-start-paused", "on", "--checkpoint-dir", at("checkpoints"),
                          "--checkpoint-context", std::string(64, 'c')};
    const Args args = raw("code.bin", "255,248,128,129,130,131,132,128", options);

    // The checkpoint, saved by this program's own identity for these
    // options after the adapter's event marked its state.
    std::uint64_t saved_ticks = 0;
    {
        std::optional<TitleAdapterRuntime> unused;
        RunSettings s = validate_startup(*parse_command_line(args), unused);
        Bus bus;
        Cpu cpu = s.boot.cpu;
        const BuildRecord build = build_machine(s, bus, cpu);
        CheckpointContext context;
        context.directory = prepare_checkpoint_directory(dir_ / "checkpoints");
        context.recipe = host_identity_recipe(s, build, host_modules());
        context.identity = compute_host_identity(context.recipe);
        const TitleAdapterSpec marking =
            test::test_title_adapter([](TitleAdapterContext& c) { c.state()[0] = 7; });
        TitleAdapterRuntime title(&marking, "enhanced", "a=-3,b=7");
        test::run_instruction(title, bus, cpu);
        RunState run(s);
        run.title_runtime = &title;
        test::FakeHosts hosts(cpu);
        DeveloperCheckpoints{bus, cpu, s, run, hosts, context}.save("start.kovc");
        saved_ticks = cpu.ticks;
    }
    const std::string file = read_file(dir_ / "checkpoints" / "start.kovc");
    const std::string file_sha256 =
        checkpoint_hash(std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size()));

    Args load = args;
    load.insert(load.end(), {"--checkpoint-load", "start.kovc", "--title-audit", at("audit.jsonl"),
                             "--wall-seconds", "1"});
    const ProgramRun r = run_program_captured(load);
    EXPECT_EQ(r.status, 0) << r.err;
    // sha256 of the state 07 followed by fifteen zero bytes
    const std::string restored_status =
        R"({"schema":1,"compiled":true,"mode":"enhanced","id":"test-adapter","manifest_sha256":")" + manifest +
        R"(","binding_sha256":")" + enhanced_binding + R"(","settings":"a=-3,b=7","state_bytes":16,)"
        R"("state_sha256":"76108f84396dc2d72ce275fdb0e0ef37b229b2898bf5a31d576fea11a766a42b",)"
        R"("matched_events":1,"transactions":1,"ram_bytes_changed":0,"register_writes":0})";
    expect_title_member(r.out, restored_status);
    EXPECT_NE(r.out.find(R"("stop":"wall_limit")"), std::string::npos);
    EXPECT_EQ(read_file(dir_ / "audit.jsonl"),
              R"({"checkpoint_origin":{"sha256":")" + file_sha256 + R"(","ticks":)" + std::to_string(saved_ticks) +
                  R"(,"frame":0,"native_steps":0,"interpreter_steps":1},"validated_before_commit":true,"adapter":)" +
                  restored_status + "}\n" + R"({"end":true,"complete":true,"adapter":)" + restored_status + "}\n");
}

// The runtime's status is the status document's first member and the
// report's member after "scope"; the rest of each is what it is without an
// adapter, and an inert runtime adds nothing.
TEST(TitleAdapterStatus, MemberOfTheStatusDocumentAndTheReportOnlyWhenCompiled) {
    RunSettings s;
    s.boot.form = BootForm::raw_payload;
    s.boot.physical_load = 0x100000;
    s.boot.payload = {0x80, 0xFE};
    s.boot.cpu.pc = 0xE000;
    s.boot.cpu.mpr = test::mpr_bank80;
    s.audio.enabled = false;
    s.development.reference = true;
    Bus bus;
    Cpu cpu = s.boot.cpu;
    const BuildRecord build = build_machine(s, bus, cpu);
    RunState run(s);
    test::FakeHosts hosts(cpu);
    const auto document = [&] { return status_document(report_inputs(bus, cpu, run, s, build, hosts), hosts); };
    const auto report = [&] { return build_run_report(report_inputs(bus, cpu, run, s, build, hosts)); };

    const std::string plain_document = document();
    const std::string plain_report = report();
    TitleAdapterRuntime inert(nullptr, "pristine", "");
    run.title_runtime = &inert;
    EXPECT_EQ(document(), plain_document);
    EXPECT_EQ(report(), plain_report);

    TitleAdapterRuntime enhanced(compiled_title_adapter(), "enhanced", "a=-3,b=7");
    run.title_runtime = &enhanced;
    ASSERT_TRUE(plain_document.starts_with(R"({"execution_policy":)"));
    EXPECT_EQ(document(), R"({"title_adapter":)" + enhanced_status + "," + plain_document.substr(1));
    const std::string after_scope = R"(not authentic reset or game certification",)";
    const std::size_t cut = plain_report.find(after_scope) + after_scope.size();
    EXPECT_EQ(report(), plain_report.substr(0, cut) + R"("title_adapter":)" + enhanced_status + "," +
                            plain_report.substr(cut));
}

}  // namespace
}  // namespace kov
