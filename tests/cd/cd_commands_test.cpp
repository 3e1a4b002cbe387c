// READ(6), REQUEST SENSE, READ TOC and unknown opcodes, driven through the
// transport's ports against an in-memory disc.
#include <gtest/gtest.h>

#include <memory>

#include "platform/fault.hpp"
#include "tests/cd/support/cd_drive.hpp"
#include "tests/support/fault_text.hpp"

namespace kov::test {
namespace {

using test::fault_text;

// Sends command bytes to the drive and compares the data, status and message bytes that come back
// with the drive's counters and sense state. The helpers build the command blocks, with the LBA
// high byte first in READ(6). A test either runs a whole exchange with command(), or calls
// select(), send() and reply() in that order to look at the drive in between. A READ fills its
// data from the attached disc at timed loads, while a failed command leaves a pending sense that
// the next REQUEST SENSE returns and clears.
std::vector<std::uint8_t> read6(std::uint32_t lba, std::uint8_t count) {
    return {0x08, static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
            static_cast<std::uint8_t>(lba), count, 0};
}

// The track number is BCD, so track 12 is passed as 0x12, and 0xAA asks for the lead-out. The
// unused bytes still have to be sent, because the drive waits for all ten.
std::vector<std::uint8_t> toc_command(std::uint8_t mode, std::uint8_t track = 0) {
    return {0xDE, mode, track, 0, 0, 0, 0, 0, 0, 0};
}

// Byte i of sector lba + s lands at offset s * 2048 + i, so comparing the whole vector checks
// sector order and total length as well as content.
std::vector<std::uint8_t> expected_sectors(std::uint32_t lba, std::uint32_t count) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t s = 0; s < count; ++s) {
        for (std::uint32_t i = 0; i < 2048; ++i) out.push_back(fake_sector_byte(lba + s, i));
    }
    return out;
}

// 150 ms of the 21477273 Hz master clock, the fixed profile's seek.
constexpr std::uint64_t fixed_seek = 3221590;

// Both ways of taking data must give the same bytes and counters: port 8 acknowledges by itself,
// port 1 needs an ACK pulse. Disc and host are rebuilt for each pass so that the counters start at
// zero.
TEST(CdRead, SectorsArriveAfterSeekAndPerSectorTime) {
    for (bool auto_ack : {false, true}) {
        SCOPED_TRACE(auto_ack ? "$1808" : "$1801 with ACK");
        auto disc = std::make_shared<FakeDisc>(make_toc(1000));
        Host h(disc);
        h.select();
        h.send(read6(100, 3));
        const std::uint64_t issued = h.now();
        EXPECT_EQ(h.cd.scsi.phase, Scsi::data_in);
        EXPECT_TRUE(h.cd.scsi.read_active);
        // The seek is 0.15 * 21477273 cut to whole ticks, and one sector time is 21477273 / 75,
        // also cut. The first sector is therefore due 3221590 + 286363 = 3507953 ticks after the
        // command.
        EXPECT_EQ(h.cd.scsi.load_deadline, issued + fixed_seek + 286363);
        // The phase turns to DATA IN as soon as the command is accepted, but no byte is offered
        // until a sector has loaded. A host has to wait for REQ, not for the phase.
        EXPECT_EQ(h.cd.scsi.signals & Scsi::req, 0);
        h.wait_req();
        EXPECT_EQ(h.now(), issued + fixed_seek + 286363);
        // Later sectors are timed from the previous load and pay no second seek.
        EXPECT_EQ(h.cd.scsi.load_deadline, h.now() + 286363);  // the next sector
        const Reply r = h.reply(auto_ack);
        EXPECT_EQ(r.data, expected_sectors(100, 3));
        EXPECT_EQ(r.status, std::vector<std::uint8_t>{0x00});
        EXPECT_EQ(r.message, std::vector<std::uint8_t>{0x00});
        EXPECT_EQ(h.cd.sectors_read, 3u);
        EXPECT_EQ(h.cd.read_commands, 1u);
        // 6144 bytes: the status and message bytes are acknowledged too but are not counted as
        // data.
        EXPECT_EQ(h.cd.data_bytes_acked, 3u * 2048);
        // The position ends one past the last sector read, 100 + 3.
        EXPECT_EQ(h.cd.scsi.current_lba, 103u);
        EXPECT_EQ(h.cd.read_retries, 0u);
    }
}

TEST(CdRead, LoadIsPostponedWhileTheHostHoldsTheSector) {
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host h(disc);
    h.select();
    h.send(read6(0, 2));
    h.wait_req();
    const std::uint64_t first = h.now();
    h.take();  // one byte taken, 2047 left
    // The second load falls due while 2047 bytes of the first sector are still unread. Loading now
    // would overwrite them, so the drive counts a retry and moves the deadline on by 6228408
    // ticks.
    h.cd.advance_to(first + 286363);
    EXPECT_EQ(h.cd.read_retries, 1u);
    EXPECT_EQ(h.cd.scsi.load_deadline, first + 286363 + 6228408);
    EXPECT_EQ(h.cd.sectors_read, 1u);
    const Reply r = h.reply();
    // One byte was taken before the postponed load, so the reply holds 2047 + 2048 = 4095 bytes
    // and none is lost or repeated.
    EXPECT_EQ(r.data.size(), 2047u + 2048u);
    EXPECT_EQ(h.cd.sectors_read, 2u);
}

TEST(CdRead, CountZeroMeansTwoHundredFiftySixSectors) {
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host h(disc);
    h.select();
    h.send(read6(7, 0));
    // Checked right after the command, before a load can lower the count.
    EXPECT_EQ(h.cd.scsi.load_remaining, 256u);
    EXPECT_EQ(h.cd.scsi.load_lba, 7u);
}

TEST(CdRead, ReadStopsCdAudioIntoIdle) {
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host h(disc);
    // Playback is faked by setting the state and both deadlines directly, so the test depends on
    // no audio command.
    h.cd.audio.state = CdAudio::playing;
    h.cd.audio.sector_deadline = 5000000;
    h.cd.audio.deadline = 5000000;
    h.select();
    h.send(read6(7, 1));
    EXPECT_EQ(h.cd.audio.state, CdAudio::idle);
    // Zero means nothing is scheduled; a deadline left at 5000000 would still be pending while the
    // READ runs.
    EXPECT_EQ(h.cd.audio.deadline, 0u);
}

// One way for a READ to fail and the sense it must leave. With reason 99 the disc has no injected
// error and the drive has to refuse the LBA itself.
struct SenseRow {
    const char* name;
    std::uint32_t reason;  // injected reader error, or 99 for a command-level failure
    std::vector<std::uint8_t> command;
    std::uint8_t key, asc, ascq;
    std::optional<std::uint32_t> lba;
};

TEST(CdSense, EveryErrorGivesItsSenseUnderEveryPolicy) {
    // The data track covers LBA 10 to 499 and the audio track runs from 500 to the leadout at
    // 1000. LBA 50 thus passes the drive's own checks and can fail only in the reader, while 9,
    // 600 and 1000 are refused before that.
    const std::vector<CdToc::Track> tracks = {{10, CdToc::data_type}, {500, CdToc::audio_type}};
    const SenseRow rows[] = {
        {"reader: outside the disc", 0, read6(50, 1), 0x05, 0x25, 0x00, 50},
        {"reader: audio sector", 1, read6(50, 1), 0x03, 0x1D, 0x00, 50},
        {"reader: gap", 2, read6(50, 1), 0x05, 0x00, 0x00, 50},
        {"reader: raw header", 3, read6(50, 1), 0x03, 0x11, 0x05, 50},
        {"READ at the leadout", 99, read6(1000, 1), 0x05, 0x25, 0x00, 1000},
        {"READ before the first track", 99, read6(9, 1), 0x05, 0x25, 0x00, 9},
        {"READ of an audio track", 99, read6(600, 1), 0x03, 0x1D, 0x00, 600},
    };
    // The policy governs unknown opcodes, so the sense of a failed READ must come out the same
    // under all three values.
    for (auto policy : {CdUnknownCommandPolicy::fault, CdUnknownCommandPolicy::vesk_good,
                        CdUnknownCommandPolicy::nec_invalid}) {
        for (const SenseRow& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " policy " + std::to_string(static_cast<int>(policy)));
            auto disc = std::make_shared<FakeDisc>(make_toc(1000, tracks));
            // The last argument is the LBA named in the error, which has to match the requested
            // one for the error to become sense data.
            if (row.reason != 99) disc->fail(50, row.reason, 50);
            Host h(disc);
            h.cd.unknown_policy = policy;
            const Reply r = h.command(row.command);
            EXPECT_TRUE(r.data.empty());
            EXPECT_EQ(r.status, std::vector<std::uint8_t>{0x02});
            EXPECT_EQ(r.message, std::vector<std::uint8_t>{0x02});
            EXPECT_EQ(h.cd.pending_sense, (CdSense{row.key, row.asc, row.ascq, 0, row.lba}));
            // A failed READ counts as a command, as a read error and as a sense error, once in
            // each counter.
            EXPECT_EQ(h.cd.read_errors, 1u);
            EXPECT_EQ(h.cd.read_commands, 1u);
            EXPECT_EQ(h.cd.sense_errors, 1u);
            EXPECT_FALSE(h.cd.scsi.read_active);
            const Reply sense = h.command({0x03, 0, 0, 0, 18, 0});
            // Key, ASC and ASCQ go to bytes 2, 12 and 13, and byte 7 holds 0x0A, the ten bytes
            // that follow it. The failing LBA stays in pending_sense and does not appear in the
            // reply, so bytes 3 to 6 are zero.
            std::vector<std::uint8_t> want(18, 0);
            want[0] = 0x70;
            want[2] = row.key;
            want[7] = 0x0A;
            want[12] = row.asc;
            want[13] = row.ascq;
            EXPECT_EQ(sense.data, want);
            EXPECT_EQ(h.cd.pending_sense, CdSense{});
        }
    }
}

TEST(CdSense, ReaderErrorsThatEndTheRun) {
    auto named = std::make_shared<FakeDisc>(make_toc(1000));
    // The reader fails at LBA 50 but names 51, so the drive cannot tie the error to its request
    // and faults where it would otherwise set a sense.
    named->fail(50, 0, 51);
    Host a(named);
    EXPECT_EQ(fault_text([&] { a.command(read6(50, 1)); }), "CD provider error does not identify the requested LBA");
    auto odd = std::make_shared<FakeDisc>(make_toc(1000));
    // Categories 0 to 3 map to sense codes in the table above; 4 is the first value past them.
    odd->fail(50, 4, 50);
    Host b(odd);
    EXPECT_EQ(fault_text([&] { b.command(read6(50, 1)); }), "CD provider returned an unknown sector error category");
    Host c;
    EXPECT_EQ(fault_text([&] { c.command(read6(0, 1)); }), "CD READ $08 requires a read-only sector provider");
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host d(disc);
    d.select();
    d.send(read6(0, 1));
    // The reader is dropped after the command was accepted and before its first load, so the fault
    // comes from the load step and not from the command check.
    d.cd.provider.reset();
    EXPECT_EQ(fault_text([&] { d.step(); }), "CD READ lost its read-only sector provider");
    Host e;
    e.cd.sense_commands = ~std::uint64_t{0};
    EXPECT_EQ(fault_text([&] { e.command({0x03, 0, 0, 0, 0, 0}); }), "CD sense command counter overflow");
}

TEST(CdReadToc, RepliesInBcd) {
    // Twelve tracks make BCD visible: the count comes back as 0x12, where plain binary would give
    // 0x0C.
    std::vector<CdToc::Track> twelve;
    for (std::uint32_t i = 0; i < 12; ++i) {
        twelve.push_back({i * 1000, i == 0 ? CdToc::data_type : CdToc::audio_type});
    }
    twelve[1].lba = 1234;  // 1234 + 150 = 1384 frames = 00:18:34
    struct Row {
        const char* name;
        std::uint32_t leadout;
        std::vector<std::uint8_t> command;
        std::vector<std::uint8_t> reply;
    };
    // Times are the LBA plus 150 frames, split at 75 frames per second. The lead-out at 20000
    // gives 20150 = 4 * 4500 + 28 * 75 + 50, so 04:28:50. 449849 gives 449999 frames, 99:59:74,
    // the last time that two minute digits can hold. In mode 2 the fourth byte is 0x04 for the
    // data track and 0x00 for audio tracks and the lead-out.
    const Row rows[] = {
        {"mode 0, 12 tracks", 20000, toc_command(0), {0x01, 0x12, 0x00, 0x00}},
        {"mode 1 at the leadout bound", 449849, toc_command(1), {0x99, 0x59, 0x74, 0x00}},
        {"mode 1", 20000, toc_command(1), {0x04, 0x28, 0x50, 0x00}},  // 20150 frames
        {"mode 2 track 1", 20000, toc_command(2, 0x01), {0x00, 0x02, 0x00, 0x04}},
        {"mode 2 track 0 counts as 1", 20000, toc_command(2, 0x00), {0x00, 0x02, 0x00, 0x04}},
        {"mode 2 track 2", 20000, toc_command(2, 0x02), {0x00, 0x18, 0x34, 0x00}},
        {"mode 2 track 12", 20000, toc_command(2, 0x12), {0x02, 0x28, 0x50, 0x00}},  // 11150 frames
        {"mode 2 lead-out", 20000, toc_command(2, 0xAA), {0x04, 0x28, 0x50, 0x00}},
        {"mode 2 above the count", 20000, toc_command(2, 0x13), {0x04, 0x28, 0x50, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host h;
        h.cd.set_toc(make_toc(row.leadout, twelve));
        h.select();
        h.send(row.command);
        EXPECT_EQ(h.cd.scsi.event, 6u);
        // The reply is not offered at once: it is scheduled 9000 ticks after the last command
        // byte.
        EXPECT_EQ(h.cd.scsi.deadline, h.now() + 9000);
        const Reply r = h.reply();
        EXPECT_EQ(r.data, row.reply);
        EXPECT_EQ(r.status, std::vector<std::uint8_t>{0x00});
        EXPECT_EQ(h.cd.toc_replies, 1u);
    }
    Host bad;
    bad.cd.set_toc(make_toc(20000, twelve));
    // The low digit of 0x1A is above 9, so it is no BCD number; 0xAA escapes this rule because it
    // stands for the lead-out.
    EXPECT_EQ(fault_text([&] { bad.command(toc_command(2, 0x1A)); }), "invalid BCD CD directory track");
    Host mode;
    mode.cd.set_toc(make_toc(20000, twelve));
    EXPECT_EQ(fault_text([&] { mode.command(toc_command(3)); }), "unsupported CD directory mode");
}

TEST(CdUnknown, ThePoliciesAndTheRecord) {
    CdCommandOrigin origin;
    origin.valid = true;
    origin.pc = 0xE123;
    origin.ticks = 77;
    origin.fetch_mask = 0x7F;

    Host fault;
    fault.select();
    // The captured origin is waiting when the opcode arrives. Recording the command moves it to
    // unknown_origin and empties the capture, so a later command cannot inherit it.
    fault.cd.origin_capture = origin;
    EXPECT_EQ(fault_text([&] { fault.send({0xFF}); }),
              "unsupported CD command $FF (captured 1 bytes; unsupported command semantics)");
    // The record is written before the fault is raised, which is why it can still be read here.
    EXPECT_EQ(fault.cd.attempts[0xFF], 1u);
    EXPECT_EQ(fault.cd.unknown_command_size, 1u);
    EXPECT_EQ(fault.cd.unknown_origin, origin);
    EXPECT_EQ(fault.cd.origin_capture, CdCommandOrigin{});
    EXPECT_EQ(fault.cd.scsi.last_command[0], 0xFF);

    Host good;
    good.cd.unknown_policy = CdUnknownCommandPolicy::vesk_good;
    good.select();
    good.send({0x12});
    // Answered after the first byte, with no data.
    EXPECT_EQ(good.cd.scsi.phase, Scsi::status_phase);
    EXPECT_EQ(good.cd.irq_active & 0x20, 0x20);
    const Reply g = good.reply();
    EXPECT_TRUE(g.data.empty());
    EXPECT_EQ(g.status, std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(good.cd.accepted_responses, 1u);
    EXPECT_EQ(good.cd.attempts[0x12], 1u);

    Host nec;
    nec.cd.unknown_policy = CdUnknownCommandPolicy::nec_invalid;
    nec.select();
    // Opcode plus ten parameters make 11 bytes, one short of the group's length. This policy
    // collects the whole command first, so the drive stays in COMMAND and schedules the next
    // request.
    nec.send({0xA5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(nec.cd.scsi.phase, Scsi::command_phase);  // group $A takes 12 bytes
    EXPECT_EQ(nec.cd.scsi.event, 2u);
    nec.send({11});
    const Reply n = nec.reply();
    EXPECT_EQ(n.status, std::vector<std::uint8_t>{0x02});
    // The sense carries no LBA, since an unknown opcode addresses no sector.
    EXPECT_EQ(nec.cd.pending_sense, (CdSense{0x05, 0x20, 0x00, 0, std::nullopt}));
    EXPECT_EQ(nec.cd.invalid_responses, 1u);
    EXPECT_EQ(nec.cd.unknown_command_size, 12u);
    EXPECT_EQ(nec.cd.unknown_command[11], 11);
}

TEST(CdUnknown, AudioOpcodeWithoutCdAudioAlwaysFaultsAfterTheRecord) {
    for (auto policy : {CdUnknownCommandPolicy::fault, CdUnknownCommandPolicy::vesk_good,
                        CdUnknownCommandPolicy::nec_invalid}) {
        SCOPED_TRACE(static_cast<int>(policy));
        Host h;
        h.cd.unknown_policy = policy;
        h.select();
        // All ten bytes are taken before the fault even under vesk_good, which answered $12 after
        // one byte. The opcode's length is known although the command cannot be run here.
        EXPECT_EQ(fault_text([&] { h.send({0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }),
                  "unsupported CD command $D8 (captured 10 bytes; unsupported command semantics)");
        EXPECT_EQ(h.cd.attempts[0xD8], 1u);
        EXPECT_EQ(h.cd.scsi.last_command_size, 10u);
        // The sum is zero only if neither policy's response was counted.
        EXPECT_EQ(h.cd.accepted_responses + h.cd.invalid_responses, 0u);
    }
}

TEST(CdUnknown, CounterOverflows) {
    Host a;
    a.cd.attempts[0x12] = ~std::uint64_t{0};
    a.select();
    // The attempt counter is checked first, so its overflow replaces the usual unsupported-command
    // fault.
    EXPECT_EQ(fault_text([&] { a.send({0x12}); }), "CD unknown-command diagnostic counter overflow");
    Host b;
    b.cd.unknown_policy = CdUnknownCommandPolicy::vesk_good;
    b.cd.accepted_responses = ~std::uint64_t{0};
    b.select();
    EXPECT_EQ(fault_text([&] { b.send({0x12}); }), "CD unknown-command response counter overflow");
    Host c;
    c.cd.unknown_policy = CdUnknownCommandPolicy::nec_invalid;
    c.cd.invalid_responses = ~std::uint64_t{0};
    c.select();
    // Ten bytes are needed here because nec_invalid responds after the full command; the vesk_good
    // case above overflows on its first byte.
    EXPECT_EQ(fault_text([&] { c.send({0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }),
              "CD invalid-command response counter overflow");
}

}  // namespace
}  // namespace kov::test
