// A guest program of our own talks to the CD drive through the I/O page:
// it selects the drive, reads sectors of an ISO image into RAM and sums them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "cd/sector_provider.hpp"
#include "tests/core/support/guest_machine.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov::test {
namespace {

TEST(CdGuest, ReadsSectorsOfAnIsoIntoRam) {
    const ScratchDir dir;
    const std::filesystem::path iso = dir / "disc.iso";
    std::vector<std::uint8_t> bytes(40 * 2048);
    std::mt19937 random(1234);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    {
        std::ofstream out(iso, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::uint32_t expected = 0;
    for (std::size_t i = 16 * 2048; i < 20 * 2048; ++i) expected += bytes[i];

    GuestMachine m("cd_read_sectors");
    m.bus.enable_cd_transport();
    m.bus.cd_control.set_sector_provider(open_sector_provider(iso.string(), ""));

    Exit result = Exit::executed;
    for (std::uint64_t i = 0; i < 5'000'000 && result == Exit::executed; ++i) {
        // Nothing else drives the drive's clock in this machine.
        m.bus.cd_control.advance_to(m.cpu.ticks);
        result = step(m.bus, m.cpu, ~std::uint64_t{0}, ExecutionPolicy::interpreter);
    }
    m.bus.cd_control.provider.reset();
    EXPECT_NE(result, Exit::executed);
    EXPECT_EQ(m.zp(0) | (m.zp(1) << 8), expected & 0xFFFF);
    EXPECT_EQ(m.zp(2), 0x00);  // GOOD
    EXPECT_EQ(m.zp(3), 0x00);
    for (std::uint32_t i = 0; i < 4 * 2048; i += 997) {
        EXPECT_EQ(m.bus.memory[0x81 * 8192 + i], bytes[16 * 2048 + i]) << i;
    }
    EXPECT_EQ(m.bus.cd_control.sectors_read, 4u);
    EXPECT_EQ(m.bus.cd_control.data_bytes_acked, 4u * 2048);
    EXPECT_GT(m.bus.cd_control.reads, 8192u);
}

}  // namespace
}  // namespace kov::test
