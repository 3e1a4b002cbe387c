// Disc origin: a System Card machine of our own reads a sector of an ISO of
// our own through the CD data port and moves its bytes into RAM in many ways
// (tests/guest/disc_origin.s); the tracker must name each byte's disc offset
// or none. Around it: the query, its bounds, invalidation, reset and the
// thread slot.
#include "diagnostics/disc_origin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cd/sector_provider.hpp"
#include "core/bus.hpp"
#include "core/step.hpp"
#include "tests/core/support/guest_machine.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using test::fault_text;
using test::GuestMachine;

// The largest 64-bit value, handed to step() as its limit so that the limit does not end a run.
constexpr std::uint64_t no_budget = ~std::uint64_t{0};
// The program reads LBA 16: byte i of that sector is disc offset 16 * 2048 + i.
constexpr std::uint64_t sector_16 = 16 * 2048;

// A standard System Card whose bank 00 is the assembled program, with the
// CD transport, the interrupt controller and a 40-sector ISO of random bytes.
class DiscMachine {
public:
    // Builds the machine from the outside in: the disc image on disk, the ROM, the bus devices,
    // then the sector provider. The CPU is powered on last, once everything it may read is in
    // place.
    DiscMachine() {
        disc_.resize(40 * 2048);
        // A fixed seed gives the same bytes on each run, because the standard fixes the output of
        // mt19937. The value comparisons in the tests therefore cannot change from run to run.
        std::mt19937 random(2604);
        for (auto& b : disc_) b = static_cast<std::uint8_t>(random());
        const fs::path iso = dir_ / "disc.iso";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the provider opens the file below.
        std::ofstream(iso, std::ios::binary)
            .write(reinterpret_cast<const char*>(disc_.data()), static_cast<std::streamsize>(disc_.size()));

        const std::vector<std::uint8_t> program = test::guest_program("disc_origin");
        // 262144 bytes are 32 banks of 8 KiB. The program fills the start and zeros follow;
        // std::copy does no bounds check, so the program must not be longer than this.
        std::vector<std::uint8_t> rom(262144, 0);
        std::copy(program.begin(), program.end(), rom.begin());
        bus.configure_system_card(SystemCardProfile::standard, rom, 0);
        bus.enable_cd_transport();
        bus.enable_interrupts();
        bus.cd_control.set_sector_provider(open_sector_provider(iso.string(), ""));
        bus.power_on_cpu(cpu, 0, 0);
    }
    // Members are destroyed in reverse order, so dir_ goes before bus. Dropping the provider here
    // ends the bus's hold on the ISO while its directory still exists.
    ~DiscMachine() {
        bus.cd_control.provider.reset();
    }

    // Until the program's end (an undefined opcode); `before_step` may
    // interfere at any instruction boundary.
    template <class Hook>
    Exit run(Hook before_step) {
        Exit result = Exit::executed;
        // The step cap keeps a program that never reaches its end from hanging the test. The
        // result is then still Exit::executed, which the caller can tell from the expected
        // unsupported_instruction.
        for (std::uint64_t i = 0; i < 2'000'000 && result == Exit::executed; ++i) {
            before_step();
            // The CD side is brought up to the CPU clock before each instruction, so a port read
            // meets the drive state of that moment. The hook runs first and may still change the
            // CPU.
            bus.cd_control.advance_to(cpu.ticks);
            result = step(bus, cpu, no_budget, ExecutionPolicy::interpreter);
        }
        return result;
    }
    Exit run() {
        return run([] {});
    }

    // Counts from the start of LBA 16: sector_byte(9) is disc_[32777]. There is no bounds check;
    // the 40-sector image allows i up to 49151.
    std::uint8_t sector_byte(unsigned i) const { return disc_[sector_16 + i]; }

    Bus bus;
    Cpu cpu;

private:
    test::ScratchDir dir_;
    std::vector<std::uint8_t> disc_;
};

// Reduces a tag to its disc offset, so that a row can hold either a number or nullopt and be
// compared in one step.
std::optional<std::uint64_t> offset_of(const DiscOrigin& origin, std::uint32_t physical) {
    const auto tag = origin.tag(physical);
    return tag ? std::optional<std::uint64_t>(tag->disc_offset) : std::nullopt;
}

// The tracker is attached before the first instruction and so follows the whole program. One run
// fills all destinations, and the rows then ask about them one by one.
TEST(DiscOriginGuest, EachWayIntoRamKeepsOrDropsTheDiscOffset) {
    DiscMachine m;
    DiscOrigin origin;
    origin.attach(m.bus, m.cpu);
    ASSERT_EQ(m.run(), Exit::unsupported_instruction);
    // The program did what its cases assume.
    ASSERT_EQ(m.cpu.irq_entries, 1u);
    ASSERT_EQ(m.bus.memory[0x1F0200], m.sector_byte(0));
    // The sum is an int, so the cast brings it back to 8 bits as INC A does: a disc byte of 0xFF
    // must give 0x00, not 0x100.
    ASSERT_EQ(m.bus.memory[0x1F0201], static_cast<std::uint8_t>(m.sector_byte(1) + 1));
    ASSERT_EQ(m.bus.memory[0x1F0204], m.sector_byte(4));
    // This byte and the one at 0x1F020B do equal a disc byte, yet their rows below expect no
    // offset. An equal value alone must not earn a tag.
    ASSERT_EQ(m.bus.memory[0x1F0209], m.sector_byte(9));
    ASSERT_EQ(m.bus.memory[0x1F020B], m.sector_byte(9));
    ASSERT_EQ(m.bus.memory[0x100000], m.sector_byte(8));

    // A byte changed by a path the tracker does not see keeps its stored
    // tag but is no longer reported.
    ASSERT_EQ(offset_of(origin, 0x1F0206), sector_16 + 6);
    // XOR with 0xFF flips all bits, so the new value differs from the old one whatever the disc
    // held.
    m.bus.memory[0x1F0206] ^= 0xFF;

    struct Row {
        const char* name;
        std::uint32_t physical;
        std::optional<std::uint64_t> offset;
    };
    // Work RAM lies in bank F8 and repeats in F9 to FB, 0x2000 apart. So 0x1F2200 is the byte at
    // 0x1F0200, and 0x1F6303 is the one at 0x1F0303, and both must give the same answer as the
    // plain address.
    const Row rows[] = {
        {"LDA from the data port, then STA", 0x1F0200, sector_16 + 0},
        {"INC A between the load and the store", 0x1F0201, std::nullopt},
        {"an immediate load after the tagged load", 0x1F0202, std::nullopt},
        {"TAX, then STX", 0x1F0203, sector_16 + 3},
        {"PHA, LDA #0, PLA, then STA", 0x1F0204, sector_16 + 4},
        {"rewritten with its own value from an untagged register", 0x1F0205, std::nullopt},
        {"changed without the write hook", 0x1F0206, std::nullopt},
        {"SAX, then STX", 0x1F0207, sector_16 + 7},
        {"stored into CD RAM", 0x100000, sector_16 + 8},
        {"X stored by the handler of an interrupt entered in TAX", 0x1F0209, std::nullopt},
        {"A stored by that handler", 0x1F020B, std::nullopt},
        {"a tagged RAM byte loaded into Y and stored", 0x1F020A, sector_16 + 0},
        {"TII copy of a tagged byte", 0x1F0300, sector_16 + 0},
        {"TII copy of an untagged byte", 0x1F0301, std::nullopt},
        {"TII copy of another untagged byte", 0x1F0302, std::nullopt},
        {"TII copy of the byte tagged through X", 0x1F0303, sector_16 + 3},
        {"the first byte seen through the F9 mirror", 0x1F2200, sector_16 + 0},
        {"the TII copy seen through the FB mirror", 0x1F6303, sector_16 + 3},
        {"a ROM byte", 0x000000, std::nullopt},
        {"the data port in the I/O page", 0x1FF808, std::nullopt},
        {"beyond the physical space", 0x200000, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(offset_of(origin, row.physical), row.offset);
    }
    EXPECT_EQ(origin.epoch(), 1u);
    const std::string answer = origin.json(0x1F0200, 4);
    // The read and write counts depend on the whole program, so the text is compared in two pieces
    // around them. The address 2032128 is 0x1F0200.
    EXPECT_EQ(answer.substr(0, answer.find(",\"reads\"")), R"({"schema":1,"epoch":1,"address":2032128,"length":4)");
    // Four bytes from 0x1F0200 match the first four rows: sector_16 + 0 is 32768, two have no
    // offset, and sector_16 + 3 is 32771.
    EXPECT_EQ(answer.substr(answer.find(",\"offsets\"")), R"(,"offsets":[32768,null,null,32771]})");
}

// A gap in the instruction count means that registers may have changed unseen, so their tags must
// go. Tags set by later loads are unaffected.
TEST(DiscOriginGuest, InstructionsTheTrackerDidNotSeeDropTheRegisterTags) {
    DiscMachine m;
    DiscOrigin origin;
    origin.attach(m.bus, m.cpu);
    // Before the STA $2200 that follows the first data-port load, one
    // instruction is counted as run elsewhere.
    bool done = false;
    m.run([&] {
        // Turns the logical PC into a physical address: the top three bits pick the bank register
        // and the low 13 bits are the place in the 8 KiB bank. With mpr[7] = 0, PC $E005 gives
        // physical 5.
        const std::uint32_t at = std::uint32_t{m.cpu.mpr[m.cpu.pc >> 13]} * 8192 + (m.cpu.pc & 0x1FFF);
        // The peek results are compared with 0x100 added to the bytes 8D 00 22, which is STA $2200
        // with the low address byte first. The done flag limits the change to the first match.
        if (!done && m.bus.peek(at) == 0x18D && m.bus.peek(at + 1) == 0x100 && m.bus.peek(at + 2) == 0x122) {
            // Moves the counter without running anything; the STA itself still runs in the step
            // that follows.
            ++m.cpu.interpreter_steps;
            done = true;
        }
    });
    // Proves that the hook met its instruction, so the lost offset below comes from the counter
    // change.
    ASSERT_TRUE(done);
    EXPECT_EQ(offset_of(origin, 0x1F0200), std::nullopt);
    EXPECT_EQ(offset_of(origin, 0x1F0203), sector_16 + 3);
}

// Three ways to forget, each tried on a byte first known to be tagged. A neighbour is checked
// after the first two, so that forgetting too much also fails.
TEST(DiscOriginGuest, InvalidationLoadsAndResetForgetTags) {
    DiscMachine m;
    DiscOrigin origin;
    origin.attach(m.bus, m.cpu);
    m.run();
    ASSERT_EQ(offset_of(origin, 0x1F0200), sector_16 + 0);

    // The mirror address names the same byte.
    origin.invalidate(0x1F2200, 1);
    EXPECT_EQ(offset_of(origin, 0x1F0200), std::nullopt);
    EXPECT_EQ(offset_of(origin, 0x1F0203), sector_16 + 3);

    // A loader write forgets the range even when the value stays.
    const std::uint8_t same = m.bus.memory[0x1F0203];
    m.bus.load(0x1F0203, &same, 1);
    EXPECT_EQ(offset_of(origin, 0x1F0203), std::nullopt);
    EXPECT_EQ(offset_of(origin, 0x1F0207), sector_16 + 7);

    origin.reset();
    // Reset starts epoch 2 with both counters at zero. Byte 2032135 is 0x1F0207, which still had
    // its offset just above.
    EXPECT_EQ(origin.json(0x1F0207, 1), R"({"schema":1,"epoch":2,"address":2032135,"length":1,"reads":0,)"
                                        R"("writes":0,"offsets":[null]})");
    EXPECT_EQ(offset_of(origin, 0x100000), std::nullopt);
}

// The raw-payload layout; code at logical $E000.
void put_code(GuestMachine& m, const std::vector<std::uint8_t>& code) {
    // Physical 0x100000 is the start of bank 80, which this layout shows at $E000. Only memory and
    // PC are set; the other registers stay as the machine made them.
    for (std::size_t i = 0; i < code.size(); ++i) m.bus.memory[0x100000 + i] = code[i];
    m.cpu.pc = 0xE000;
}

TEST(DiscOrigin, CountsDataReadsAndRamWritesOfTrackedStepsOnly) {
    GuestMachine m;
    put_code(m, {0xAD, 0x00, 0x20, 0x8D, 0x01, 0x20, 0xEA});  // LDA $2000; STA $2001; NOP
    DiscOrigin origin;
    origin.attach(m.bus, m.cpu);
    m.run(3);
    // LDA gives the one read, STA the one write and NOP neither, so the fetches of the seven code
    // bytes are not counted. Address 2031616 is 0x1F0000, the physical place of $2000.
    EXPECT_EQ(origin.json(0x1F0000, 2), R"({"schema":1,"epoch":1,"address":2031616,"length":2,"reads":1,)"
                                        R"("writes":1,"offsets":[null,null]})");
}

TEST(DiscOrigin, QueriesAreBoundedToTheAttachedPhysicalSpace) {
    GuestMachine m;
    DiscOrigin origin;
    const std::string refused = "disc origin query requires 1..256 physical bytes";
    // Before attach even a valid range is refused, with the same message as a bad one.
    EXPECT_EQ(fault_text([&] { origin.json(0, 1); }), refused);
    origin.attach(m.bus, m.cpu);
    struct Row {
        std::uint32_t address;
        std::uint32_t length;
        bool accepted;
    };
    // 256 bytes from 0x1FFF00 end exactly at 0x200000 and pass; two from 0x1FFFFF end one past it
    // and do not. In the last row address plus length wraps to 0 in 32 bits, so a plain 32-bit sum
    // would let it through.
    const Row rows[] = {
        {0, 1, true},        {0x1FFF00, 256, true},  {0x1FFFFF, 1, true}, {0, 0, false},
        {0, 257, false},     {0x1FFFFF, 2, false},   {0x200000, 1, false}, {0xFFFFFFFF, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.address) + " + " + std::to_string(row.length));
        EXPECT_EQ(fault_text([&] { origin.json(row.address, row.length); }), row.accepted ? "(no fault)" : refused);
    }
}

// Unlike a query, an invalidation may be empty or cover the whole 2 MiB at once.
TEST(DiscOrigin, InvalidationIsBoundedToTheAttachedPhysicalSpace) {
    GuestMachine m;
    DiscOrigin origin;
    const std::string refused = "invalid disc origin invalidate range";
    EXPECT_EQ(fault_text([&] { origin.invalidate(0, 1); }), refused);
    origin.attach(m.bus, m.cpu);
    struct Row {
        std::uint32_t address;
        std::uint64_t length;
        bool accepted;
    };
    // An empty range may start at the very end, 0x200000, but not one past it. In the last row 1
    // plus 2^64 - 1 wraps to 0, so the bound cannot rest on the sum.
    const Row rows[] = {
        {0, 0x200000, true},      {0x200000, 0, true},     {0x1FFFFF, 1, true},
        {0x1FFFFF, 2, false},     {0x200001, 0, false},    {0, 0x200001, false},
        {1, ~std::uint64_t{0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.address) + " + " + std::to_string(row.length));
        EXPECT_EQ(fault_text([&] { origin.invalidate(row.address, row.length); }),
                  row.accepted ? "(no fault)" : refused);
    }
}

TEST(DiscOrigin, OneTrackerPerThreadAndEachAttachIsANewEpoch) {
    GuestMachine m;
    // Held by pointer so that the test can destroy it midway and watch the thread slot become
    // free.
    auto first = std::make_unique<DiscOrigin>();
    DiscOrigin second;
    first->attach(m.bus, m.cpu);
    EXPECT_EQ(first->epoch(), 1u);
    EXPECT_EQ(fault_text([&] { second.attach(m.bus, m.cpu); }), "another disc origin observer is attached");
    // Attaching the holder again is allowed and counts as a new epoch; the refused attempt of the
    // other tracker in between did not disturb it.
    first->attach(m.bus, m.cpu);
    EXPECT_EQ(first->epoch(), 2u);
    first.reset();
    EXPECT_EQ(fault_text([&] { second.attach(m.bus, m.cpu); }), "(no fault)");
}

}  // namespace
}  // namespace kov
