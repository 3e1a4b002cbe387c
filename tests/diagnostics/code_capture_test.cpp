// Code capture: identities and hit counts, capacity and drops, unreadable
// sites, the PC cache, the policy and origin rules, the summary and source
// pages, and both file layouts byte for byte.

#include "diagnostics/code_capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/bus.hpp"
#include "core/opcode_table.hpp"
#include "diagnostics/code_capture_file.hpp"
#include "platform/fault.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Profile = CodeCapture::Profile;

// Binary mode keeps line ends as written, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string, so tests for an empty file ask for its size instead.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using test::fault_text;

// RAM bank 80 at logical $E000 (MPR7), the I/O page at $0000 (MPR0).
class CodeCaptureTest : public ::testing::Test {
protected:
    // Only banks $80, $81 and the I/O bank are mapped. The other banks named in the mapping
    // registers have no memory behind them, so tests place their code in $80 or $81.
    void SetUp() override {
        bus_.map_banks(0x80, 0x80, BankKind::ram);
        bus_.map_banks(0x81, 0x81, BankKind::ram);
        bus_.map_banks(io_bank, io_bank, BankKind::io);
        // Entry n maps the 8 KiB from n times $2000. A physical address is the bank times $2000
        // plus the low 13 bits: $E002 through bank $80 is $100002, printed as 1048578 in the JSON.
        cpu_.mpr = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x80};
    }

    // Writes consecutive physical addresses without the CPU's mapping, so a poke can reach a bank
    // that is not mapped at the moment.
    void poke(std::uint32_t physical, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) bus_.memory[physical++] = b;
    }

    // One observed step at `pc` that the given tier retires.
    void retire_at(CodeCapture& capture, std::uint16_t pc, bool native) {
        cpu_.pc = pc;
        // Must come before the counter is raised, because after() works from the difference
        // between this snapshot and the CPU.
        const CodeCapture::Pending pending = capture.before(bus_, cpu_);
        (native ? cpu_.native_steps : cpu_.interpreter_steps) += 1;
        capture.after(pending, cpu_);
    }

    test::ScratchDir scratch_;

    // Initialized from scratch_, so it has to stay declared after it.
    fs::path dir_ = scratch_.path();
    Bus bus_;
    Cpu cpu_;
};

// The lengths a capture reads instruction sites with come from the opcode
// table; this is the published table, row by row, typed in from outside it:
// BRK 2, block transfers 7, TST 3 or 4, BBR and BBS 3, undefined opcodes 1.
TEST(CodeCaptureLengths, FollowThePublishedTableOfEveryOpcode) {
    // The index is the opcode: row 7x, column 3 is $73, a block transfer of 7 bytes. A wrong
    // length would cut operand bytes from an identity or add bytes of the next instruction.
    constexpr std::uint8_t published[256] = {
        2, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  // 0x
        2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,  // 1x
        3, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  // 2x
        2, 2, 2, 1, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,  // 3x
        1, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  // 4x
        2, 2, 2, 2, 1, 2, 2, 2, 1, 3, 1, 1, 1, 3, 3, 3,  // 5x
        1, 2, 1, 1, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  // 6x
        2, 2, 2, 7, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,  // 7x
        2, 2, 1, 3, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  // 8x
        2, 2, 2, 4, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,  // 9x
        2, 2, 2, 3, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  // Ax
        2, 2, 2, 4, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 3,  // Bx
        2, 2, 1, 7, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  // Cx
        2, 2, 2, 7, 1, 2, 2, 2, 1, 3, 1, 1, 1, 3, 3, 3,  // Dx
        2, 2, 1, 7, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 3,  // Ex
        2, 2, 2, 7, 1, 2, 2, 2, 1, 3, 1, 1, 1, 3, 3, 3,  // Fx
    };
    for (unsigned code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(opcode_lengths[code], published[code]);
    }
}

// Pins the hash to one known value, so a change to the order or the steps of the folding shows
// here.
TEST(CodeCaptureHash, FoldsPcMappingBytesAndLength) {
    CodeCapture::Identity id;
    id.pc = 0x1234;
    id.mpr = {1, 2, 3, 4, 5, 6, 7, 8};
    id.bytes = {0xA9, 0x05, 0xEE};  // the third byte lies past the length
    id.length = 2;
    // Worked out with a short script: FNV-style steps from h = pc.
    EXPECT_EQ(CodeCapture::Hash{}(id), static_cast<std::size_t>(0x1c3f31304a8f00cULL));
}

// Profile 0 is legacy with a limit of 1 to 65536, and profile 1 is extended with 1 to 1048576.
// Each row has a single reason to be refused.
TEST_F(CodeCaptureTest, ConstructorRefusesBadProfilesLimitsAndExistingFiles) {
    // Its content is checked after the loop, to prove that a refused creation neither empties nor
    // changes a file already there.
    std::ofstream(dir_ / "exists") << "x";
    struct Case {
        std::uint32_t profile;
        std::uint64_t limit;
        const char* name;
        const char* message;
    } cases[] = {
        {2, 10, "a", "invalid code-capture profile"},
        {1, 0, "b", "extended code-capture limit requires 1..1048576"},
        {1, 1048577, "c", "extended code-capture limit requires 1..1048576"},
        {0, 0, "d", "code-capture limit requires 1..65536"},
        {0, 65537, "e", "code-capture limit requires 1..65536"},
        {0, 10, "exists", "cannot exclusively create code capture; choose a new output file"},
        {1, 10, "missing-dir/f", "cannot exclusively create code capture; choose a new output file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cast lets the table carry 2, which the constructor must refuse by itself.
        EXPECT_EQ(fault_text([&] { CodeCapture(dir_ / c.name, c.limit, static_cast<Profile>(c.profile)); }),
                  c.message);
    }
    EXPECT_EQ(read_file(dir_ / "exists"), "x");
    // The limit is checked before the file is created, so a refused limit leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir_ / "b"));
    // The largest legacy limit is accepted; the file exists, empty, until finish.
    { CodeCapture capture(dir_ / "ok", 65536, Profile::legacy); }
    // The constructor creates the file and so claims the name at once, while the content waits for
    // finish.
    EXPECT_TRUE(fs::exists(dir_ / "ok"));
    EXPECT_EQ(fs::file_size(dir_ / "ok"), 0u);
}

// Three retirements at two addresses give two entries. The tiers are counted apart within an
// entry, so $E000 has one native and one interpreted hit.
TEST_F(CodeCaptureTest, CountsRetirementsPerIdentityAndIgnoresStepsThatRetireNothing) {
    poke(0x100000, {0xA9, 0x05, 0x8D, 0x00, 0x22});  // LDA #5; STA $2200
    CodeCapture capture(dir_ / "c", 16, Profile::legacy);
    cpu_.pc = 0xE000;
    const auto idle = capture.before(bus_, cpu_);
    capture.after(idle, cpu_);  // a guard miss or budget exit
    EXPECT_EQ(capture.retired(), 0u);
    EXPECT_TRUE(capture.entries().empty());

    retire_at(capture, 0xE000, false);
    retire_at(capture, 0xE002, true);
    retire_at(capture, 0xE000, true);
    ASSERT_EQ(capture.entries().size(), 2u);
    const auto& first = capture.entries()[0];
    EXPECT_EQ(first.identity.pc, 0xE000);
    EXPECT_EQ(first.identity.length, 2);
    // Bytes past the length stay zero. Otherwise leftovers behind a short instruction could make
    // equal identities differ.
    EXPECT_EQ(first.identity.bytes, (std::array<std::uint8_t, 7>{0xA9, 0x05, 0, 0, 0, 0, 0}));
    EXPECT_EQ(first.native_hits, 1u);
    EXPECT_EQ(first.interpreted_hits, 1u);
    EXPECT_EQ(capture.entries()[1].identity.length, 3);
    EXPECT_EQ(capture.retired(), 3u);
    EXPECT_EQ(capture.native(), 2u);
    EXPECT_EQ(capture.interpreted(), 1u);
    // With nothing dropped or unreadable, the retained counts equal the totals. They part in the
    // tests of a full table and of an unreadable site.
    EXPECT_EQ(capture.retained_native(), 2u);
    EXPECT_EQ(capture.retained_interpreted(), 1u);
    EXPECT_TRUE(capture.complete());
}

// A valid step raises one of the two counters by one, or neither. The three refusals cover both
// tiers moving at once, a counter going backwards, and a jump of two.
TEST_F(CodeCaptureTest, RefusesImpossibleDeltasAndNativeCodeUnderASelectedReference) {
    poke(0x100000, {0xEA});
    CodeCapture capture(dir_ / "c", 16, Profile::legacy);
    cpu_.pc = 0xE000;
    auto pending = capture.before(bus_, cpu_);
    cpu_.native_steps += 1;
    cpu_.interpreter_steps += 1;
    EXPECT_EQ(fault_text([&] { capture.after(pending, cpu_); }), "invalid code-capture retirement delta");
    // A new snapshot is taken before each attempt, because the refused one has already moved the
    // CPU's counters.
    pending = capture.before(bus_, cpu_);
    cpu_.interpreter_steps -= 1;  // backwards
    EXPECT_EQ(fault_text([&] { capture.after(pending, cpu_); }), "invalid code-capture retirement delta");
    pending = capture.before(bus_, cpu_);
    cpu_.native_steps += 2;
    EXPECT_EQ(fault_text([&] { capture.after(pending, cpu_); }), "invalid code-capture retirement delta");
    // The delta is checked before anything is counted, so three refusals leave the total at zero.
    EXPECT_EQ(capture.retired(), 0u);

    CodeCapture reference(dir_ / "r", 16, Profile::legacy);
    // The first call configures tier and span with the reference off; the second, with the same
    // values, selects it. From then on only interpreted steps are accepted, even though the
    // configured tier is hybrid.
    reference.set_execution_policy(false, ExecutionPolicy::hybrid, 4);
    reference.set_execution_policy(true, ExecutionPolicy::hybrid, 4);
    retire_at(reference, 0xE000, false);
    cpu_.pc = 0xE000;
    pending = reference.before(bus_, cpu_);
    cpu_.native_steps += 1;
    EXPECT_EQ(fault_text([&] { reference.after(pending, cpu_); }), "interpreter reference capture retired native code");
    // The interpreted step counts and the refused native one does not.
    EXPECT_EQ(reference.retired(), 1u);
}

TEST_F(CodeCaptureTest, AnOperandInTheIoPageIsRetiredButNeverStored) {
    // $1FFF is the last byte of the I/O page (MPR0 = FF); LDA #imm there
    // has its operand at $2000, work RAM, which is unmapped here.
    cpu_.mpr[0] = 0x80;
    // With these two registers $1FFF is the last byte of bank $80, physical $101FFF, while the
    // operand at $2000 comes through MPR1 from the I/O bank. The instruction crosses from readable
    // memory into a page the capture does not read.
    cpu_.mpr[1] = 0xFF;
    poke(0x101FFF, {0xA9});
    CodeCapture capture(dir_ / "c", 16, Profile::legacy);
    const auto pending = [&] {
        cpu_.pc = 0x1FFF;
        return capture.before(bus_, cpu_);
    }();
    // One unreadable byte makes the whole site unreadable, though the opcode had already been
    // fetched.
    EXPECT_FALSE(pending.readable);
    EXPECT_EQ(pending.identity.bytes[0], 0xA9);  // what was read stays
    cpu_.interpreter_steps += 1;
    capture.after(pending, cpu_);
    // The retirement still counts in the total and in unreadable(), so the numbers add up without
    // an entry. A single such step is enough to make the capture incomplete.
    EXPECT_EQ(capture.retired(), 1u);
    EXPECT_EQ(capture.unreadable(), 1u);
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_FALSE(capture.complete());
    EXPECT_NE(capture.summary_json().find("\"unreadable_instructions\":1,\"complete\":false"), std::string::npos);
}

// The same PC gives three entries here: bytes A9 05 in bank $80, the same bytes in bank $81, and
// A9 06 in bank $81. Mapping and bytes are both part of what makes an instruction distinct.
TEST_F(CodeCaptureTest, MappingAndOperandBytesMakeDistinctIdentities) {
    poke(0x100000, {0xA9, 0x05});
    poke(0x102000, {0xA9, 0x05});  // the same bytes in bank 81
    CodeCapture capture(dir_ / "c", 16, Profile::legacy);
    retire_at(capture, 0xE000, false);
    // Moves $E000 to physical $102000, since $81 times $2000 is $102000. The bytes are equal
    // there, so only the mapping separates the two entries.
    cpu_.mpr[7] = 0x81;
    retire_at(capture, 0xE000, false);
    poke(0x102001, {0x06});  // self-modified operand
    retire_at(capture, 0xE000, false);
    ASSERT_EQ(capture.entries().size(), 3u);
    // Back to the first mapping: the PC cache names the third entry, so the
    // index answers and the slot is overwritten.
    cpu_.mpr[7] = 0x80;
    retire_at(capture, 0xE000, true);
    // By now the cache slot names the first entry again, so this hit takes the short way. Both
    // ways must reach the same entry, which ends with two native hits.
    retire_at(capture, 0xE000, true);
    EXPECT_EQ(capture.entries().size(), 3u);
    EXPECT_EQ(capture.entries()[0].interpreted_hits, 1u);
    EXPECT_EQ(capture.entries()[0].native_hits, 2u);
    EXPECT_EQ(capture.entries()[2].identity.bytes[1], 0x06);
}

TEST_F(CodeCaptureTest, AFullTableCountsDropsAndKeepsCountingWhatItHolds) {
    poke(0x100000, {0xEA, 0xE8});  // NOP; INX
    // Room for one identity: NOP takes it, and INX can never enter.
    CodeCapture capture(dir_ / "c", 1, Profile::extended);
    retire_at(capture, 0xE000, false);
    retire_at(capture, 0xE001, false);
    retire_at(capture, 0xE000, false);
    retire_at(capture, 0xE001, true);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].interpreted_hits, 2u);
    // Drops count retirements, not identities: INX is dropped twice. The sum holds, as 2 retained
    // and 2 dropped make the 4 retired.
    EXPECT_EQ(capture.dropped(), 2u);
    EXPECT_EQ(capture.retired(), 4u);
    EXPECT_EQ(capture.retained_interpreted(), 2u);
    EXPECT_EQ(capture.retained_native(), 0u);
    EXPECT_FALSE(capture.complete());
}

TEST_F(CodeCaptureTest, AnInstructionAtFfffWrapsToMpr0) {
    // Replaces the I/O bank at $0000 with RAM, so the operands can be read after the PC wraps.
    cpu_.mpr[0] = 0x81;
    poke(0x101FFF, {0xAD});        // LDA abs at $FFFF (bank 80)
    poke(0x102000, {0x34, 0x12});  // operands at $0000-$0001 (bank 81)
    CodeCapture capture(dir_ / "c", 4, Profile::extended);
    retire_at(capture, 0xFFFF, false);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].identity.bytes, (std::array<std::uint8_t, 7>{0xAD, 0x34, 0x12, 0, 0, 0, 0}));
    // The file stays empty until finish, so it has to be called before the text is read.
    capture.finish();
    const std::string text = read_file(dir_ / "c");
    // $FFFF through MPR7 = 80: 0x101FFF; $0000 and $0001 through MPR0 = 81.
    EXPECT_NE(text.find("\"pc\":65535,\"mpr\":[129,248,128,129,130,131,132,128],\"physical\":[1056767,1056768,1056769]"),
              std::string::npos)
        << text;
}

// Runs through the calls allowed before the first observation and their order. Spans run from 1 to
// 256, and digests must be 64 lowercase hexadecimal characters.
TEST_F(CodeCaptureTest, PolicyAndOriginMustPrecedeTheFirstObservation) {
    CodeCapture capture(dir_ / "c", 4, Profile::legacy);
    const std::string digest(64, 'a');
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    } refusals[] = {
        {"tier", [&] { capture.set_execution_policy(false, ExecutionPolicy::interpreter, 4); }, "invalid capture execution policy configuration"},
        {"span 0", [&] { capture.set_execution_policy(false, ExecutionPolicy::native, 0); }, "invalid capture execution policy configuration"},
        {"span 257", [&] { capture.set_execution_policy(false, ExecutionPolicy::native, 257); }, "invalid capture execution policy configuration"},
        {"upper digest", [&] { capture.set_checkpoint_origin({std::string(64, 'A'), 0, 0, 0, 0}); }, "checkpoint capture origin requires lowercase SHA256"},
        {"short digest", [&] { capture.set_checkpoint_origin({std::string(63, 'a'), 0, 0, 0, 0}); }, "checkpoint capture origin requires lowercase SHA256"},
    };
    // Refused calls leave nothing configured; otherwise the valid call after the loop would be
    // turned down as a reselection.
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fault_text(c.call), c.message);
    }
    // Configures the policy with the reference off. The only further call accepted is one that
    // selects the reference with the same tier and span, as the next four lines show.
    capture.set_execution_policy(false, ExecutionPolicy::native, 256);
    EXPECT_EQ(fault_text([&] { capture.set_execution_policy(false, ExecutionPolicy::native, 255); }), "capture execution policy cannot be reselected");
    EXPECT_EQ(fault_text([&] { capture.set_execution_policy(true, ExecutionPolicy::hybrid, 256); }), "capture execution policy cannot be reselected");
    capture.set_execution_policy(true, ExecutionPolicy::native, 256);
    // Selecting the reference is possible once. Even an identical call is refused afterwards.
    EXPECT_EQ(fault_text([&] { capture.set_execution_policy(true, ExecutionPolicy::native, 256); }), "capture execution policy cannot be reselected");
    // After the digest come ticks 100, frame 2, native steps 5 and interpreter steps 6.
    capture.set_checkpoint_origin({digest, 100, 2, 5, 6});
    // Nothing has been observed yet, but a second origin is refused with the same message as a
    // late one. The origin can be set only once.
    EXPECT_EQ(fault_text([&] { capture.set_checkpoint_origin({digest, 100, 2, 5, 6}); }), "checkpoint capture origin must precede first observation");

    cpu_.ticks = 100;
    cpu_.native_steps = 5;
    // One below the origin's 6, while ticks and native steps equal it. One counter behind the
    // origin is enough for a refusal.
    cpu_.interpreter_steps = 5;
    EXPECT_EQ(fault_text([&] { (void)capture.before(bus_, cpu_); }), "code capture precedes checkpoint origin");
    // Even a refused `before` counts as the first observation.
    EXPECT_EQ(fault_text([&] { capture.set_execution_policy(true, ExecutionPolicy::native, 256); }), "capture execution policy must precede first observation");

    CodeCapture fresh(dir_ / "d", 4, Profile::legacy);
    (void)fresh.before(bus_, cpu_);
    // A before() without its after() already closes the time for setting an origin.
    EXPECT_EQ(fault_text([&] { fresh.set_checkpoint_origin({digest, 0, 0, 0, 0}); }), "checkpoint capture origin must precede first observation");
}

// Covers the summary and the paged source list. The arguments of sources_json are a token, an
// offset and a limit, and the token must equal the current number of retirements, here 2.
TEST_F(CodeCaptureTest, SummaryAndSourcePages) {
    poke(0x100000, {0xA9, 0x05, 0xEA});
    CodeCapture capture(dir_ / "c", 8, Profile::extended);
    capture.set_execution_policy(false, ExecutionPolicy::hybrid, 3);
    retire_at(capture, 0xE000, false);
    retire_at(capture, 0xE002, true);
    // The reference is configured but not selected, so the effective policy remains the configured
    // hybrid and native steps are allowed.
    EXPECT_EQ(capture.summary_json(),
              "{\"schema\":1,\"runtime_abi\":29,\"enabled\":true,\"capacity\":8,\"identity_count\":2,"
              "\"retired_instructions\":2,\"native_instructions\":1,\"interpreted_instructions\":1,"
              "\"retained_native_instructions\":1,\"retained_interpreted_instructions\":1,"
              "\"dropped_instructions\":0,\"unreadable_instructions\":0,\"complete\":true,"
              "\"execution_policy\":{\"schema\":1,\"reference_enabled\":true,\"selected\":false,"
              "\"configured_tier\":\"hybrid\",\"effective_policy\":\"hybrid\",\"effective_native_span\":3},"
              "\"capture_schema\":2,\"capture_format\":\"kov-code-capture-2\"}");
    // Offset 1 of two sources leaves one, although five were asked for. next_offset is therefore 2
    // and done is true.
    const std::string page = capture.sources_json(2, 1, 5);
    const std::string tail =
        ",\"offset\":1,\"limit\":5,\"next_offset\":2,\"done\":true,\"sources\":[{\"source_id\":1,\"pc\":57346,"
        "\"mpr\":[255,248,128,129,130,131,132,128],\"physical\":[1048578],\"native_hits\":1,\"interpreted_hits\":0}]}";
    ASSERT_GE(page.size(), tail.size());
    // Only the end of the page is compared, from the offset onward.
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
    // An offset equal to the count is valid and gives an empty, finished page; 3, one past it, is
    // refused below.
    EXPECT_NE(capture.sources_json(2, 2, 1).find("\"next_offset\":2,\"done\":true,\"sources\":[]}"), std::string::npos);
    EXPECT_NE(capture.sources_json(2, 0, 1).find("\"next_offset\":1,\"done\":false"), std::string::npos);
    // Token 1 no longer matches the 2 retirements. A reader whose pages span further execution is
    // told so instead of getting a mixture of two states.
    EXPECT_EQ(fault_text([&] { (void)capture.sources_json(1, 0, 1); }), "stale code-capture retirement token");
    EXPECT_EQ(fault_text([&] { (void)capture.sources_json(2, 3, 1); }), "code-capture page out of bounds");
    EXPECT_EQ(fault_text([&] { (void)capture.sources_json(2, 0, 0); }), "code-capture page out of bounds");
    // A page may hold 1 to 256 sources, so 0 and 257 are both out of bounds.
    EXPECT_EQ(fault_text([&] { (void)capture.sources_json(2, 0, 257); }), "code-capture page out of bounds");
}

// A small known capture, in the order of first observation: STA at $E002
// (native), then LDA #5 at $E000 twice (interpreted).
class CodeCaptureFileTest : public CodeCaptureTest {
protected:
    // Callers must set the origin and the policy before this, because its first step is the
    // capture's first observation.
    void record(CodeCapture& capture) {
        poke(0x100000, {0xA9, 0x05, 0x8D, 0x00, 0x22});
        // STA is seen first although it lies at the higher address, so the files show whether
        // records are sorted or written as they came.
        retire_at(capture, 0xE002, true);
        retire_at(capture, 0xE000, false);
        retire_at(capture, 0xE000, false);
    }
    // Shared by both layouts. The three retirements are one for STA and two for LDA.
    static constexpr const char* status =
        "\"runtime_abi\":29,\"capacity\":4,\"dropped_instructions\":0,\"unreadable_instructions\":0,"
        "\"retired_instructions\":3,\"complete\":true";
    // In decimal, PC 57344 is $E000, physical 1048576 is $100000, and data 169 is the opcode $A9.
    // Each instruction byte has its own physical address, so the two lists are equally long.
    static constexpr const char* lda =
        "{\"pc\":57344,\"mpr\":[255,248,128,129,130,131,132,128],\"physical\":[1048576,1048577],"
        "\"data\":[169,5],\"native_hits\":0,\"interpreted_hits\":2}";
    static constexpr const char* sta =
        "{\"pc\":57346,\"mpr\":[255,248,128,129,130,131,132,128],\"physical\":[1048578,1048579,1048580],"
        "\"data\":[141,0,34],\"native_hits\":1,\"interpreted_hits\":0}";
};

// The legacy layout is one JSON object with all observations in an array and a final line feed.
// LDA comes first although STA was observed first.
TEST_F(CodeCaptureFileTest, LegacyLayoutByteForByte) {
    CodeCapture capture(dir_ / "c.json", 4, Profile::legacy);
    record(capture);
    capture.finish();
    EXPECT_EQ(read_file(dir_ / "c.json"),
              std::string("{\"schema\":1,") + status + ",\"observations\":[" + lda + "," + sta + "]}\n");
    // The first finish closes the capture for good, so a second call is an error and does not
    // write the file again.
    EXPECT_EQ(fault_text([&] { capture.finish(); }), "code capture already finalized");
}

// The extended layout gives each record its own line: the format, the status with origin and
// policy, the observations, and an end record. The count in the end record lets a reader notice
// missing lines.
TEST_F(CodeCaptureFileTest, ExtendedLayoutByteForByteWithOriginAndPolicy) {
    CodeCapture capture(dir_ / "c.jsonl", 4, Profile::extended);
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The origin's step counts and ticks are zero like the fresh CPU's, and equal counters are
    // accepted, so the capture can begin.
    capture.set_checkpoint_origin({digest, 0, 7, 0, 0});
    capture.set_execution_policy(false, ExecutionPolicy::native, 1);
    record(capture);
    capture.finish();
    EXPECT_EQ(read_file(dir_ / "c.jsonl"),
              std::string("{\"format\":\"kov-code-capture-2\",\"schema\":2}\n{") + status +
                  ",\"checkpoint_origin\":{\"sha256\":\"" + digest +
                  "\",\"ticks\":0,\"frame\":7,\"native_steps\":0,\"interpreter_steps\":0}"
                  ",\"execution_policy\":{\"schema\":1,\"reference_enabled\":true,\"selected\":false,"
                  "\"configured_tier\":\"native\",\"effective_policy\":\"native\",\"effective_native_span\":1}}\n" +
                  lda + "\n" + sta + "\n{\"record\":\"end\",\"observations\":2}\n");
}

// With no retirement a capture still counts as complete. No origin or policy was set, and the
// extended status then leaves both keys out.
TEST_F(CodeCaptureFileTest, EmptyCapturesInBothLayouts) {
    {
        CodeCapture capture(dir_ / "e.json", 4, Profile::legacy);
        capture.finish();
    }
    {
        CodeCapture capture(dir_ / "e.jsonl", 4, Profile::extended);
        capture.finish();
    }
    const std::string empty_status =
        "\"runtime_abi\":29,\"capacity\":4,\"dropped_instructions\":0,\"unreadable_instructions\":0,"
        "\"retired_instructions\":0,\"complete\":true";
    EXPECT_EQ(read_file(dir_ / "e.json"), "{\"schema\":1," + empty_status + ",\"observations\":[]}\n");
    EXPECT_EQ(read_file(dir_ / "e.jsonl"), "{\"format\":\"kov-code-capture-2\",\"schema\":2}\n{" + empty_status +
                                               "}\n{\"record\":\"end\",\"observations\":0}\n");
}

// The message depends on the layout, not on the kind of failure: a full disk and a failing close
// give the same text within one profile.
TEST_F(CodeCaptureFileTest, AFailingDiskIsReportedAndTheCaptureStaysUnfinished) {
    struct Case {
        const char* name;
        Profile profile;
        OutputFaults faults;
        const char* message;
    };
    // The extended records wait in the writer's buffer, so a full disk shows
    // when the file is flushed.
    const Case cases[] = {
        {"legacy, full", Profile::legacy, {.capacity = 10}, "cannot write code capture"},
        {"legacy, close fails", Profile::legacy, {.close = true}, "cannot write code capture"},
        {"extended, full", Profile::extended, {.capacity = 10}, "cannot flush extended code capture"},
        {"extended, close fails", Profile::extended, {.close = true}, "cannot flush extended code capture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file name, because a capture refuses a file that already exists.
        CodeCapture capture(dir_ / c.name, 4, c.profile, c.faults);
        record(capture);
        EXPECT_EQ(fault_text([&] { capture.finish(); }), c.message);
        // A failed finish must not look like a finished capture, since the file on disk may hold
        // only part of the data.
        EXPECT_FALSE(capture.finalized());
    }
}

// The mapping decides before the PC. The file order is therefore $E000 and $E001 under bank $80,
// then $E000 under bank $81; sorting by PC first would put $E001 last.
TEST_F(CodeCaptureFileTest, ObservationsSortByMappingFromMpr0ThenPc) {
    poke(0x100000, {0xEA, 0xEA});
    poke(0x102000, {0xEA});
    CodeCapture capture(dir_ / "c.jsonl", 8, Profile::extended);
    cpu_.mpr[7] = 0x81;
    retire_at(capture, 0xE000, false);  // MPR7 81: last
    cpu_.mpr[7] = 0x80;
    retire_at(capture, 0xE001, false);
    retire_at(capture, 0xE000, false);
    capture.finish();
    const std::string text = read_file(dir_ / "c.jsonl");
    const auto a = text.find("\"pc\":57344,\"mpr\":[255,248,128,129,130,131,132,128]");
    const auto b = text.find("\"pc\":57345");
    const auto c = text.find("\"pc\":57344,\"mpr\":[255,248,128,129,130,131,132,129]");
    // Checking this one is enough. A failed search gives the largest possible value, so the two
    // comparisons below can hold only if the other records were found too.
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

// Destruction does not finish a capture. The retirement it holds is lost, and the empty file shows
// that finish was never called.
TEST_F(CodeCaptureTest, ADestroyedCaptureLeavesItsFileEmpty) {
    poke(0x100000, {0xEA});
    {
        CodeCapture capture(dir_ / "c", 4, Profile::extended);
        retire_at(capture, 0xE000, false);
    }
    EXPECT_EQ(fs::file_size(dir_ / "c"), 0u);
}

// The limits are 8 bytes for a record and 12 for the file, line feed included. Accepted records
// bring the total to 8, then 11, then 12. Each refusal in between must leave it alone, or the
// later records would no longer fit.
TEST_F(CodeCaptureTest, RecordWriterRefusesBadRecordsBeforeWritingThem) {
    OutputFile file;
    ASSERT_EQ(file.create(dir_ / "r"), CreateOutcome::created);
    detail::CaptureRecordWriter writer(file, 8, 12);
    const char* limit = "extended code-capture record/file byte limit exceeded";
    EXPECT_EQ(fault_text([&] { writer.write(""); }), limit);
    EXPECT_EQ(fault_text([&] { writer.write("{}"); }), limit);           // no LF
    EXPECT_EQ(fault_text([&] { writer.write("{\"a\":12}\n"); }), limit);  // 9 bytes
    writer.write("{\"a\":1}\n");                                         // 8 bytes, the record limit
    EXPECT_EQ(fault_text([&] { writer.write("{\"b\"}\n"); }), limit);   // would make 14
    writer.write("{}\n");                                               // 11 bytes in all
    // A lone line feed passes: the writer checks the length and the ending, not whether the text
    // is JSON.
    writer.write("\n");                                                 // 12: the file limit
    EXPECT_EQ(fault_text([&] { writer.write("\n"); }), limit);
    EXPECT_EQ(writer.total(), 12u);
    // Closed before the file is read, so that no bytes are still waiting in a buffer.
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_file(dir_ / "r"), "{\"a\":1}\n{}\n\n");
}

// Here the error shows while a record is being written. The small captures above fit in the buffer
// and fail only at the flush, with another message.
TEST_F(CodeCaptureTest, ARecordTheDiskRefusesIsReportedAsAFailedWrite) {
    OutputFile file(OutputFaults{.capacity = 100});
    ASSERT_EQ(file.create(dir_ / "r"), CreateOutcome::created);
    detail::CaptureRecordWriter writer(file);
    // Records of the largest size soon pass what the writer buffers.
    const std::string largest = std::string(detail::capture_record_max_bytes - 1, ' ') + "\n";
    std::string outcome = "(no fault)";
    // Stops at the first fault and keeps its text. Early writes may succeed, because buffered
    // bytes have not yet met the 100-byte capacity.
    for (int i = 0; i < 3 && outcome == "(no fault)"; ++i) outcome = fault_text([&] { writer.write(largest); });
    EXPECT_EQ(outcome, "cannot write extended code capture");
}

}  // namespace
}  // namespace kov
