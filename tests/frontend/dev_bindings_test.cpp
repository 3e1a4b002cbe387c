// The development server's bindings on real machines: memory reads through
// the side-effect-free view, compare-and-set writes that fold the memory
// profile's mirrors and raise the change counters of every bank showing a
// changed byte, processor edits, reference selection, the capture window,
// screenshots, display requests, and which callbacks each run offers.
#include "frontend/dev_bindings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault.hpp"
#include "tests/frontend/support/fake_hosts.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Selects the memory layout that the DevMachine constructor sets up, which decides the banks that
// are RAM and the way their mirrors fold.
enum class Profile { system_card, populous, arcade_card };

// A machine of one memory profile with every run object the bindings reach.
struct DevMachine {
    // Declaration order matters: hosts takes cpu, and bindings takes all the other members, so
    // these have to be constructed before them. The tests change cpu, settings and run after
    // construction and expect the bindings to see the new values.
    Bus bus;
    Cpu cpu;
    RunSettings settings;
    RunState run;
    test::FakeHosts hosts{cpu};
    BuildRecord build;
    DevBindings bindings{bus, cpu, settings, run, hosts, build};

    // Starts from images filled with zeros, so a test can give 0 as the expected old byte of ROM.
    explicit DevMachine(Profile profile) {
        if (profile == Profile::populous) {
            // 0x80000 bytes is a 512 KiB cartridge image, which fills banks $00 to $3F. The
            // cartridge RAM starts right behind it, at 0x80000.
            bus.configure_hucard(HuCardProfile::populous, Bytes(0x80000, 0), 0);
        } else {
            const auto card = profile == Profile::arcade_card ? SystemCardProfile::super : SystemCardProfile::standard;
            bus.configure_system_card(card, Bytes(262144, 0), 0);
            // Comes after the System Card is configured with the super profile, since the Arcade
            // Card is added on top of that layout.
            if (profile == Profile::arcade_card) bus.configure_arcade_card_duo(0);
        }
        settings.development.port = 0;
        // On by default because most tests here write. The snapshot test sets it again for each
        // row.
        settings.development.memory_write = true;
    }

    // Everything a refused request must leave alone.
    struct Observed {
        // A copy of the entire physical memory, so a stray write anywhere shows and not only one
        // at the requested address.
        Bytes memory;
        std::array<std::uint64_t, bank_count> generations;
        std::uint64_t requests, changed, epoch;
        // Compares member by member, so a field added to the struct joins the comparison without
        // further work.
        bool operator==(const Observed&) const = default;
    };
    // Copies everything by value; a result taken before a request keeps the old state when the
    // machine changes.
    Observed observe() const {
        return {Bytes(bus.memory.get(), bus.memory.get() + physical_bytes), bus.bank_generation,
                run.dev_write_requests, run.dev_bytes_changed, run.presentation_epoch};
    }
};

TEST(DevMemoryWrite, FoldsMirrorsAndRaisesEveryBankThatShowsTheByte) {
    struct Case {
        const char* name;
        Profile profile;
        // The address as a client sends it. It may name a mirror, in which case it differs from
        // storage.
        std::uint32_t address;
        std::uint32_t storage;  // where the first byte lands
        std::vector<std::uint32_t> banks;  // whose change counters rise, once per changed byte
    };
    // A bank is the address divided by 0x2000. 0x1F2005 is bank $F9, offset 5, and folds to
    // 0x1F0005. For populous, 0x88003 is bank $44: it lies 4 banks past $40, 4 modulo 4 is 0, and
    // the byte lands at 0x80003. Likewise 0x8A001 is bank $45, 5 modulo 4 is 1, which gives
    // 0x82001.
    const Case cases[] = {
        // Work RAM is seen through $F8-$FB: a byte written through $F9
        // lands in $F8's storage and all four banks change.
        {"System Card, work RAM through $F9", Profile::system_card, 0x1F2005, 0x1F0005, {0xF8, 0xF9, 0xFA, 0xFB}},
        {"System Card, CD RAM", Profile::system_card, 0x100010, 0x100010, {0x80}},
        // 32 KiB of cartridge RAM shown eight times over $40-$5F: bank $44
        // is the first 8 KiB again, bank $45 the second.
        {"populous, bank $44", Profile::populous, 0x88003, 0x80003,
         {0x40, 0x44, 0x48, 0x4C, 0x50, 0x54, 0x58, 0x5C}},
        {"populous, bank $45", Profile::populous, 0x8A001, 0x82001,
         {0x41, 0x45, 0x49, 0x4D, 0x51, 0x55, 0x59, 0x5D}},
        {"Arcade Card machine, Super System Card RAM", Profile::arcade_card, 0xD0000, 0xD0000, {0x68}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevMachine m(c.profile);
        // The counters may not start at zero once the machine is configured, so the check below
        // works on differences from this copy.
        const auto before = m.bus.bank_generation;
        // Two bytes: the first changes, the second is written with itself.
        const std::uint8_t second = m.bus.memory[c.storage + 1];
        // New bytes come first and expected old bytes second. The expected bytes are read from the
        // storage address while the write names the mirror, so the comparison must go through the
        // same folding as the write.
        m.bindings.write_memory(c.address, {0x5A, second}, {m.bus.memory[c.storage], second});

        EXPECT_EQ(m.bus.memory[c.storage], 0x5A);
        // Reads through the requested address and not the storage address. Only the low eight bits
        // of the result are compared.
        EXPECT_EQ(m.bus.peek(c.address) & 0xFF, 0x5A);
        // Goes over all banks and not just the listed ones, so a counter raised for a bank that
        // does not show the byte fails too.
        for (std::uint32_t bank = 0; bank < bank_count; ++bank) {
            const bool shows = std::find(c.banks.begin(), c.banks.end(), bank) != c.banks.end();
            EXPECT_EQ(m.bus.bank_generation[bank], before[bank] + (shows ? 1 : 0)) << "bank " << bank;
        }
        EXPECT_EQ(m.run.dev_write_requests, 1u);
        // Two bytes were sent but only one differed, so one byte counts as changed, while the
        // request and the epoch each rise once for the whole write.
        EXPECT_EQ(m.run.dev_bytes_changed, 1u);
        EXPECT_EQ(m.run.presentation_epoch, 1u);
    }
}

TEST(DevMemoryWrite, WorkRamMirrorsAllShowTheWrittenByte) {
    DevMachine m(Profile::system_card);
    // 0x1F6123 is offset 0x123 of bank $FB, the last of the four mirrors. The loop reads the same
    // offset in each of the four banks.
    m.bindings.write_memory(0x1F6123, {0xC3}, {0x00});
    for (const std::uint32_t mirror : {0x1F0123u, 0x1F2123u, 0x1F4123u, 0x1F6123u}) {
        EXPECT_EQ(m.bindings.read_memory(mirror, 1), Bytes{0xC3}) << mirror;
    }
}

TEST(DevMemoryWrite, BytesEqualToMemoryCountARequestAndChangeNothingElse) {
    DevMachine m(Profile::system_card);
    const auto before = m.observe();
    // The new bytes, the expected bytes and the memory are all zero, so the comparison succeeds
    // and there is nothing to store.
    m.bindings.write_memory(0x1F0000, {0, 0, 0}, {0, 0, 0});
    auto after = m.observe();
    EXPECT_EQ(after.requests, 1u);
    EXPECT_EQ(after.changed, 0u);
    // Puts the one counter that is meant to move back to its old value, so the whole-state
    // comparison below covers everything else.
    after.requests = before.requests;
    EXPECT_EQ(after, before);  // no byte, no generation, no epoch
}

TEST(DevMemoryWrite, ARefusedRequestChangesNothing) {
    struct Case {
        const char* name;
        Profile profile;
        std::uint32_t address;
        Bytes data;
        Bytes expected;
        const char* message;
    };
    // Neither byte is zero, so each would be visible in memory that starts at zero if it were
    // stored.
    const Bytes two = {1, 2};
    // Ranges crossing a bank edge are judged as a whole. 0x10FFFF is the last byte of bank $87 and
    // the next byte falls in $88; 0x1F7FFF ends $FB and the next falls in $FC. In both, the first
    // byte alone would be writable. At 0x1FFFFF two bytes pass the end of the space, and the range
    // message wins although the address lies in the I/O page. Unequal lengths of data and expected
    // bytes also give the range message.
    const Case cases[] = {
        {"second byte not as expected", Profile::system_card, 0x1F0000, two, {0, 9}, "debug memory expected bytes mismatch"},
        {"from CD RAM into an unmapped bank", Profile::system_card, 0x10FFFF, two, {0, 0},
         "debug memory writes require RAM; ROM/MMIO/BRAM/unmapped rejected"},
        {"from work RAM into an unmapped bank", Profile::system_card, 0x1F7FFF, two, {0, 0},
         "debug memory writes require RAM; ROM/MMIO/BRAM/unmapped rejected"},
        {"backup RAM", Profile::system_card, 0x1EE000, two, {0, 0},
         "debug memory writes require RAM; ROM/MMIO/BRAM/unmapped rejected"},
        {"ROM", Profile::system_card, 0x2000, two, {0, 0},
         "debug memory writes require RAM; ROM/MMIO/BRAM/unmapped rejected"},
        {"the I/O page", Profile::system_card, 0x1FE000, two, {0, 0},
         "debug memory writes require RAM; ROM/MMIO/BRAM/unmapped rejected"},
        {"an Arcade Card window", Profile::arcade_card, 0x80000, two, {0, 0},
         "debug memory writes require RAM; ROM/MMIO/BRAM/unmapped rejected"},
        {"past the physical space", Profile::system_card, 0x1FFFFF, two, {0, 0}, "debug memory range out of bounds"},
        {"expected shorter than data", Profile::system_card, 0x1F0000, two, {0}, "debug memory range out of bounds"},
        {"no bytes", Profile::system_card, 0x1F0000, {}, {}, "debug memory range out of bounds"},
        {"257 bytes", Profile::system_card, 0x1F0000, Bytes(257, 1), Bytes(257, 0), "debug memory range out of bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a machine of its own, so one row's effects cannot hide in the next row's
        // starting state.
        DevMachine m(c.profile);
        // The first byte of each request differs from memory, so a write
        // that slipped through before the refusal would show.
        const auto before = m.observe();
        EXPECT_EQ(test::fault_text([&] { m.bindings.write_memory(c.address, c.data, c.expected); }), c.message);
        // A refused request is not even counted: the request counter is part of the compared
        // state.
        EXPECT_TRUE(m.observe() == before);
    }
}

TEST(DevMemoryWrite, CounterAndGenerationOverflowAreRefusedBeforeAnyWrite) {
    DevMachine m(Profile::system_card);
    // All bits set is the largest 64-bit value, and one more would wrap to 0. The request must be
    // refused before that happens, even though its address and bytes are acceptable.
    m.run.dev_write_requests = ~std::uint64_t{0};
    EXPECT_EQ(test::fault_text([&] { m.bindings.write_memory(0x100000, {1}, {0}); }), "debug memory counter overflow");
    // Back to zero, so the next refusal can come only from the changed-byte counter.
    m.run.dev_write_requests = 0;
    m.run.dev_bytes_changed = ~std::uint64_t{0};
    EXPECT_EQ(test::fault_text([&] { m.bindings.write_memory(0x100000, {1}, {0}); }), "debug memory counter overflow");
    m.run.dev_bytes_changed = 0;
    // Bank $FA is a mirror of the bank being written. A write to $F8 raises the counters of all
    // four mirrors, so an overflow in any of them has to stop the request.
    m.bus.bank_generation[0xFA] = ~std::uint64_t{0};
    EXPECT_EQ(test::fault_text([&] { m.bindings.write_memory(0x1F0000, {1}, {0}); }),
              "debug memory generation overflow");
    EXPECT_EQ(m.bus.memory[0x1F0000], 0);
    // Still the value left by configuring the machine. $F8 comes before $FA, so raising counters
    // one at a time until the full one is met would leave 2 here.
    EXPECT_EQ(m.bus.bank_generation[0xF8], 1u);
}

TEST(DevMemoryRead, RamAndRomThroughTheViewAndNothingElse) {
    struct Case {
        const char* name;
        Profile profile;
        std::uint32_t address;
        std::uint32_t length;
        const char* message;  // null: read
    };
    const char* const kinds = "debug memory reads require RAM or ROM; MMIO/BRAM/unmapped rejected";
    const char* const range = "debug memory range out of bounds";
    // The range is checked before the kind of memory: one byte at 0x1FFFFF is inside the space and
    // is refused as I/O, while two bytes there are refused as out of range. 65536 bytes is the
    // longest read accepted, one more is refused, and a length of zero is refused as well.
    const Case cases[] = {
        {"last byte of the physical space", Profile::system_card, 0x1FFFFF, 1, kinds},  // the I/O page
        {"last work-RAM byte", Profile::system_card, 0x1F7FFF, 1, nullptr},
        {"ROM", Profile::system_card, 0x0, 65536, nullptr},
        {"past the end", Profile::system_card, 0x1FFFFF, 2, range},
        {"no bytes", Profile::system_card, 0x0, 0, range},
        {"65537 bytes", Profile::system_card, 0x0, 65537, range},
        {"address past the space", Profile::system_card, 0x200000, 1, range},
        {"CD RAM into an unmapped bank", Profile::system_card, 0x10FFFF, 2, kinds},
        {"backup RAM", Profile::system_card, 0x1EE000, 1, kinds},
        {"an Arcade Card window", Profile::arcade_card, 0x80000, 1, kinds},
        {"populous cartridge RAM", Profile::populous, 0x80000, 256, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevMachine m(c.profile);
        // 0x1F1FFF is the last byte of bank $F8 and 0x1F7FFF the last byte of $FB, so the same
        // cell answers for both addresses.
        m.bus.memory[0x1F1FFF] = 0x77;  // shows at $1F7FFF through the $FB mirror
        if (c.message != nullptr) {
            EXPECT_EQ(test::fault_text([&] { m.bindings.read_memory(c.address, c.length); }), c.message);
            continue;
        }
        const Bytes bytes = m.bindings.read_memory(c.address, c.length);
        // Stops before bytes[0] is read if the length is wrong.
        ASSERT_EQ(bytes.size(), c.length);
        // Only this row has a known nonzero byte. The other accepted rows check that the read
        // succeeds with the right length.
        if (c.address == 0x1F7FFF) {
            EXPECT_EQ(bytes[0], 0x77);
        }
    }
}

TEST(DevCpuWrite, CompareAndSetOfTheSeed) {
    DevMachine m(Profile::system_card);
    m.cpu.pc = 0xE123;
    m.cpu.a = 1;
    m.cpu.x = 2;
    m.cpu.y = 3;
    m.cpu.sp = 0xFD;
    m.cpu.p = 0x24;
    m.cpu.mpr = {0xFF, 0xF8, 2, 3, 4, 5, 6, 0};
    // Fifteen bytes: the program counter with its low byte first, then a, x, y, sp, p and the
    // eight mapping registers. 0x23, 0xE1 is therefore 0xE123.
    const Bytes seed = {0x23, 0xE1, 1, 2, 3, 0xFD, 0x24, 0xFF, 0xF8, 2, 3, 4, 5, 6, 0};
    DiscOrigin origin;
    origin.attach(m.bus, m.cpu);
    // The run only points at the tracker. Setting the pointer is what lets write_cpu reach it and
    // restart it.
    m.run.disc_origin = &origin;

    Bytes wrong = seed;
    // Index 4 is y, which holds 3 in the machine. One wrong byte is enough to refuse the whole
    // seed.
    wrong[4] = 9;
    EXPECT_EQ(test::fault_text([&] { m.bindings.write_cpu(seed, wrong); }), "CPU seed compare-and-set mismatch");
    // Still the epoch from attaching, so a refused seed does not restart the tracker.
    EXPECT_EQ(origin.epoch(), 1u);

    // The same seed again: nothing changes, yet the tracker starts afresh.
    m.bindings.write_cpu(seed, seed);
    // The two epochs part here: an accepted seed that changes nothing leaves the presentation
    // epoch alone but still moves the tracker's epoch from 1 to 2.
    EXPECT_EQ(m.run.presentation_epoch, 0u);
    EXPECT_EQ(origin.epoch(), 2u);

    // 0x00, 0x40 gives the program counter 0x4000. Among the mapping registers only the third,
    // from 2 to 0x80, and the last, from 0 to 1, differ from the old seed.
    const Bytes next = {0x00, 0x40, 9, 8, 7, 0xF0, 0x04, 0xFF, 0xF8, 0x80, 3, 4, 5, 6, 1};
    m.bindings.write_cpu(next, seed);
    EXPECT_EQ(m.cpu.pc, 0x4000);
    EXPECT_EQ(m.cpu.a, 9);
    EXPECT_EQ(m.cpu.x, 8);
    EXPECT_EQ(m.cpu.y, 7);
    EXPECT_EQ(m.cpu.sp, 0xF0);
    EXPECT_EQ(m.cpu.p, 0x04);
    EXPECT_EQ(m.cpu.mpr, (std::array<std::uint8_t, 8>{0xFF, 0xF8, 0x80, 3, 4, 5, 6, 1}));
    EXPECT_EQ(m.run.presentation_epoch, 1u);
    EXPECT_EQ(origin.epoch(), 3u);
    // The expected seed matches the machine by now, so the refusal comes from the new seed being
    // one byte short. A wrong length gives the same message as a mismatch.
    EXPECT_EQ(test::fault_text([&] { m.bindings.write_cpu(Bytes(14, 0), next); }), "CPU seed compare-and-set mismatch");
}

// A scratch directory and the code-capture file in it.
class CaptureFile {
public:
    std::filesystem::path path() const { return dir_ / "capture.json"; }

private:
    // Held as a member, so the directory lasts as long as this object. The tests declare a
    // CaptureFile before the CodeCapture that uses its path, and reverse destruction order then
    // ends the capture first.
    test::ScratchDir dir_;
};

TEST(DevReference, SelectedOnceAndOnlyBeforeTheFirstDispatchOrCapture) {
    const char* const refused = "reference selection requires a fresh window before first dispatch or capture";
    {
        DevMachine m(Profile::system_card);
        m.bindings.begin_reference();
        m.bindings.begin_reference();  // already selected: nothing to do
        EXPECT_TRUE(m.run.reference_selected);
        // The check for an existing selection must come before the check for a fresh window. In
        // the other order this repeated call would be refused.
        m.run.execution_begun = true;
        m.bindings.begin_reference();  // still nothing to do, not refused
    }
    {
        DevMachine m(Profile::system_card);
        m.run.execution_begun = true;
        EXPECT_EQ(test::fault_text([&] { m.bindings.begin_reference(); }), refused);
        EXPECT_FALSE(m.run.reference_selected);
    }
    {
        DevMachine m(Profile::system_card);
        // Execution has not begun in this block, so a started capture is enough by itself to
        // refuse the selection.
        m.run.capture_started = true;
        EXPECT_EQ(test::fault_text([&] { m.bindings.begin_reference(); }), refused);
    }
    {
        // The capture is told: its policy moves from not selected to selected.
        CaptureFile file;
        DevMachine m(Profile::system_card);
        CodeCapture capture(file.path(), 16, CodeCapture::Profile::legacy);
        // Starts the capture with selected false, so the true found below can only come from
        // begin_reference.
        capture.set_execution_policy(false, ExecutionPolicy::hybrid, 1);
        m.run.capture = &capture;
        // Matches the hybrid policy given to the capture above, so the selection is the part of
        // the policy that moves.
        m.settings.boot.tier = Tier::hybrid;
        m.bindings.begin_reference();
        // The policy is optional. This stops the block before the next line dereferences it.
        ASSERT_TRUE(capture.execution_policy().has_value());
        EXPECT_TRUE(capture.execution_policy()->selected);
    }
}

TEST(DevCaptureSummary, TheCapturesSummaryWithTheWindowBeforeItsBrace) {
    {
        DevMachine m(Profile::system_card);
        // Without a capture the answer is a fixed object with no window member, even though the
        // bindings know the frame and tick counts.
        EXPECT_EQ(m.bindings.capture_summary(), R"({"schema":1,"runtime_abi":29,"enabled":false})");
    }
    CaptureFile file;
    DevMachine m(Profile::system_card);
    CodeCapture capture(file.path(), 16, CodeCapture::Profile::legacy);
    m.run.capture = &capture;
    m.settings.capture.start_frame = 5;
    m.bus.vdc.video_output.frames = 3;
    m.cpu.ticks = 1000;
    m.cpu.native_steps = 7;
    m.cpu.interpreter_steps = 8;
    // Taken from the capture itself, so the test does not repeat its format and checks only what
    // the bindings add.
    const std::string summary = capture.summary_json();
    ASSERT_EQ(summary.back(), '}');
    // Drops the closing brace. The bindings put a window member in its place, and the expected
    // text ends in two braces, one for the window and one for the whole object.
    const std::string head = summary.substr(0, summary.size() - 1);
    EXPECT_EQ(m.bindings.capture_summary(),
              head + R"(,"window":{"requested_start_frame":5,"started":false,"current_frame":3,)"
                     R"("current_ticks":1000,"current_native_steps":7,"current_interpreter_steps":8}})");

    // The four start values are reported only once this flag is set. The answer above, without it,
    // has no actual_start_frame and no steps before the start.
    m.run.capture_started = true;
    m.run.capture_start_frames = 5;
    m.run.capture_start_ticks = 900;
    m.run.capture_start_native_steps = 1;
    m.run.capture_start_interpreter_steps = 2;
    EXPECT_EQ(m.bindings.capture_summary(),
              head + R"(,"window":{"requested_start_frame":5,"started":true,"current_frame":3,)"
                     R"("current_ticks":1000,"current_native_steps":7,"current_interpreter_steps":8,)"
                     R"("actual_start_frame":5,"actual_start_ticks":900,"native_steps_before":1,)"
                     R"("interpreter_steps_before":2}})");
    // A page of sources carries the same window member.
    const std::string page = m.bindings.capture_sources(0, 0, 1);
    EXPECT_NE(page.find(R"("sources":[],"window":{"requested_start_frame":5,"started":true,)"), std::string::npos)
        << page;
}

TEST(DevScreenshot, NewestGuestFrameOrTheWindowAndNothingBeforeTheFirstFrame) {
    DevMachine m(Profile::system_card);
    // The window picture is refused as well, although the window is a separate source: both kinds
    // wait for the first completed guest frame.
    for (const bool present : {false, true}) {
        EXPECT_EQ(test::fault_text([&] { m.bindings.screenshot(present); }), "no completed video frame to capture");
    }
    m.bus.vdc.video_output.frames = 1;
    // Width 2, height 1 and three bytes per pixel make 6 bytes. The window frame below is 1 by 1
    // with 3 bytes of other values, so a mix-up of the two sources cannot pass.
    m.bus.vdc.video_output.front = VideoFrame{2, 1, {1, 2, 3, 4, 5, 6}};
    m.hosts.window = VideoFrame{1, 1, {7, 8, 9}};
    EXPECT_EQ(m.bindings.screenshot(false).rgb, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m.bindings.screenshot(true).rgb, (Bytes{7, 8, 9}));
}

TEST(DevDisplay, RequestsReachTheWindowAndTheStateIsAnswered) {
    struct Case {
        DevDisplayRequest request;
        std::vector<std::string> calls;
        std::string answer;
    };
    // The texts become numbers on the way to the window: 4:3 arrives as mode 2 and 16:9 as mode 3,
    // nearest as filter 0 and linear as filter 1. The last value is the length of the preview in
    // milliseconds.
    DevDisplayRequest preview{"preview", "4:3", "linear", 640, 480, 0, 10000};
    DevDisplayRequest fullscreen{"preview", "16:9", "nearest", 1280, 720, 1, 5};
    // A status request must not call the window at all. A preview answers with the requested size,
    // mode and filter and pending true, while the other answers show the fake window's settled
    // state of 768 by 720.
    const Case cases[] = {
        {{"status"}, {}, R"({"pending":false,"width":768,"height":720,"fullscreen":false,"mode":"integer","filter":"nearest"})"},
        {preview, {"preview 640x480 windowed mode 2 filter 1 10000 ms"},
         R"({"pending":true,"width":640,"height":480,"fullscreen":false,"mode":"4:3","filter":"linear"})"},
        {fullscreen, {"preview 1280x720 fullscreen mode 3 filter 0 5 ms"},
         R"({"pending":true,"width":1280,"height":720,"fullscreen":true,"mode":"16:9","filter":"nearest"})"},
        {{"confirm"}, {"confirm"}, R"({"pending":false,"width":768,"height":720,"fullscreen":false,"mode":"integer","filter":"nearest"})"},
        {{"cancel"}, {"cancel"}, R"({"pending":false,"width":768,"height":720,"fullscreen":false,"mode":"integer","filter":"nearest"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.action + " " + c.request.mode);
        // The fake host collects its calls in a list, so a fresh machine per row keeps that list
        // to the calls of one request.
        DevMachine m(Profile::system_card);
        EXPECT_EQ(m.bindings.display(c.request), c.answer);
        EXPECT_EQ(m.hosts.display_calls, c.calls);
    }
    DevMachine m(Profile::system_card);
    m.bindings.resize_window(300, 200);
    EXPECT_EQ(m.hosts.display_calls, std::vector<std::string>{"resize 300x200"});
}

TEST(DevSnapshot, EachCallbackIsOfferedOnlyWhereItsOptionsAsk) {
    struct Offered {
        // The callbacks that depend on options or on attached objects, in the order the rows list
        // them.
        bool begin_reference, write_cpu, write_memory, disc_origin, capture_sources;
    };
    struct Case {
        const char* name;
        bool reference, memory_write, tracker, capture;
        Offered offered;
    };
    // Writing the processor needs both the reference and the memory-write option; either alone is
    // not enough. Disc origin and capture sources depend on an object attached to the run and not
    // on a development option.
    const Case cases[] = {
        {"nothing asked", false, false, false, false, {false, false, false, false, false}},
        {"reference", true, false, false, false, {true, false, false, false, false}},
        {"memory write", false, true, false, false, {false, false, true, false, false}},
        {"reference and memory write", true, true, false, false, {true, true, true, false, false}},
        {"disc origin", false, false, true, false, {false, false, false, true, false}},
        {"code capture", false, false, false, true, {false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFile file;
        DevMachine m(Profile::system_card);
        m.settings.development.reference = c.reference;
        // Set in each row because the machine turns memory writes on by itself. Without this, rows
        // that do not ask for writes would still be offered the callback.
        m.settings.development.memory_write = c.memory_write;
        DiscOrigin origin;
        // Declared outside the condition so the capture lives to the end of the iteration. The run
        // holds only a plain pointer, and the snapshot below is taken through it.
        std::unique_ptr<CodeCapture> capture;
        if (c.tracker) m.run.disc_origin = &origin;
        if (c.capture) {
            capture = std::make_unique<CodeCapture>(file.path(), 16, CodeCapture::Profile::legacy);
            m.run.capture = capture.get();
        }
        m.bus.vdc.video_output.frames = 4;
        m.bus.vdc.video_output.completed_ticks = 1234;
        m.cpu.ticks = 2000;
        m.run.desktop_paused = true;
        const DevSnapshot s = m.bindings.snapshot();
        EXPECT_EQ(s.frame, 4u);
        EXPECT_EQ(s.ticks, 2000u);
        EXPECT_EQ(s.frame_ticks, 1234u);
        EXPECT_TRUE(s.local_paused);
        // False even in the rows where the option is on. The option only offers begin_reference,
        // and no row calls it.
        EXPECT_FALSE(s.reference);
        // Offered in every run; checkpoints not yet in any.
        EXPECT_TRUE(s.status && s.input_changed && s.location && s.capture_summary && s.bus_trace_summary &&
                    s.screenshot && s.resize_window && s.display && s.read_memory);
        EXPECT_FALSE(s.save_checkpoint || s.load_checkpoint);
        // The cast asks whether a callback is set without calling it.
        EXPECT_EQ(static_cast<bool>(s.begin_reference), c.offered.begin_reference);
        EXPECT_EQ(static_cast<bool>(s.write_cpu), c.offered.write_cpu);
        EXPECT_EQ(static_cast<bool>(s.write_memory), c.offered.write_memory);
        EXPECT_EQ(static_cast<bool>(s.disc_origin), c.offered.disc_origin);
        EXPECT_EQ(static_cast<bool>(s.capture_sources), c.offered.capture_sources);
        EXPECT_EQ(s.bus_trace_summary(), R"({"schema":1,"enabled":false})");
        // Calls the callback and compares its answer with the processor's own registers, which
        // shows that it is bound to this machine and not merely set.
        EXPECT_EQ(s.location(), (DevLocation{m.cpu.pc, m.cpu.mpr, 0, 0}));
    }
}

}  // namespace
}  // namespace kov
