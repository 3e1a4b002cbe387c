// The offline checkpoint forms in the front end: both documents byte for
// byte against texts written out by hand, and the forms' order: nothing
// printed before the last re-verification, no export before the export step,
// an export that stays when the last re-verification fails, a failed
// standard output reported by its own message.
#include "frontend/offline_checkpoint_forms.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "frontend/command_line.hpp"
#include "frontend/machine_build.hpp"
#include "frontend/startup_validation.hpp"
#include "platform/sha256.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;
using test::fault_text;
using test::read_bytes;
using test::write_bytes;
using test::no_fault;

// The identity the fixture's checkpoint is saved under and the context expects. It is a fixed
// text, unrelated to the command line, so the tests decide when a re-verification agrees.
const std::string identity = std::string(64, 'a');
const std::string context = std::string(64, 'c');

// Stands in for a digest; a different digit for each field makes swapped fields show up in the
// documents.
std::string hex(char digit) { return std::string(64, digit); }

// Values are spread so that a field printed in another's place is noticed: the registers start at
// 1, the map registers run from 10 to 17 and the counters carry on from 18. The documents print
// decimal, so 0x1234 appears as 4660 and 0xFFFA as 65530.
Cpu hand_cpu() {
    Cpu c;
    c.a = 1, c.x = 2, c.y = 3, c.sp = 4, c.p = 5, c.pc = 0x1234;
    c.mpr = {10, 11, 12, 13, 14, 15, 16, 17};
    c.mpr_latch = 18, c.ticks = 19, c.cycles = 20, c.native_steps = 21, c.interpreter_steps = 22;
    c.guard_misses = 23, c.vdc_wait_ticks = 24, c.native_block_steps = 25, c.interpreter_block_steps = 26;
    c.block_bytes = 27, c.clock_divisor = 12, c.irq_sampled = 6, c.irq_vector = 0xFFFA, c.irq_entries = 28;
    c.rti_steps = 29;
    return c;
}

// Carries on from hand_cpu: the counters run from 30 to 34. No adapter state is set, which is the
// case the first document needs.
CheckpointHostState hand_host() {
    CheckpointHostState h;
    h.scripted = {1, 2, 3, 4, 5};
    h.remote = {6, 7, 8, 9, 10};
    h.input_applied = 30, h.memory_requests = 31, h.memory_changes = 32, h.source_wav_frames = 33;
    h.next_poll = 34;
    return h;
}

TEST(OfflineCheckpointDocuments, TypedReportByteForByte) {
    CheckpointInspection r;
    r.cpu = hand_cpu();
    r.host = hand_host();
    r.sha256 = hex('1'), r.payload_sha256 = hex('2'), r.host_sha256 = hex('3'), r.tier_neutral_sha256 = hex('4');
    r.frame = 35, r.raster_frames = 36, r.pending_pcm_frames = 37;
    r.joypad_enabled = true;
    // Scripted OR remote, slot by slot: 1|6 = 7, 2|7 = 7, 3|8 = 11, 4|9 = 13, 5|10 = 15.
    r.pressed = {7, 7, 11, 13, 15};
    // Cut just before the schema number, because that number depends on whether the checkpoint has
    // adapter state.
    const std::string head = R"({"schema":1,"format":"kov-checkpoint-inspection-1","runtime_abi":29,"checkpoint_schema":)";
    // The zero step counts here belong to the inspection, which executes nothing. The checkpoint's
    // own counts, 21 and 22, stand inside "cpu".
    const std::string middle =
        R"(,"diagnostic_only":true,"executed":false,"restored":false,"network_started":false,)"
        R"("presentation_started":false,"native_steps":0,"interpreter_steps":0,"checkpoint_identity":")" +
        identity + R"(","checkpoint_sha256":")" + hex('1') + R"(","core_sha256":")" + hex('2') +
        R"(","host_sha256":")" + hex('3') + R"(","tier_neutral_core_sha256":")" + hex('4') +
        R"(","cpu":{"a":1,"x":2,"y":3,"sp":4,"p":5,"pc":4660,"mpr":[10,11,12,13,14,15,16,17],"mpr_latch":18,)"
        R"("ticks":19,"cycles":20,"native_steps":21,"interpreter_steps":22,"guard_misses":23,"vdc_wait_ticks":24,)"
        R"("native_block_steps":25,"interpreter_block_steps":26,"block_bytes":27,"clock_divisor":12,)"
        R"("irq_sampled":6,"irq_vector":65530,"irq_entries":28,"rti_steps":29},)"
        R"("host":{"scripted":[1,2,3,4,5],"remote":[6,7,8,9,10],"input_applied":30,"memory_requests":31,)"
        R"("memory_changes":32,"source_wav_frames":33,"next_poll":34},"frame":35,"raster_frames":36,)"
        R"("pending_pcm_frames":37,"guest_input":{"enabled":true,"pressed":[7,7,11,13,15]},"adapter":)";
    // Without adapter state the schema is 1 and the adapter is null.
    EXPECT_EQ(checkpoint_inspection_json(r, identity), head + "1" + middle + "null}");

    // Adapter state raises the schema to 2. The document gives the length of the state, 3, and not
    // its bytes; the digest is printed as supplied, since '6' repeated is not the hash of 1, 2, 3.
    r.host.adapter = CheckpointAdapterState{hex('5'), Bytes{1, 2, 3}};
    r.adapter_state_sha256 = hex('6');
    EXPECT_EQ(checkpoint_inspection_json(r, identity),
              head + "2" + middle + R"({"binding_sha256":")" + hex('5') + R"(","state_sha256":")" + hex('6') +
                  R"(","state_bytes":3}})");
}

// The diagnostic carries a digest of the backup RAM and only a few source counters, not the full
// processor and host state. Its address 2023424 is 0x1EE000, the start of bank $F7, as 0xF7 times
// 8192.
TEST(OfflineCheckpointDocuments, BramDiagnosticByteForByte) {
    CheckpointBramDiagnostic r;
    r.cpu = hand_cpu();
    r.host = hand_host();
    r.sha256 = hex('1'), r.payload_sha256 = hex('2'), r.bram_sha256 = hex('7');
    r.frame = 35, r.raster_frames = 36, r.pending_pcm_frames = 37;
    EXPECT_EQ(checkpoint_bram_diagnostic_json(r, identity),
              R"({"schema":1,"format":"kov-checkpoint-bram-diagnostic-1","diagnostic_only":true,"executed":false,)"
              R"("restored":false,"native_steps":0,"interpreter_steps":0,"network_started":false,)"
              R"("presentation_started":false,"game_save_validated":false,"checkpoint_identity":")" +
                  identity + R"(","checkpoint_sha256":")" + hex('1') + R"(","core_sha256":")" + hex('2') +
                  R"(","bram_sha256":")" + hex('7') +
                  R"(","bytes":2048,"physical_address":2023424,"source_state":{"ticks":19,"frame":35,)"
                  R"("raster_frames":36,"native_steps":21,"interpreter_steps":22,"pending_pcm_frames":37,)"
                  R"("source_wav_frames":33}})");
}

// Hashes raw bytes through the text digest; the view carries its length, so zero bytes do not end
// it.
std::string sha_of(const Bytes& bytes) {
    return detail::text_sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A System Card machine with the CD unit, its checkpoint "cp.kovc" saved
// under `identity` with a backup-RAM pattern of its own, and a live machine
// built by the front end from a command line naming the offline form.
class OfflineForms : public ::testing::Test {
protected:
    void SetUp() override {
        // Made first because settings() names this directory and the checkpoint is saved into it.
        fs::create_directory(dir_ / "checkpoints");
        Bus source;
        Cpu source_cpu;
        // No offline form is named here: the source machine comes from the same base command line
        // as the live ones.
        const RunSettings plain = settings({});
        build_machine(plain, source, source_cpu);
        for (std::uint32_t i = 0; i < bram_bytes; ++i) {
            // The byte is cut from 0xA5 ^ i: 0xA5, 0xA4, 0xA7 and so on, repeating after 256. An
            // export shifted by less than 256 bytes would therefore not match.
            bram_[i] = static_cast<unsigned char>(0xA5 ^ i);
            source.memory[source.storage_index(bram_base + i, BankKind::bram)] = bram_[i];
        }
        CheckpointHostState host;
        host.next_poll = source_cpu.ticks;
        // Scripted masks stay zero, so the remote masks must account for whatever the pads report
        // as pressed; otherwise the input-cursor check would refuse the checkpoint.
        for (std::size_t slot = 0; slot < 5; ++slot) host.remote[slot] = source.joypad.pads[slot].pressed;
        checkpoint_ = dir_ / "checkpoints" / "cp.kovc";
        save_checkpoint_file(checkpoint_, identity, source, source_cpu, host);
        // Taken from the finished file, since this is the digest the command line has to name.
        sha_ = sha_of(read_bytes(checkpoint_));
        context_.directory = dir_ / "checkpoints";
        context_.identity = identity;
    }

    // Used for the source and the live machines alike, so they differ only by the options appended
    // at the end.
    RunSettings settings(const Args& options) {
        Args args = {"kov-headless", "--system-card-reset", "standard", std::string(KOV_GUEST_DIR) + "/run_system_card.bin",
                     "10", "5000", "hybrid", "--dev-port", "0", "--dev-start-paused", "on",
                     "--checkpoint-dir", (dir_ / "checkpoints").string(), "--checkpoint-context", context};
        args.insert(args.end(), options.begin(), options.end());
        std::optional<TitleAdapterRuntime> runtime;
        return validate_startup(*parse_command_line(args), runtime);
    }

    // Runs a form against a live machine built from `options`; the identity
    // computed again is `identities[n]` at the n-th re-verification (the
    // run's own once the list is used up).
    std::string run(const Args& options, bool diagnostic, std::vector<std::string> identities = {},
                    bool output_works = true, std::function<void(int)> at_reverify = {}) {
        const RunSettings s = settings(options);
        // Every call builds a new machine. Between calls within a test only the files and printed_
        // carry over.
        Bus live;
        Cpu cpu;
        build_machine(s, live, cpu);
        OfflineCheckpointForm form(live, cpu, s, context_);
        int calls = 0;
        form.identity_now = [&] {
            // The hook runs before the identity is returned, with 0 for the first re-verification
            // and 1 for the second, so a file it changes is already changed when that check goes
            // on.
            if (at_reverify) at_reverify(calls);
            const std::size_t n = static_cast<std::size_t>(calls++);
            // For example, {identity, other} passes the first re-verification and fails the
            // second.
            return n < identities.size() ? identities[n] : identity;
        };
        // The text is recorded even when the output is made to fail, so printed_ shows what was
        // handed over and not what succeeded.
        form.publish = [&](std::string_view text) {
            printed_.push_back(std::string(text));
            return output_works;
        };
        return fault_text([&] { diagnostic ? form.bram_diagnostic() : form.report(); });
    }

    // The digest is a parameter so that a test can name one that does not match the file.
    Args report_options(const std::string& sha) { return {"--checkpoint-report", "cp.kovc", "--checkpoint-report-sha", sha}; }
    Args diagnostic_options(const std::string& sha) {
        return {"--checkpoint-bram-export", "cp.kovc", "--checkpoint-bram-sha", sha, "--checkpoint-bram-output",
                output().string()};
    }
    // Outside the checkpoint directory and never created by the fixture, because the export
    // refuses a target that exists. Tests that export again remove it first.
    fs::path output() const { return dir_ / "bram.out"; }

    test::ScratchDir dir_;
    fs::path checkpoint_;
    std::string sha_;
    BramImage bram_{};
    CheckpointContext context_;
    std::vector<std::string> printed_;
};

TEST_F(OfflineForms, ReportPrintsItsDocumentOnceAfterBothReverifications) {
    EXPECT_EQ(run(report_options(sha_), false), no_fault);
    ASSERT_EQ(printed_.size(), 1u);
    EXPECT_TRUE(printed_[0].starts_with(R"({"schema":1,"format":"kov-checkpoint-inspection-1",)"));
    EXPECT_TRUE(printed_[0].find(R"("checkpoint_sha256":")" + sha_ + '"') != std::string::npos);
    EXPECT_TRUE(printed_[0].ends_with("}\n"));
    // The first newline is also the last character, so the document is a single line.
    EXPECT_EQ(printed_[0].find('\n'), printed_[0].size() - 1);
}

TEST_F(OfflineForms, ReportFailuresPrintNothing) {
    constexpr const char* changed = "checkpoint report source/package changed during inspection";
    const std::string other = hex('b');
    // The first list fails at the first re-verification, the second only at the last one; both
    // give the same message.
    EXPECT_EQ(run(report_options(sha_), false, {other}), changed);
    EXPECT_EQ(run(report_options(sha_), false, {identity, other}), changed);
    EXPECT_EQ(run(report_options(hex('0')), false), "checkpoint continuation source checkpoint digest mismatch");
    // --buttons this checkpoint's host state did not have.
    EXPECT_EQ(run({"--buttons", "1", "--checkpoint-report", "cp.kovc", "--checkpoint-report-sha", sha_}, false),
              "checkpoint controller state disagrees with bound host input cursor");
    // printed_ gathers over all calls in the test, so this covers each failure above.
    EXPECT_TRUE(printed_.empty());

    // The file replaced by another between the read and the last check:
    // the identity still agrees, the file digest does not.
    const Bytes original = read_bytes(checkpoint_);
    EXPECT_EQ(run(report_options(sha_), false, {}, true,
                  [&](int call) {
                      // Call 1 is the last re-verification, after the checkpoint has been read.
                      if (call == 1) {
                          fs::remove(checkpoint_);
                          std::ofstream(checkpoint_, std::ios::binary) << "other";
                      }
                  }),
              changed);
    EXPECT_TRUE(printed_.empty());

    // The replacement is removed and the original bytes put back, so that the next run passes both
    // digest checks and gets as far as printing.
    fs::remove(checkpoint_);
    write_bytes(checkpoint_, original);
    EXPECT_EQ(run(report_options(sha_), false, {}, false), "cannot publish checkpoint inspection metadata");
    // The one document is that of the failed output: it was handed over once and not tried again.
    EXPECT_EQ(printed_.size(), 1u);
}

TEST_F(OfflineForms, DiagnosticExportsTheCheckpointsBackupRamThenPrints) {
    EXPECT_EQ(run(diagnostic_options(sha_), true), no_fault);
    // The live machine was never given this pattern, so the bytes can only have come from the
    // checkpoint.
    EXPECT_EQ(read_bytes(output()), Bytes(bram_.begin(), bram_.end()));
    ASSERT_EQ(printed_.size(), 1u);
    EXPECT_TRUE(printed_[0].find(R"("bram_sha256":")" + sha_of(Bytes(bram_.begin(), bram_.end())) + '"') !=
                std::string::npos);
    // Nothing else beside the checkpoints and the export.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, hence the sort before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bram.out", "checkpoints"}));
}

TEST_F(OfflineForms, DiagnosticExportsOnlyWhenItsStepIsReached) {
    constexpr const char* changed = "checkpoint diagnostic source/package changed during export";
    const std::string other = hex('b');

    // Before the export step: no file.
    EXPECT_EQ(run(diagnostic_options(sha_), true, {other}), changed);
    EXPECT_FALSE(fs::exists(output()));
    // A wrong digest is refused before the export too, so a mistyped command line leaves no file.
    EXPECT_EQ(run(diagnostic_options(hex('0')), true), "checkpoint continuation source checkpoint digest mismatch");
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_TRUE(printed_.empty());

    // A file that appears at the target after start-up: the export refuses
    // it, keeps it, and nothing is printed.
    EXPECT_EQ(fault_text<std::runtime_error>([&] {
                  // run() catches only the default fault type. The export's refusal is a different
                  // exception that passes through it, which is why the outer fault_text names
                  // std::runtime_error.
                  run(diagnostic_options(sha_), true, {}, true, [&](int call) {
                      // At call 0 the settings have been validated and the export has not begun,
                      // so only the export itself can notice the file.
                      if (call == 0) std::ofstream(output()) << "theirs";
                  });
              }),
              "BRAM export exists; choose a new file");
    EXPECT_EQ(read_bytes(output()), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_TRUE(printed_.empty());
    // Cleared because the next run has to export to the same path.
    fs::remove(output());

    // The last re-verification comes after the export: the file stays.
    EXPECT_EQ(run(diagnostic_options(sha_), true, {identity, other}), changed);
    EXPECT_EQ(read_bytes(output()), Bytes(bram_.begin(), bram_.end()));
    EXPECT_TRUE(printed_.empty());
    fs::remove(output());

    // Printing comes after the export, so a failed output also leaves the exported file in place.
    EXPECT_EQ(run(diagnostic_options(sha_), true, {}, false), "cannot publish checkpoint BRAM diagnostic metadata");
    EXPECT_TRUE(fs::exists(output()));
}

// Either step counter alone must be enough for the refusal, so each is set with the other at zero.
TEST_F(OfflineForms, RetiredWorkIsRefusedBeforeTheFileIsRead) {
    const RunSettings s = settings(report_options(sha_));
    Bus live;
    Cpu cpu;
    build_machine(s, live, cpu);
    cpu.interpreter_steps = 1;
    // With the checkpoint gone, any attempt to read it first would give a different message.
    fs::remove(checkpoint_);
    // The two hooks keep their defaults, since the refusal comes before either is needed.
    const OfflineCheckpointForm form(live, cpu, s, context_);
    EXPECT_EQ(fault_text([&] { form.report(); }), "diagnostic startup retired guest work");
    cpu.interpreter_steps = 0;
    cpu.native_steps = 1;
    EXPECT_EQ(fault_text([&] { form.report(); }), "diagnostic startup retired guest work");
}

}  // namespace
}  // namespace kov
