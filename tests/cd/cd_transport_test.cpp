// The drive's bus as a host sees it through the ports: phases, signal lines,
// the delays between steps, status and message bytes, select and reset in the
// middle of things, the clock and the attachment of a disc.
#include <gtest/gtest.h>

#include <memory>

#include "platform/fault.hpp"
#include "tests/cd/support/cd_drive.hpp"
#include "tests/support/fault_text.hpp"

namespace kov::test {
namespace {

using test::fault_text;

// Plays the host's side of the bus through the drive's ports and checks phase, signals, interrupts
// and deadlines after each step. The drive keeps one pending event with its deadline, and sector
// loads and the automatic ACK release have deadlines of their own. step() and advance_to() move
// the clock to make these happen. A command passes through selection, COMMAND, DATA IN when there
// is data, status, message and back to bus free, and within a phase the next byte is offered only
// after the host has acknowledged the last one.
TEST(CdTransport, TestUnitReadyLifecycleWithEveryDelay) {
    Host h;
    h.cd.transport_write(0, 0x81);
    EXPECT_EQ(h.cd.scsi.event, 1u);
    EXPECT_EQ(h.cd.scsi.deadline, 75000u);
    // One tick early nothing may have changed, which pins the delay exactly.
    h.cd.advance_to(74999);
    EXPECT_EQ(h.cd.scsi.phase, Scsi::bus_free);
    h.cd.advance_to(75000);
    EXPECT_EQ(h.cd.scsi.phase, Scsi::command_phase);
    EXPECT_EQ(h.cd.transport_read(0), 0xD0);  // BSY, REQ, C/D
    // The mask covers the two transfer interrupts: 0x40 goes with offered data and 0x20 with
    // offered status.
    EXPECT_EQ(h.cd.irq_active & 0x60, 0);

    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(h.cd.scsi.signals & Scsi::req, 0);
        const std::uint64_t released = h.now();
        // The byte has to be on the data port before the pulse, because the drive takes it when
        // ACK rises.
        h.cd.transport_write(1, 0x00);
        h.ack_pulse();
        EXPECT_EQ(h.cd.scsi.signals & Scsi::req, 0);
        // Five bytes leave the command incomplete, so a new request follows after 3000 ticks. The
        // sixth completes it and starts the much longer execution delay.
        if (i < 5) {
            EXPECT_EQ(h.cd.scsi.event, 2u);
            EXPECT_EQ(h.cd.scsi.deadline, released + 3000);
            h.step();
        } else {
            EXPECT_EQ(h.cd.scsi.event, 3u);
            EXPECT_EQ(h.cd.scsi.deadline, released + 450000);
            // The buffer is emptied for the next command as soon as this one is complete, and its
            // length survives in last_command_size.
            EXPECT_EQ(h.cd.scsi.command_size, 0u);
            EXPECT_EQ(h.cd.scsi.last_command_size, 6u);
        }
    }
    h.step();
    EXPECT_EQ(h.cd.scsi.phase, Scsi::status_phase);
    EXPECT_EQ(h.cd.transport_read(0), 0xD8);  // BSY, REQ, C/D, I/O
    EXPECT_EQ(h.cd.irq_active & 0x60, 0x20);
    EXPECT_EQ(h.cd.transport_read(1), 0x00);
    const std::uint64_t t = h.now();
    h.ack_pulse();
    // Acknowledging the status byte also withdraws its interrupt.
    EXPECT_EQ(h.cd.irq_active & 0x60, 0);
    EXPECT_EQ(h.cd.scsi.event, 4u);
    EXPECT_EQ(h.cd.scsi.deadline, t + 1500);
    h.step();
    EXPECT_EQ(h.cd.transport_read(0), 0xF8);  // MESSAGE IN
    EXPECT_EQ(h.cd.transport_read(1), 0x00);
    h.ack_pulse();
    EXPECT_EQ(h.cd.scsi.event, 5u);
    // The status delay has used up 1500 ticks, and the message acknowledgement adds 1500 more.
    EXPECT_EQ(h.cd.scsi.deadline, t + 3000);
    h.step();
    EXPECT_EQ(h.cd.scsi.phase, Scsi::bus_free);
    EXPECT_EQ(h.cd.transport_read(0), 0x00);
}

TEST(CdTransport, StatusAndMessageRepeatTheStatusValue) {
    Host h;  // no TOC: READ TOC fails with CHECK CONDITION
    const Reply bad = h.command({0xDE, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(bad.data.empty());
    EXPECT_EQ(bad.status, std::vector<std::uint8_t>{0x02});
    EXPECT_EQ(bad.message, std::vector<std::uint8_t>{0x02});
    // The failure before it leaves no trace in the next command's status.
    const Reply good = h.command({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(good.status, std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(good.message, std::vector<std::uint8_t>{0x00});
}

TEST(CdTransport, RequestSenseRepliesAtOnceAndClearsTheSense) {
    Host h;
    h.command({0xDE, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // medium not present
    ASSERT_EQ(h.cd.pending_sense, (CdSense{0x02, 0x0B, 0x00, 0, std::nullopt}));
    h.select();
    h.send({0x03, 0, 0, 0, 18, 0});
    // The first byte is offered at once, in DATA IN with the data interrupt.
    EXPECT_EQ(h.cd.scsi.phase, Scsi::data_in);
    EXPECT_NE(h.cd.scsi.signals & Scsi::req, 0);
    EXPECT_EQ(h.cd.irq_active & 0x60, 0x40);
    // The sense is cleared when the reply is built, so a host that stops reading halfway cannot
    // ask for it again.
    EXPECT_EQ(h.cd.pending_sense, CdSense{});
    h.cd.transport_read(1);
    const std::uint64_t t = h.now();
    h.ack_pulse();
    EXPECT_EQ(h.cd.scsi.event, 7u);
    // Data bytes follow each other after 900 ticks, where command bytes took 3000.
    EXPECT_EQ(h.cd.scsi.deadline, t + 900);
    Reply rest = h.reply();
    // One byte was taken by hand above, so index n here is byte n + 1 of the reply.
    ASSERT_EQ(rest.data.size(), 17u);
    EXPECT_EQ(rest.data[1], 0x02);  // key, the second byte of the reply
    EXPECT_EQ(rest.data[11], 0x0B);
    EXPECT_EQ(h.cd.sense_commands, 1u);
    EXPECT_EQ(h.cd.data_bytes_acked, 18u);

    // With no error pending the reply keeps its full length and its two fixed bytes, and the rest
    // is zero.
    const Reply again = h.command({0x03, 0, 0, 0, 18, 0});
    std::vector<std::uint8_t> empty(18, 0);
    empty[0] = 0x70;
    empty[7] = 0x0A;
    EXPECT_EQ(again.data, empty);
}

TEST(CdTransport, SelectDuringDataInEndsTheTransferWithEightZeroStatusBytes) {
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host h(disc);
    h.select();
    h.send({0x08, 0, 0, 10, 3, 0});
    h.wait_req();
    // Taking one byte puts the drive in the middle of a sector when the selection arrives.
    h.take();
    ASSERT_EQ(h.cd.scsi.phase, Scsi::data_in);
    // Saved before the selection so that both can be compared afterwards.
    const std::uint32_t remaining = h.cd.scsi.load_remaining;
    const std::uint64_t load_at = h.cd.scsi.load_deadline;
    h.cd.transport_write(0, 0x81);
    EXPECT_EQ(h.cd.scsi.phase, Scsi::status_phase);
    EXPECT_EQ(h.cd.scsi.event, 1u);
    // Selecting in the middle of a transfer takes 900000 ticks, against 75000 from a free bus.
    EXPECT_EQ(h.cd.scsi.deadline, h.now() + 900000);
    EXPECT_FALSE(h.cd.scsi.read_active);
    // A running READ keeps its loads.
    EXPECT_EQ(h.cd.scsi.load_remaining, remaining);
    EXPECT_EQ(h.cd.scsi.load_deadline, load_at);

    // The first status acknowledgement takes the one event slot, so the
    // selection never completes while the host drains the status.
    std::vector<std::uint8_t> status;
    for (;;) {
        h.wait_req();
        // The first request outside the status phase ends the loop and leaves its message byte
        // untaken for the check below.
        if (h.cd.scsi.phase != Scsi::status_phase) break;
        status.push_back(h.take());
    }
    EXPECT_EQ(status, std::vector<std::uint8_t>(8, 0x00));
    EXPECT_EQ(h.cd.scsi.phase, Scsi::message_in);
    EXPECT_EQ(h.take(), 0x00);
}

TEST(CdTransport, SelectDuringDataInLeftAloneReachesCommand) {
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host h(disc);
    h.select();
    // REQUEST SENSE has its whole reply ready, so no sector loads take part in this timing.
    h.send({0x03, 0, 0, 0, 18, 0});
    h.cd.transport_write(0, 0x81);
    const std::uint64_t t = h.now();
    h.cd.advance_to(t + 899999);
    EXPECT_EQ(h.cd.scsi.phase, Scsi::status_phase);
    h.cd.advance_to(t + 900000);
    EXPECT_EQ(h.cd.scsi.phase, Scsi::command_phase);
    // Status bytes that the host never took are dropped when the selection completes.
    EXPECT_FALSE(h.cd.scsi.status_pending);
}

TEST(CdTransport, SelectingAgainKeepsTheCommandBytesReceived) {
    Host h;
    h.select();
    h.send({0x00, 0, 0});
    h.cd.transport_write(0, 0x81);
    h.wait_req();
    EXPECT_EQ(h.cd.scsi.phase, Scsi::command_phase);
    // Three bytes were in before the second selection and three follow, so the command completes
    // at six; starting over would leave it waiting for three more.
    EXPECT_EQ(h.cd.scsi.command_size, 3u);
    h.send({0, 0, 0});
    EXPECT_EQ(h.cd.scsi.event, 3u);  // six bytes in all: TEST UNIT READY
}

TEST(CdTransport, ResetStopsAReadAndShowsRstUntilReleased) {
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host h(disc);
    h.select();
    h.send({0x08, 0, 0, 20, 4, 0});
    h.take();
    ASSERT_NE(h.cd.scsi.current_lba, 0u);
    // 0x6C has both transfer bits set, 0x60, plus 0x0C. Reset may clear only the first pair, which
    // leaves 0x0C.
    h.cd.irq_active = 0x6C;
    h.cd.transport_write(4, 0x02);
    EXPECT_EQ(h.cd.scsi.load_remaining, 0u);
    EXPECT_EQ(h.cd.scsi.load_deadline, 0u);
    EXPECT_EQ(h.cd.scsi.current_lba, 0u);
    EXPECT_EQ(h.cd.scsi.phase, Scsi::bus_free);
    // An exact comparison: RST is the one line left, so BSY, REQ and the phase lines must have
    // dropped.
    EXPECT_EQ(h.cd.scsi.signals, Scsi::rst);
    EXPECT_EQ(h.cd.irq_active, 0x0C);
    // Reset leaves audio stopped, unlike a READ, which leaves it idle.
    EXPECT_EQ(h.cd.audio.state, CdAudio::stopped);
    EXPECT_EQ(h.cd.sectors_read, 1u);  // counters survive
    EXPECT_TRUE(h.cd.scsi.enabled);
    // While held, ACK cannot be raised.
    h.cd.transport_write(2, 0x80);
    EXPECT_FALSE(h.cd.ack);
    h.cd.transport_write(4, 0x00);
    EXPECT_EQ(h.cd.scsi.signals, 0);
    EXPECT_EQ(h.cd.reset, 0);
}

TEST(CdTransport, DataPortEightAcknowledgesAndReleasesAfter21Ticks) {
    Host h;
    h.select();
    h.send({0x03, 0, 0, 0, 18, 0});
    const std::uint64_t t = h.now();
    // Reading port 8 returns the first sense byte and raises ACK in the same access, so the
    // request drops at once.
    EXPECT_EQ(h.cd.transport_read(8), 0x70);
    EXPECT_TRUE(h.cd.ack);
    EXPECT_EQ(h.cd.scsi.auto_ack_deadline, t + 21);
    EXPECT_EQ(h.cd.scsi.signals & Scsi::req, 0);
    h.cd.advance_to(t + 21);
    EXPECT_FALSE(h.cd.ack);
    EXPECT_EQ(h.cd.scsi.event, 7u);
    // The gap to the next byte counts from the release of ACK and not from the read: 21 + 900 =
    // 921 ticks after t.
    EXPECT_EQ(h.cd.scsi.deadline, t + 21 + 900);
    // Nothing offered (REQ low): the read shows the next byte already on the
    // lines but neither acknowledges it nor arms the release.
    EXPECT_EQ(h.cd.transport_read(8), 0x00);
    EXPECT_FALSE(h.cd.ack);
    EXPECT_EQ(h.cd.scsi.auto_ack_deadline, 0u);
}

TEST(CdTransport, ClockRules) {
    CdControl off;
    // A bare CdControl has its transport disabled, unlike the one inside Host.
    off.advance_to(1000);
    EXPECT_EQ(off.scsi.master_ticks, 0u);  // transport disabled: the clock stands

    Host h;
    h.cd.advance_to(500);
    EXPECT_EQ(fault_text([&] { h.cd.advance_to(499); }), "CPU/CD clock regression");

    // Every postponed sector load is a time point of its own.
    auto disc = std::make_shared<FakeDisc>(make_toc(1000));
    Host r(disc);
    // Set by hand to look like a READ whose host never takes the buffered sector: 2048 bytes are
    // waiting and one more load is due at tick 1, so every attempt is postponed.
    r.cd.scsi.phase = Scsi::data_in;
    r.cd.scsi.response_length = 2048;
    r.cd.scsi.load_remaining = 1;
    r.cd.scsi.load_deadline = 1;
    // Attempts fall at 1 + k * 6228408 for k from 0 to 999999, a million in one call, which is
    // still allowed.
    r.cd.advance_to(1 + 999999ull * 6228408);
    EXPECT_EQ(r.cd.read_retries, 1000000u);
    Host s(disc);
    s.cd.scsi.phase = Scsi::data_in;
    s.cd.scsi.response_length = 2048;
    s.cd.scsi.load_remaining = 1;
    s.cd.scsi.load_deadline = 1;
    // One interval further adds attempt number 1000001, which exceeds the budget. The limit counts
    // events within one call, not ticks.
    EXPECT_EQ(fault_text([&] { s.cd.advance_to(1 + 1000000ull * 6228408); }),
              "CD event budget exceeded for one clock advance");
}

TEST(CdTransport, FaultsOfThePortsAndTheMachinery) {
    struct Case {
        const char* name;
        std::function<void(Host&)> act;
        const char* message;
    };
    // Each case forces a state that a normal exchange does not reach and names the exact fault it
    // must raise.
    const Case cases[] = {
        {"policy above 2 on read", [](Host& h) { h.cd.unknown_policy = CdUnknownCommandPolicy{3}; h.cd.transport_read(0); },
         "invalid CD unknown-command policy"},
        {"policy above 2 on advance", [](Host& h) { h.cd.unknown_policy = CdUnknownCommandPolicy{3}; h.cd.advance_to(1); },
         "invalid CD unknown-command policy"},
        {"port 3", [](Host& h) { h.cd.transport_write(3, 0); }, "invalid CD transport port"},
        {"port 5", [](Host& h) { h.cd.transport_write(5, 0); }, "invalid CD transport port"},
        {"bad event", [](Host& h) { h.cd.scsi.event = 9; h.cd.scsi.deadline = 5; h.cd.advance_to(5); },
         "invalid CD transport event"},
        {"17th command byte",
         [](Host& h) {
             // Selecting first matters, because ACK takes a command byte only while one is
             // requested. With the size set to 16, the next byte is the 17th.
             h.select();
             h.cd.scsi.command_size = 16;
             h.cd.transport_write(2, 0x80);
         },
         "CD command buffer overflow"},
        {"selection past the last tick",
         [](Host& h) {
             // Ten ticks are left before the counter's maximum, far fewer than the selection delay
             // needs.
             h.cd.scsi.master_ticks = ~std::uint64_t{0} - 10;
             h.cd.transport_write(0, 0);
         },
         "CD transport clock overflow"},
        {"automatic ACK past the last tick",
         [](Host& h) {
             // The exchange comes before the clock is moved, since its own delays would otherwise
             // overflow first. Then five ticks remain, and releasing ACK needs 21.
             h.select();
             h.send({0x03, 0, 0, 0, 18, 0});
             h.cd.scsi.master_ticks = ~std::uint64_t{0} - 5;
             h.cd.transport_read(8);
         },
         "CD automatic ACK clock overflow"},
        {"sense errors at maximum",
         [](Host& h) {
             h.cd.sense_errors = ~std::uint64_t{0};
             // With no disc the directory command fails and would count one more sense error, but
             // the counter is already full.
             h.command({0xDE, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         },
         "CD sense error counter overflow"},
        {"status of length 0", [](Host& h) { h.cd.start_status(0, 0); }, "CD status buffer overflow"},
        {"status of length 2049", [](Host& h) { h.cd.start_status(0, 2049); }, "CD status buffer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host per case keeps one forced state from leaking into the next.
        Host h;
        EXPECT_EQ(fault_text([&] { c.act(h); }), c.message);
    }
}

TEST(CdTransport, AttachingTablesAndReaders) {
    Host h;
    h.cd.set_toc(make_toc(100));
    // A table can be exchanged as long as no reader is attached.
    h.cd.set_toc(make_toc(200));
    EXPECT_EQ(h.cd.toc->leadout_lba, 200u);  // the second table replaces the first

    auto mismatch = std::make_shared<FakeDisc>(make_toc(300));
    // The leadouts differ, 300 against 200, and that is reported as another disc. The next two
    // discs share the leadout and differ in a track's LBA or type, which counts as a geometry
    // mismatch.
    EXPECT_EQ(fault_text([&] { h.cd.set_sector_provider(mismatch); }), "CD provider/TOC identity mismatch");
    auto moved = std::make_shared<FakeDisc>(make_toc(200, {{5, CdToc::data_type}}));
    EXPECT_EQ(fault_text([&] { h.cd.set_sector_provider(moved); }), "CD provider/TOC geometry mismatch");
    auto typed = std::make_shared<FakeDisc>(make_toc(200, {{0, CdToc::audio_type}}));
    EXPECT_EQ(fault_text([&] { h.cd.set_sector_provider(typed); }), "CD provider/TOC geometry mismatch");
    EXPECT_EQ(fault_text([&] { h.cd.set_sector_provider(nullptr); }), "null CD sector provider");

    auto disc = std::make_shared<FakeDisc>(make_toc(200));
    // The refused readers left nothing behind, so a matching one still attaches.
    h.cd.set_sector_provider(disc);
    EXPECT_EQ(h.cd.provider, disc);
    auto second = std::make_shared<FakeDisc>(make_toc(200));
    // Once a reader is attached it stays for the life of the transport; even one with an equal
    // table is refused.
    EXPECT_EQ(fault_text([&] { h.cd.set_sector_provider(second); }),
              "TOC replacement requires a new unattached CD transport");
    EXPECT_EQ(fault_text([&] { h.cd.set_toc(make_toc(200)); }),
              "TOC replacement requires a new unattached CD transport");

    CdControl disabled;
    EXPECT_EQ(fault_text([&] { disabled.set_toc(make_toc(100)); }),
              "TOC attachment requires an idle enabled CD transport");
    Host busy;
    // A pending selection is enough to make the transport busy, although the bus is still free.
    busy.cd.transport_write(0, 0);  // selection pending
    EXPECT_EQ(fault_text([&] { busy.cd.set_toc(make_toc(100)); }),
              "TOC attachment requires an idle enabled CD transport");
    Host bad;
    // One track at LBA 0 with the leadout at 0: the track does not lie before it.
    EXPECT_EQ(fault_text([&] { bad.cd.set_toc(make_toc(0)); }), "invalid TOC track type, order or INDEX 01 LBA");
    // The table is checked before it is stored, so a refused one leaves the drive without any.
    EXPECT_FALSE(bad.cd.toc.has_value());
}

}  // namespace
}  // namespace kov::test
