// The offline checkpoint readers: the source rules of both (exact digests,
// no "..", no link on the way, one hard link), the typed record's digests
// taken over the file's own sections, the digest that ignores the execution
// tier, the backup-RAM bytes, and the backup-RAM layout rule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>

#include "checkpoint/checkpoint_inspection.hpp"
#include "core/memory_map.hpp"
#include "platform/sha256.hpp"
#include "tests/checkpoint/support/payload_machines.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/guest_program.hpp"
#include "tests/support/layout_edit.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using test::fault_text;
using test::read_bytes;
using test::write_bytes;
using test::no_fault;

// Saves small machines to checkpoint files, reads them back through the two offline readers, and
// compares each record with digests recomputed here from the raw file bytes and with the fields of
// the machine that was saved. The fixture builds two machines the same way: `machine_` is the one
// written to the file, while `live_` only lends its bus to the readers. The refusal tests pass
// tables of paths and digests to both readers and compare the fault text, and the layout tests run
// the backup-RAM rule on edited buses. A file's digest must be taken after its last write, because
// the readers are given it as the expected value.
const std::string identity_a(64, 'a');

// SHA-256 of bytes [from, to) of a file, by the platform digest alone.
std::string sha_of(const Bytes& bytes, std::size_t from = 0, std::size_t to = std::string::npos) {
    // Clamping `to` lets its default stand for the end of the file. `from` is not clamped and must
    // not lie beyond `to`, or the unsigned length `to - from` would wrap.
    to = std::min(to, bytes.size());
    return detail::text_sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, to - from));
}

// The file layout: a 160-byte header, the 60-byte host section, then the
// title section (schema 2) and the machine payload.
constexpr std::size_t body_start = 160;
// 160 + 60 = 220, so the host section fills bytes 160 to 219. Without a title section the payload
// starts at byte 220.
constexpr std::size_t host_end = body_start + 60;

// Both fixture machines come from here, so their profiles match. The run gives the counters values
// other than zero before a save. The check is an EXPECT because gtest's ASSERT macros return
// without a value and do not compile in a function that has a result.
std::unique_ptr<test::Machine> system_card_machine() {
    auto machine = test::system_card_machine(SystemCardProfile::standard, false);
    EXPECT_EQ(machine->run(3000), Exit::executed);
    return machine;
}

// Derives the host state from the machine alone, so two calls with no run in between give equal
// results. The tests rely on this: they save with one call and compare the record with a second
// one.
CheckpointHostState host_of(const test::Machine& m) {
    CheckpointHostState host;
    host.scripted = {0, 0, 0, 0, 0};
    host.memory_requests = 2;
    host.memory_changes = 5;
    host.next_poll = m.cpu.ticks + 20000;
    // The remote pads are copied from the machine's own pads, so the host section and the payload
    // tell the same story about pressed buttons.
    for (std::size_t slot = 0; slot < 5; ++slot) host.remote[slot] = m.bus.joypad.pads[slot].pressed;
    return host;
}

class CheckpointInspectionTest : public ::testing::Test {
protected:
    // The digest is taken from the bytes read back from disk, so `file_` and `sha_` describe what
    // the readers will open. A test that edits `machine_` afterwards has to save a new file, since
    // `path_` keeps the earlier state.
    void SetUp() override {
        machine_ = system_card_machine();
        live_ = system_card_machine();
        path_ = dir_ / "cp.kovc";
        save_checkpoint_file(path_, identity_a, machine_->bus, machine_->cpu, host_of(*machine_));
        file_ = read_bytes(path_);
        sha_ = sha_of(file_);
    }

    // Declared first and so destroyed last, after the machines and the other members.
    test::ScratchDir dir_;
    std::unique_ptr<test::Machine> machine_;
    std::unique_ptr<test::Machine> live_;
    fs::path path_;
    Bytes file_;
    std::string sha_;
};

TEST_F(CheckpointInspectionTest, RecordCarriesTheFileSectionsDigestsAndRestoredCounters) {
    // The last argument is the title binding. It is null here because `host_of` sets no adapter
    // state and the file therefore has no title section.
    const CheckpointInspection record = inspect_checkpoint_state(path_, identity_a, sha_, live_->bus, nullptr);
    EXPECT_EQ(record.sha256, sha_);
    EXPECT_EQ(record.host_sha256, sha_of(file_, body_start, host_end));
    EXPECT_EQ(record.payload_sha256, sha_of(file_, host_end));
    EXPECT_FALSE(record.adapter_state_sha256);
    EXPECT_EQ(record.cpu, machine_->cpu);
    EXPECT_EQ(record.host, host_of(*machine_));
    EXPECT_EQ(record.frame, machine_->bus.vdc.video_output.frames);
    EXPECT_EQ(record.raster_frames, machine_->bus.vdc.frames);
    EXPECT_EQ(record.pending_pcm_frames, machine_->bus.audio_output.pending_pcm_frames);
    EXPECT_EQ(record.joypad_enabled, machine_->bus.joypad.enabled);
    for (std::size_t slot = 0; slot < 5; ++slot) EXPECT_EQ(record.pressed[slot], machine_->bus.joypad.pads[slot].pressed);
    // The interpreter ran every instruction of this machine.
    EXPECT_GT(record.cpu.interpreter_steps, 0u);
    // The two digests part because `interpreter_steps` is not zero in this payload. With the four
    // tier counts at 0 they would be equal, as the tier test below shows.
    EXPECT_NE(record.tier_neutral_sha256, record.payload_sha256);
}

TEST_F(CheckpointInspectionTest, TitleSectionEntersTheHostDigestAndHasItsOwn) {
    CheckpointHostState host = host_of(*machine_);
    // Five bytes of title state, a length that differs from the other counts in the section, so a
    // wrong offset shows up in the digests.
    const Bytes state{9, 8, 7, 6, 5};
    host.adapter = CheckpointAdapterState{std::string(64, 'c'), state};
    const fs::path path = dir_ / "titled.kovc";
    save_checkpoint_file(path, identity_a, machine_->bus, machine_->cpu, host);
    const Bytes file = read_bytes(path);
    // The binding repeats the 64-character name and the state size, 5, that were saved, so the
    // reader accepts the section.
    const CheckpointAdapterBinding binding{std::string(64, 'c'), state.size()};
    const CheckpointInspection record =
        inspect_checkpoint_state(path, identity_a, sha_of(file), live_->bus, &binding);
    // Magic 8, version 4, counted binding 4 + 64, counted state 4 + 5.
    const std::size_t title_end = host_end + 8 + 4 + 68 + 4 + state.size();
    // `title_end` is 220 + 8 + 4 + 68 + 4 + 5 = 309. The host digest therefore runs over bytes 160
    // to 308, both sections together, and the payload starts at 309. The title's own digest covers
    // the five state bytes without their count.
    EXPECT_EQ(record.host_sha256, sha_of(file, body_start, title_end));
    EXPECT_EQ(record.payload_sha256, sha_of(file, title_end));
    EXPECT_EQ(record.adapter_state_sha256, sha_of(state));
}

TEST_F(CheckpointInspectionTest, TierNeutralDigestIgnoresOnlyTheTierStepCounts) {
    // The same machine as if every instruction had run translated, and with
    // block counts: the payload differs, the tier-neutral digest does not.
    Cpu translated = machine_->cpu;
    // The count must be copied before the next line clears it, or both tiers would end at 0.
    translated.native_steps = translated.interpreter_steps;
    translated.interpreter_steps = 0;
    translated.native_block_steps = 17;
    translated.interpreter_block_steps = 4;
    const fs::path other = dir_ / "translated.kovc";
    save_checkpoint_file(other, identity_a, machine_->bus, translated, host_of(*machine_));
    Cpu zero = machine_->cpu;
    // Clears the four counts that the tier-neutral digest leaves out. The payload digest of this
    // file is the reference value for the digest of the other two.
    zero.native_steps = zero.interpreter_steps = zero.native_block_steps = zero.interpreter_block_steps = 0;
    const fs::path neutral = dir_ / "neutral.kovc";
    save_checkpoint_file(neutral, identity_a, machine_->bus, zero, host_of(*machine_));

    const CheckpointInspection a = inspect_checkpoint_state(path_, identity_a, sha_, live_->bus, nullptr);
    const Bytes other_file = read_bytes(other);
    const CheckpointInspection b = inspect_checkpoint_state(other, identity_a, sha_of(other_file), live_->bus, nullptr);
    EXPECT_NE(a.payload_sha256, b.payload_sha256);
    EXPECT_EQ(a.tier_neutral_sha256, b.tier_neutral_sha256);
    // It is the payload digest of the machine saved with those counts at 0.
    EXPECT_EQ(a.tier_neutral_sha256, sha_of(read_bytes(neutral), host_end));

    // Any other counter does enter it.
    Cpu slower = machine_->cpu;
    // `guard_misses` is not one of the four tier counts, so a change of one must show in the
    // tier-neutral digest.
    slower.guard_misses += 1;
    const fs::path missed = dir_ / "missed.kovc";
    save_checkpoint_file(missed, identity_a, machine_->bus, slower, host_of(*machine_));
    const CheckpointInspection c =
        inspect_checkpoint_state(missed, identity_a, sha_of(read_bytes(missed)), live_->bus, nullptr);
    EXPECT_NE(c.tier_neutral_sha256, a.tier_neutral_sha256);
}

TEST_F(CheckpointInspectionTest, BramRecordHoldsTheBackupRamOfTheFile) {
    Bytes pattern(bram_bytes);
    // The values run 3, 10, 17 and so on modulo 256: index 36 gives 255 and index 37 gives 262 -
    // 256 = 6. As 7 is odd, 256 neighbouring bytes all differ, so a copy shifted by a few bytes
    // cannot match.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7 + 3);
    for (std::uint32_t i = 0; i < bram_bytes; ++i) {
        // Writes straight into the storage behind the bank, with `storage_index` turning the guest
        // address into an index, so no guest code has to run and the CPU state stays as it was.
        machine_->bus.memory[machine_->bus.storage_index(bram_base + i, BankKind::bram)] = pattern[i];
    }
    const fs::path path = dir_ / "bram.kovc";
    save_checkpoint_file(path, identity_a, machine_->bus, machine_->cpu, host_of(*machine_));
    const Bytes file = read_bytes(path);

    // The pattern went into `machine_` and never into `live_`, so matching bytes must have come
    // from the file and not from the bus passed in.
    const CheckpointBramDiagnostic record = inspect_checkpoint_bram(path, identity_a, sha_of(file), live_->bus);
    EXPECT_EQ(Bytes(record.bram.begin(), record.bram.end()), pattern);
    EXPECT_EQ(record.bram_sha256, sha_of(pattern));
    EXPECT_EQ(record.sha256, sha_of(file));
    EXPECT_EQ(record.payload_sha256, sha_of(file, host_end));
    EXPECT_EQ(record.cpu, machine_->cpu);
    EXPECT_EQ(record.host, host_of(*machine_));
    EXPECT_EQ(record.frame, machine_->bus.vdc.video_output.frames);
    EXPECT_EQ(record.raster_frames, machine_->bus.vdc.frames);
    EXPECT_EQ(record.pending_pcm_frames, machine_->bus.audio_output.pending_pcm_frames);
}

// Brings both readers to one signature so that a single table can test them. The records they
// return are dropped, since the source rules are judged by the fault text alone.
struct Reader {
    const char* name;
    std::function<void(const fs::path&, const std::string&, const std::string&, const Bus&)> read;
    // Held by reference, so the message set has to outlive the table. The rows point at the sets
    // in `detail`.
    const detail::SourceMessages& messages;
};

const Reader readers[] = {
    {"report", [](const fs::path& p, const std::string& id, const std::string& sha,
                  const Bus& live) { inspect_checkpoint_state(p, id, sha, live, nullptr); },
     detail::report_source_messages},
    {"bram", [](const fs::path& p, const std::string& id, const std::string& sha,
                const Bus& live) { inspect_checkpoint_bram(p, id, sha, live); },
     detail::bram_source_messages},
};

TEST_F(CheckpointInspectionTest, SourceMustBeAnOrdinarySinglyLinkedFileReachedDirectly) {
    // `sub` exists so that `real/sub/../cp.kovc` truly leads to the file. The hard link is made to
    // a separate copy, `twice.kovc`, because a second name for `cp.kovc` would raise its link
    // count and spoil the row that must be accepted.
    const fs::path real = dir_ / "real";
    fs::create_directories(real / "sub");
    fs::copy_file(path_, real / "cp.kovc");
    fs::create_directory_symlink(real, dir_ / "linked");
    fs::create_symlink(real / "cp.kovc", real / "link.kovc");
    fs::copy_file(path_, real / "twice.kovc");
    fs::create_hard_link(real / "twice.kovc", real / "second-name.kovc");
    // No process opens this pipe for writing, so a reader that did a plain blocking open would
    // wait forever. The row passes only if the pipe is turned away without such a wait.
    ASSERT_EQ(::mkfifo((real / "fifo.kovc").c_str(), 0600), 0);

    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        const detail::SourceMessages& m = reader.messages;
        // Apart from the first pair of rows about malformed digests, a row breaks one rule and
        // keeps the other arguments valid, so the message names that rule. The row with a missing
        // file and an identity of 64 capital letters expects the message about form, which fixes
        // the order of the checks. The last message is the same text for both readers.
        const struct {
            fs::path path;
            std::string identity;
            std::string sha;
            std::string expected;
        } cases[] = {
            {real / "cp.kovc", identity_a, sha_, no_fault},
            // The digests are checked for form before anything is looked at.
            {dir_ / "missing.kovc", std::string(64, 'A'), sha_, m.exact},
            {real / "cp.kovc", identity_a, sha_.substr(1), m.exact},
            {real / "cp.kovc", identity_a, "", m.exact},
            // ".." is refused even where it leads back to the same file.
            {real / "sub" / ".." / "cp.kovc", identity_a, sha_, m.traversal},
            {dir_ / "linked" / "cp.kovc", identity_a, sha_, m.link},
            {real / "link.kovc", identity_a, sha_, m.link},
            {real / "missing.kovc", identity_a, sha_, m.reparse},
            {real / "missing" / "cp.kovc", identity_a, sha_, m.reparse},
            {real / "twice.kovc", identity_a, sha_, m.ordinary},
            {real / "fifo.kovc", identity_a, sha_, m.ordinary},
            {real / "sub", identity_a, sha_, m.ordinary},
            // An ordinary file that is not the one named by its digest.
            {real / "cp.kovc", identity_a, std::string(64, '0'),
             "checkpoint continuation source checkpoint digest mismatch"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path.string());
            EXPECT_EQ(fault_text([&] { reader.read(c.path, c.identity, c.sha, live_->bus); }), c.expected);
        }
    }

    // Once the second name is gone the file is ordinary again.
    fs::remove(real / "second-name.kovc");
    // Removing the other name brings the link count back from 2 to 1. The bytes never changed, so
    // `sha_` still fits this copy.
    EXPECT_EQ(fault_text([&] { inspect_checkpoint_state(real / "twice.kovc", identity_a, sha_, live_->bus, nullptr); }),
              no_fault);
}

TEST_F(CheckpointInspectionTest, RelativeSourceIsWalkedFromTheCurrentDirectory) {
    // The current directory belongs to the whole process, so the results are collected first, the
    // old directory is restored, and the comparisons come last.
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    const std::string plain = fault_text([&] { inspect_checkpoint_state("cp.kovc", identity_a, sha_, live_->bus, nullptr); });
    const std::string dotted =
        fault_text([&] { inspect_checkpoint_state("./cp.kovc", identity_a, sha_, live_->bus, nullptr); });
    fs::current_path(before);
    EXPECT_EQ(plain, no_fault);
    EXPECT_EQ(dotted, no_fault);
}

TEST(CheckpointBramLayout, OnlyTheCdUnitsBankF7HoldsBackupRam) {
    // This message covers a machine whose bank F7 is not the backup RAM of an active CD unit. The
    // other one covers a machine where F7 is right but a second bank is mapped as backup RAM too.
    constexpr const char* profile = "checkpoint BRAM diagnostic requires an explicit CD/F7 BRAM profile";
    constexpr const char* canonical = "checkpoint BRAM diagnostic requires the canonical F7 bank layout";
    // The last row maps F7 to plain RAM and bank 0x10 to backup RAM. It expects the profile
    // message, so a wrong F7 is reported ahead of a stray bank.
    const struct {
        const char* name;
        std::function<void(Bus&)> change;
        std::string expected;
    } cases[] = {
        {"System Card with CD", [](Bus&) {}, no_fault},
        {"CD unit off", [](Bus& b) { b.cd_control.enabled = false; }, profile},
        {"HuCard configured", [](Bus& b) { test::LayoutEdit(b).hucard_configured() = true; }, profile},
        {"F7 not backup RAM", [](Bus& b) { b.map_banks(bram_bank, bram_bank, BankKind::ram); }, profile},
        {"no physical memory", [](Bus& b) { b.memory.reset(); }, profile},
        {"a second backup-RAM bank", [](Bus& b) { b.map_banks(0xF6, 0xF6, BankKind::bram); }, canonical},
        {"backup RAM moved", [](Bus& b) {
             b.map_banks(bram_bank, bram_bank, BankKind::ram);
             b.map_banks(0x10, 0x10, BankKind::bram);
         }, profile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for every row, because the edit changes the bus and would carry over into
        // the next case. The rule looks at the layout, so the machine never has to run.
        auto machine = test::system_card_machine(SystemCardProfile::standard, false);
        c.change(machine->bus);
        EXPECT_EQ(fault_text([&] { require_bram_layout(machine->bus); }), c.expected);
    }

    // A HuCard machine fails the rule as built, with no edit.
    auto hucard = test::hucard_machine(test::guest_program("checkpoint_split"), HuCardProfile::base);
    EXPECT_EQ(fault_text([&] { require_bram_layout(hucard->bus); }), profile);
}

TEST(CheckpointBramLayout, HuCardCheckpointIsRefusedAndALiveMachineWithoutTheLayoutBeforeTheFileIsRead) {
    test::ScratchDir dir;
    auto hucard = test::hucard_machine(test::guest_program("checkpoint_split"), HuCardProfile::base);
    ASSERT_EQ(hucard->run(1000), Exit::executed);
    CheckpointHostState host;
    // The next poll stands exactly at the saved tick here, while `host_of` puts it 20000 ticks
    // later.
    host.next_poll = hucard->cpu.ticks;
    for (std::size_t slot = 0; slot < 5; ++slot) host.remote[slot] = hucard->bus.joypad.pads[slot].pressed;
    const fs::path path = dir / "card.kovc";
    save_checkpoint_file(path, identity_a, hucard->bus, hucard->cpu, host);
    const std::string sha = sha_of(read_bytes(path));
    // The HuCard bus is both the source of the file and the live machine, so file and machine
    // agree and the missing backup RAM is what is left to refuse.
    EXPECT_EQ(fault_text([&] { inspect_checkpoint_bram(path, identity_a, sha, hucard->bus); }),
              "checkpoint BRAM diagnostic requires an explicit CD/F7 BRAM profile");
    // The typed report reads the same file.
    EXPECT_EQ(fault_text([&] { inspect_checkpoint_state(path, identity_a, sha, hucard->bus, nullptr); }), no_fault);

    // A file the load would refuse: the live machine's layout speaks first.
    write_bytes(dir / "junk.kovc", {1, 2, 3});
    // `sha` belongs to `card.kovc`, so these three bytes could not pass the digest check. Getting
    // the layout message instead shows that the live bus is examined first.
    EXPECT_EQ(fault_text([&] { inspect_checkpoint_bram(dir / "junk.kovc", identity_a, sha, hucard->bus); }),
              "checkpoint BRAM diagnostic requires an explicit CD/F7 BRAM profile");
}

}  // namespace
}  // namespace kov
