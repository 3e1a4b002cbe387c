// CD audio pieces the drive already uses: the fader's gains, the guest's
// sample latch and the subchannel Q CRC.
#include <gtest/gtest.h>


#include "cd/cd_control.hpp"
#include "platform/fault.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;

// Drives CD audio state directly, without bus traffic. The fader takes its time from
// scsi.master_ticks and the sample latch takes its tick as an argument, so the tests move time by
// assigning numbers, and both report a fault when time runs backwards. The latch keeps its channel
// and last accepted tick between calls, so its checks depend on their order. The CRC check needs
// nothing but the twelve bytes passed to it.
TEST(CdFader, GainsOfBothSources) {
    struct Row {
        std::uint8_t fader;
        std::uint64_t elapsed;
        double cd, adpcm;
    };
    // 6.5 s = 139602274 ticks, 2.5 s = 53693182 ticks.
    const Row rows[] = {
        {0x00, 1000, 1.0, 1.0},
        {0x08, 0, 1.0, 1.0},
        {0x08, 139602274 / 2, 1.0 - 69801137.0 / 139602274.0, 1.0},
        {0x08, 139602274, 0.0, 1.0},
        {0x0A, 139602274 / 4, 1.0, 1.0 - 34900568.0 / 139602274.0},
        {0x0C, 53693182 / 2, 1.0 - 26846591.0 / 53693182.0, 1.0},
        {0x0C, 53693182 + 5, 0.0, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << int(row.fader) << std::dec << " " << row.elapsed);
        CdControl cd;
        // Starting at 100 instead of 0 shows that the gain follows the ticks since fade_start;
        // 0x08 at half of 139602274 gives 1 - 69801137 / 139602274 = 0.5.
        cd.scsi.master_ticks = 100;
        cd.write_fader(row.fader);
        EXPECT_EQ(cd.audio.fade_start, 100u);
        cd.scsi.master_ticks = 100 + row.elapsed;
        EXPECT_DOUBLE_EQ(cd.fader_gain(false), row.cd);
        EXPECT_DOUBLE_EQ(cd.fader_gain(true), row.adpcm);
    }
    CdControl back;
    back.scsi.master_ticks = 100;
    back.write_fader(0x08);
    back.scsi.master_ticks = 99;
    EXPECT_EQ(fault_text([&] { back.fader_gain(false); }), "CD fader clock regression");
}

TEST(CdLatch, AlternatesChannelsRightFirstAndHoldsFor700Ticks) {
    CdAudio a;
    a.cdda_faded = {-2, 0x1234};
    a.latch_sample(700);
    EXPECT_TRUE(a.latch_channel);
    EXPECT_EQ(a.latched, 0x1234);
    a.latch_sample(1399);  // 699 ticks later: ignored
    EXPECT_TRUE(a.latch_channel);
    // 1400 - 700 reaches the full interval, so the latch flips to the other channel, and -2 reads
    // back as 0xFFFE in 16 bits.
    a.latch_sample(1400);
    EXPECT_FALSE(a.latch_channel);
    EXPECT_EQ(a.latched, 0xFFFE);
    EXPECT_EQ(fault_text([&] { a.latch_sample(1399); }), "CD sample latch clock regression");
    a.cdda_ready = false;
    EXPECT_EQ(fault_text([&] { a.latch_sample(5000); }), "CD sample latch requires a sector provider for the held sample");
}

TEST(CdSubchannel, QCrc) {
    // CRC worked out with an independent CRC-16/XMODEM script: 0x1FBF.
    std::array<std::uint8_t, 12> q = {0x41, 0x01, 0x01, 0x00, 0x02, 0x10, 0x00, 0x00, 0x04, 0x10, 0x1F, 0xBF};
    EXPECT_TRUE(cd_subq_crc_valid(q));
    q[11] ^= 1;
    EXPECT_FALSE(cd_subq_crc_valid(q));
    q[11] ^= 1;
    // The CRC bytes are whole again here, so this failure comes from a changed data byte.
    q[3] = 0x01;
    EXPECT_FALSE(cd_subq_crc_valid(q));
}

}  // namespace
}  // namespace kov
