// The title-adapter audit file: lines written new and flushed one by one, the
// limit of 65536 counted lines, a write that fails on a device that is full,
// a finish that closes once, and the checkpoint and end lines.

#include "diagnostics/title_audit_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "diagnostics/title_adapter_runtime.hpp"
#include "diagnostics/title_audit_lines.hpp"
#include "tests/diagnostics/support/test_title_adapter.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using test::fault_text;

// Drives a TitleAuditFile in a scratch directory and judges it by reading the file back through a
// separate stream, in places while the audit is still open. Refusals pass through fault_text,
// which turns them into strings, so a test can compare the message and then go on to check what
// the file and the line counter hold. The last test opens no audit file: it builds the end and
// checkpoint lines from runtimes, one without an adapter and one restored from an edited
// checkpoint.
const std::string write_failed = "title-adapter audit write failed";

class TitleAuditFileTest : public ::testing::Test {
protected:
    // Binary mode keeps the line feeds exactly as written. A file that cannot be opened reads as
    // an empty string, so a comparison with expected text fails instead of throwing.
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    test::ScratchDir scratch_;
    // Must stay declared after scratch_, because members are initialised in declaration order and
    // this one reads scratch_.
    fs::path dir_ = scratch_.path();
};

TEST_F(TitleAuditFileTest, EachLineIsOnTheDiskAsSoonAsItIsWritten) {
    const fs::path path = dir_ / "audit.jsonl";
    TitleAuditFile audit(path);
    audit.write("{\"a\":1}", true);
    // The audit is still open here, so the reader sees only bytes already handed to the system,
    // not anything held in a buffer.
    EXPECT_EQ(read_file(path), "{\"a\":1}\n");
    audit.write("{\"end\":true}", false);
    EXPECT_EQ(read_file(path), "{\"a\":1}\n{\"end\":true}\n");
    EXPECT_EQ(audit.counted_lines(), 1u);
    audit.finish();
    EXPECT_EQ(fault_text([&] { audit.finish(); }), "(no fault)");
    EXPECT_EQ(fault_text([&] { audit.write("{}", false); }), write_failed);
    EXPECT_EQ(read_file(path), "{\"a\":1}\n{\"end\":true}\n");
}

TEST_F(TitleAuditFileTest, NeverReplacesOrFollowsWhatIsAlreadyThere) {
    const std::string refused = "cannot exclusively create title-adapter audit; choose a new file";
    const fs::path existing = dir_ / "existing";
    // The temporary stream closes at the end of this statement, so "keep" is in the file before
    // the audit tries to create it.
    std::ofstream(existing) << "keep";
    EXPECT_EQ(fault_text([&] { TitleAuditFile audit(existing); }), refused);
    EXPECT_EQ(read_file(existing), "keep");
    const fs::path link = dir_ / "link";
    // The link dangles on purpose: a create that followed it would succeed and leave a new
    // "target" behind, which the last check rules out.
    fs::create_symlink(dir_ / "target", link);
    EXPECT_EQ(fault_text([&] { TitleAuditFile audit(link); }), refused);
    EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST_F(TitleAuditFileTest, The65537thCountedLineIsRefusedButUncountedLinesFollow) {
    const fs::path path = dir_ / "audit.jsonl";
    TitleAuditFile audit(path);
    for (int i = 0; i < 65536; ++i) audit.write("{}", true);
    EXPECT_EQ(fault_text([&] { audit.write("{\"over\":1}", true); }),
              "title-adapter audit exceeds 65536 events; shorten the diagnostic window");
    EXPECT_EQ(audit.counted_lines(), 65536u);
    // The limit applies only to lines passed with true, so an end line can still close an audit
    // that is already full.
    audit.write("{\"end\":true}", false);
    audit.finish();
    const std::string text = read_file(path);
    // Each "{}" takes 3 bytes with its line feed and the end line takes 12 + 1, so 196608 + 13 =
    // 196621 bytes; a partly written refused line would change the sum.
    EXPECT_EQ(text.size(), 65536u * 3 + 13);
    EXPECT_EQ(text.find("over"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 13), "{\"end\":true}\n");
}

TEST_F(TitleAuditFileTest, AFullDeviceFailsTheWriteAndKeepsWhatReachedIt) {
    const fs::path path = dir_ / "audit.jsonl";
    TitleAuditFile audit(path);
    audit.write("{\"first\":1}", true);
    // The process may not grow a file past 20 bytes while this runs.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the audit can report.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops; the hard limit stays as it was, so the process may raise the soft
    // one again afterwards.
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string long_line = fault_text([&] { audit.write("{\"second\":2}", true); });
    const std::string line_feed = fault_text([&] { audit.write("", false); });
    // Limit and signal handler go back before the expectations run, so the cap does not affect
    // files written by later code.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(long_line, write_failed);
    EXPECT_EQ(line_feed, write_failed);
    EXPECT_EQ(audit.counted_lines(), 1u);
    // The first line fills 12 of the 20 bytes, which leaves room for the 8 bytes {"second of the
    // next line. The file is then at its limit, so even the lone line feed of an empty line fails.
    EXPECT_EQ(read_file(path), "{\"first\":1}\n{\"second");
}

TEST(TitleAuditLines, CheckpointAndEndLinesCarryTheStatusObject) {
    const TitleAdapterRuntime inert(nullptr, "pristine", "");
    const std::string inert_status =
        "{\"schema\":1,\"compiled\":false,\"mode\":\"pristine\",\"matched_events\":0,\"transactions\":0,"
        "\"ram_bytes_changed\":0,\"register_writes\":0}";
    EXPECT_EQ(title_audit_end_line(true, inert), "{\"end\":true,\"complete\":true,\"adapter\":" + inert_status + "}");
    EXPECT_EQ(title_audit_end_line(false, inert),
              "{\"end\":true,\"complete\":false,\"adapter\":" + inert_status + "}");

    // The checkpoint line describes a copy of the runtime with the checkpoint's blob committed.
    const TitleAdapterSpec spec = test::test_title_adapter();
    const TitleAdapterRuntime live(&spec, "enhanced", "");
    TitleAdapterRuntime restored = live;
    std::vector<std::uint8_t> blob = live.checkpoint_state();
    blob[16] = 3;  // matched events
    blob[24] = 2;  // transactions
    blob[32] = 9;  // RAM bytes changed
    // Equals the 30 native plus 10 interpreter steps given to validate_restore below.
    blob[48] = 40;  // consumed retirements
    blob[56] = 1;  // the first state byte
    restored.validate_restore(blob, 30, 10);
    restored.commit_restore(blob);
    const CheckpointOrigin origin{std::string(64, 'c'), 123456, 77, 30, 10};
    EXPECT_EQ(title_audit_checkpoint_line(origin, restored),
              "{\"checkpoint_origin\":{\"sha256\":\"" + std::string(64, 'c') +
                  "\",\"ticks\":123456,\"frame\":77,\"native_steps\":30,\"interpreter_steps\":10},"
                  "\"validated_before_commit\":true,\"adapter\":{\"schema\":1,\"compiled\":true,"
                  "\"mode\":\"enhanced\",\"id\":\"test-adapter\","
                  "\"manifest_sha256\":\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\","
                  "\"binding_sha256\":\"7091ae359575a72633f617398ebd0625704635ff3073ed2440b37b998f1c3b44\","
                  "\"settings\":\"a=0,b=5\",\"state_bytes\":16,"
                  "\"state_sha256\":\"4cbbd8ca5215b8d161aec181a74b694f4e24b001d5b081dc0030ed797a8973e0\","
                  "\"matched_events\":3,\"transactions\":2,\"ram_bytes_changed\":9,\"register_writes\":0}}");
    // Committing into the copy must leave the runtime it was copied from at zero counts.
    EXPECT_EQ(live.stats(), TitleAdapterStats{});
}

}  // namespace
}  // namespace kov
