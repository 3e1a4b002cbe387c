// The title-adapter context as a handler sees it: settings, reads through the
// RAM address rule with its mirrors and refusals, and the bounds of staging
// (span shapes, 4096 edits, overlaps through mirrors, declared source sites,
// one edit per register), each call staging all of its bytes or none.

#include "diagnostics/title_adapter_context.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "diagnostics/title_adapter_runtime.hpp"
#include "tests/diagnostics/support/test_title_adapter.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/layout_edit.hpp"

namespace kov {
namespace {

using test::fault_text;
using test::TitleMachine;

// The messages that several tables share, kept in full because the comparisons are exact.
const std::string not_ram = "title adapter requires ordinary volatile RAM";
// One message for four refusals: an empty span, spans of unequal length, a range outside the
// physical space and more than 4096 bytes in a transaction.
const std::string bounded = "title adapter RAM edit exceeds bounded transaction";
const std::string overlap = "title adapter RAM edits overlap";
// Applies to the bytes of all declared events, not just of the one being handled.
const std::string source_site = "title adapter cannot edit a declared source site";

// Runs the event "load-a" of the test adapter (settings a=1, b=2) with `body`
// as its handler on a machine that `prepare` has changed; a fault that leaves
// the body ends the transaction and is returned.
std::string with_context(const std::function<void(TitleAdapterContext&)>& body,
                         const std::function<void(TitleMachine&)>& prepare = {},
                         const std::function<void(TitleAdapterSpec&)>& change_spec = {},
                         TitleMachine* keep = nullptr) {
    // The local machine serves callers that look only at messages. A caller that wants to inspect
    // memory after the transaction passes its own through `keep`.
    TitleMachine local;
    TitleMachine& m = keep != nullptr ? *keep : local;
    // An empty std::function tests false and is skipped. The machine is changed before the runtime
    // exists, and so before the event is matched.
    if (prepare) prepare(m);
    TitleAdapterSpec spec = test::test_title_adapter(body);
    if (change_spec) change_spec(spec);
    // The runtime is given the address of spec, so spec is declared first and outlives it. The
    // text sets both settings to values other than their defaults 0 and 5.
    TitleAdapterRuntime runtime(&spec, "enhanced", "a=1,b=2");
    // PC stands at $E000 in bank 80, where LDA #$42 is the event "load-a", so this one instruction
    // is enough to call the handler.
    return fault_text([&] { test::run_instruction(runtime, m.bus, m.cpu); });
}

TEST(TitleAdapterContext, SettingsByName) {
    std::string unknown;
    EXPECT_EQ(with_context([&](TitleAdapterContext& c) {
                  EXPECT_EQ(c.setting("a"), 1);
                  EXPECT_EQ(c.setting("b"), 2);
                  // Caught inside the handler, so the unknown name does not end the transaction
                  // and the outer result can still be "(no fault)".
                  unknown = fault_text([&] { c.setting("c"); });
              }),
              "(no fault)");
    EXPECT_EQ(unknown, "unknown title adapter setting");
}

TEST(TitleAdapterContext, ReadsGoThroughTheRamAddressRule) {
    const auto prepare = [](TitleMachine& m) {
        const std::uint8_t bytes[] = {0x34, 0x12};
        // The bytes 0x34 and 0x12 are 52 and 18 when read singly, and 0x1234 = 4660 as a 16-bit
        // value with the low byte first.
        m.bus.load(0x1F0010, bytes, 2);
        m.bus.enable_cd_control();                   // bank F7 becomes backup RAM
        // With bank FE as RAM, 0x1FDFFF can be read alone, so the 16-bit read from there fails
        // because of its second byte, 0x1FE000, in the I/O page.
        m.bus.map_banks(0xFE, 0xFE, BankKind::ram);  // RAM just below the I/O page
        m.bus.map_banks(0x00, 0x00, BankKind::rom);
    };
    struct Case {
        const char* name;
        std::function<std::uint32_t(TitleAdapterContext&)> read;
        std::string expected;
    };
    // Two refusals look alike but differ: from 0x1FFFFF the second byte would leave the physical
    // space and the extent is refused, while from 0x1FDFFF it stays inside but meets the I/O page.
    const Case cases[] = {
        {"work RAM", [](TitleAdapterContext& c) { return c.read_ram(0x1F0010); }, "52"},
        {"its mirror in bank FB", [](TitleAdapterContext& c) { return c.read_ram(0x1F6011); }, "18"},
        {"16 bits, low byte first", [](TitleAdapterContext& c) { return c.read_ram_u16(0x1F4010); }, "4660"},
        {"16 bits at the last byte", [](TitleAdapterContext& c) { return c.read_ram_u16(0x1FFFFF); },
         "title adapter RAM extent overflow"},
        {"16 bits reaching the I/O page", [](TitleAdapterContext& c) { return c.read_ram_u16(0x1FDFFF); }, not_ram},
        {"the last byte below the I/O page", [](TitleAdapterContext& c) { return c.read_ram(0x1FDFFF); }, "0"},
        {"the I/O page", [](TitleAdapterContext& c) { return c.read_ram(0x1FE000); }, not_ram},
        {"backup RAM", [](TitleAdapterContext& c) { return c.read_ram(0x1EE000); }, not_ram},
        {"ROM", [](TitleAdapterContext& c) { return c.read_ram(0x000010); }, not_ram},
        {"an unmapped bank", [](TitleAdapterContext& c) { return c.read_ram(0x010000); }, not_ram},
        {"beyond the physical space", [](TitleAdapterContext& c) { return c.read_ram(0x200000); }, not_ram},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        with_context(
            [&](TitleAdapterContext& context) {
                std::uint32_t value = 0;
                // The fault is taken inside the handler, and a successful read is turned into
                // decimal text, so values and messages share one column of the table.
                result = fault_text([&] { value = c.read(context); });
                if (result == "(no fault)") result = std::to_string(value);
            },
            prepare);
        EXPECT_EQ(result, c.expected);
    }
}

// A mirror address may lie in a bank mapped as RAM while the bank that holds its bytes is not.
// Both banks must be RAM, for reads and for writes, and the message differs from the one for an
// address that is not RAM itself.
TEST(TitleAdapterContext, AMirrorWhoseStorageIsNotRamIsRefused) {
    struct Case {
        const char* name;
        std::function<void(TitleMachine&)> prepare;
        std::uint32_t address;
    };
    const Case cases[] = {
        {"work RAM mirror without bank F8",
         [](TitleMachine& m) {
             // Address 0x1F2000 is in bank F9, whose bytes live in F8; only F8 is taken away.
             m.bus.map_banks(0xF8, 0xF8, BankKind::unmapped);
         },
         0x1F2000},
        {"populous mirror without bank 40",
         [](TitleMachine& m) {
             // Address 0x88000 is in bank 44, which this profile stores in bank 40. Bank 44 is
             // mapped as RAM here and bank 40 is not.
             test::LayoutEdit(m.bus).hucard_profile() = HuCardProfile::populous;
             m.bus.map_banks(0x44, 0x44, BankKind::ram);
         },
         0x88000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string read;
        std::string write;
        with_context(
            [&](TitleAdapterContext& context) {
                read = fault_text([&] { context.read_ram(c.address); });
                write = fault_text([&] { context.write_ram_u8(c.address, 0, 1); });
            },
            c.prepare);
        EXPECT_EQ(read, "title adapter RAM backing is invalid");
        EXPECT_EQ(write, "title adapter RAM backing is invalid");
    }
}

// The machine is built by hand, because it needs a System Card bus instead of the raw-payload
// layout of TitleMachine.
TEST(TitleAdapterContext, AnArcadeCardWindowIsNotOrdinaryRam) {
    Bus bus;
    bus.configure_system_card(SystemCardProfile::super, std::vector<std::uint8_t>(0x40000, 0), 0);
    bus.configure_arcade_card_duo(0);
    Cpu cpu;
    // Events are declared with a full bank mapping as well as a PC, so the mapping, the PC and the
    // code bytes at 0x100000 are all set to fit "load-a".
    cpu.mpr = test::mpr_bank80;
    cpu.pc = 0xE000;
    const std::uint8_t code[] = {0xA9, 0x42};
    bus.load(0x100000, code, sizeof code);
    std::string window;
    std::string card_ram;
    const TitleAdapterSpec spec = test::test_title_adapter([&](TitleAdapterContext& c) {
        // Both attempts are made in one handler call, and the refused read does not stop the write
        // after it. Address 0x80000 is the start of bank 40, one of the card's windows.
        window = fault_text([&] { c.read_ram(0x80000); });
        card_ram = fault_text([&] { c.write_ram_u8(0xD0000, 0, 1); });  // super System Card RAM, bank 68
    });
    TitleAdapterRuntime runtime(&spec, "enhanced", "");
    test::run_instruction(runtime, bus, cpu);
    EXPECT_EQ(window, not_ram);
    EXPECT_EQ(card_ram, "(no fault)");
    // The edit is seen in memory after the transaction, so the write was carried out and not
    // merely accepted.
    EXPECT_EQ(bus.memory[0xD0000], 1);
}

TEST(TitleAdapterContext, StagingShapesAndBounds) {
    // Zero-filled spans of the lengths that the cases need; `many` is one byte over the limit.
    const std::vector<std::uint8_t> one(1), two(2), three(3), many(4097);
    struct Case {
        const char* name;
        std::function<void(TitleAdapterContext&)> stage;
        std::string expected;
    };
    const Case cases[] = {
        {"empty spans", [&](TitleAdapterContext& c) { c.write_ram(0x1F0000, {}, {}); }, bounded},
        {"spans of 2 and 3 bytes", [&](TitleAdapterContext& c) { c.write_ram(0x1F0000, two, three); }, bounded},
        {"an address beyond the physical space", [&](TitleAdapterContext& c) { c.write_ram(0x200000, one, one); },
         bounded},
        {"two bytes from the last address", [&](TitleAdapterContext& c) { c.write_ram(0x1FFFFF, two, two); },
         bounded},
        {"one byte at the last address", [&](TitleAdapterContext& c) { c.write_ram(0x1FFFFF, one, one); }, not_ram},
        {"4097 bytes in one call", [&](TitleAdapterContext& c) { c.write_ram(0x100100, many, many); }, bounded},
        {"4096 bytes in one call",
         [&](TitleAdapterContext& c) {
             // Exactly the limit in one call. Work RAM starts as zeros, so the expected bytes
             // agree with memory.
             const std::vector<std::uint8_t> block(4096);
             c.write_ram(0x1F0000, block, block);
         },
         "(no fault)"},
        {"4096 one-byte calls, then one more",
         [&](TitleAdapterContext& c) {
             // The 4096 bytes are counted over the whole transaction, not per call. The loop fills
             // 0x104000 to 0x104FFF, and the extra write goes to an untouched address in another
             // bank, so only the count can refuse it.
             for (std::uint32_t i = 0; i < 4096; ++i) c.write_ram_u8(0x104000 + i, 0, 1);
             c.write_ram_u8(0x106000, 0, 1);
         },
         bounded},
        {"a register edit twice", [](TitleAdapterContext& c) {
             // The second edit of A is refused although it differs from the first; it does not
             // replace it.
             c.set_a(0, 1);
             c.set_a(0, 2);
         },
         "title adapter duplicate register edit"},
        {"P twice", [](TitleAdapterContext& c) {
             c.set_p(4, 5);
             c.set_p(4, 6);
         },
         "title adapter duplicate register edit"},
        {"each register once",
         [](TitleAdapterContext& c) {
             // One edit for each of the four registers is accepted together, so the rule counts
             // per register and not per transaction.
             c.set_a(0x42, 1);
             c.set_x(0, 2);
             c.set_y(0, 3);
             c.set_p(4, 5);
         },
         "(no fault)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        // Takes the message of the staging call alone. The outer result is ignored, so what
        // becomes of the edits after the handler returns plays no part.
        with_context([&](TitleAdapterContext& context) { result = fault_text([&] { c.stage(context); }); });
        EXPECT_EQ(result, c.expected);
    }
}

// Two different addresses can name one stored byte, so overlap has to be judged on the storage
// address. The first write goes through the mirror and the second names the storage directly.
TEST(TitleAdapterContext, OverlapsAreFoundThroughMirrors) {
    const auto populous = [](TitleMachine& m) {
        test::LayoutEdit(m.bus).hucard_profile() = HuCardProfile::populous;
        // Bank 4C (0x98000) repeats bank 40 (0x80000) here. Mapping the whole range 40 to 5F as
        // RAM makes both usable, so that overlap is the only reason left to refuse.
        m.bus.map_banks(0x40, 0x5F, BankKind::ram);
    };
    struct Case {
        const char* name;
        std::function<void(TitleMachine&)> prepare;
        std::uint32_t first;
        std::uint32_t second;
        std::uint32_t storage;  // where the first edit lands
    };
    const Case cases[] = {
        {"work RAM through bank F9", {}, 0x1F2000, 0x1F0000, 0x1F0000},
        {"populous RAM through bank 4C", populous, 0x98000, 0x80000, 0x80000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, kept outside the handler so that memory can be read after
        // the transaction.
        TitleMachine m;
        std::string second;
        const std::string outcome = with_context(
            [&](TitleAdapterContext& context) {
                context.write_ram_u8(c.first, 0, 0x5A);
                // The refusal is caught here, so the transaction goes on: the first edit must land
                // as 0x5A, and 0x6B must leave no trace.
                second = fault_text([&] { context.write_ram_u8(c.second, 0, 0x6B); });
            },
            c.prepare, {}, &m);
        EXPECT_EQ(outcome, "(no fault)");
        EXPECT_EQ(second, overlap);
        EXPECT_EQ(m.bus.memory[c.storage], 0x5A);
    }

    // One call across a mirror boundary meets the storage of an earlier call.
    std::string across_the_bank_boundary;
    with_context([&](TitleAdapterContext& context) {
        context.write_ram_u8(0x1F0001, 0, 1);
        // Only the third byte meets the earlier edit, and the addresses as written do not touch:
        // 0x1F6001 against 0x1F0001. Comparing the start address or the unmapped range would find
        // nothing.
        across_the_bank_boundary = fault_text([&] {
            const std::uint8_t bytes[3] = {};
            context.write_ram(0x1F5FFF, bytes, bytes);  // FA end, FB start: storage 1F1FFF, 1F0000, 1F0001
        });
    });
    EXPECT_EQ(across_the_bank_boundary, overlap);
}

// A call that fails on a late byte must take back the bytes it had already accepted, while the
// edits of earlier calls remain.
TEST(TitleAdapterContext, AFailedCallStagesNothingAndEarlierCallsStay) {
    TitleMachine m;
    std::string failed;
    const std::string outcome = with_context(
        [&](TitleAdapterContext& context) {
            // This edit comes before the failing call and must still reach memory at the end.
            context.write_ram_u8(0x1F0040, 0, 0x11);
            const std::uint8_t expected[3] = {0, 0, 0};
            const std::uint8_t replacement[3] = {0x21, 0x22, 0x23};
            // The third byte lies in bank 88, which is unmapped.
            failed = fault_text([&] { context.write_ram(0x10FFFE, expected, replacement); });
            // Not an overlap: the failed call left 0x10FFFE unstaged.
            context.write_ram_u8(0x10FFFE, 0, 0x31);
            EXPECT_EQ(context.read_ram(0x10FFFE), 0);  // staged edits are not visible
        },
        {}, {}, &m);
    EXPECT_EQ(outcome, "(no fault)");
    EXPECT_EQ(failed, not_ram);
    EXPECT_EQ(m.bus.memory[0x1F0040], 0x11);
    EXPECT_EQ(m.bus.memory[0x10FFFE], 0x31);
    // The failed call offered 0x22 for this byte. It stays 0, so nothing of that call was written,
    // while the byte before it holds the 0x31 staged later.
    EXPECT_EQ(m.bus.memory[0x10FFFF], 0);
}

// An edit of an event's own bytes would change the code by which the event is recognised, so the
// bytes of all events are closed to edits, whether or not the event is the one running.
TEST(TitleAdapterContext, NoEditReachesTheBytesOfAnyDeclaredEvent) {
    const auto wram_event = [](TitleAdapterSpec& spec) {
        std::array<std::uint8_t, 8> mpr = test::mpr_bank80;
        // Bank F8 in the last slot places $E100 at physical 0x1F0100. The machine keeps running
        // from bank 80, so this event guards its byte without being the one matched.
        mpr[7] = 0xF8;
        spec.events.push_back({"wram-nop", 0xE100, mpr, 0, {0xEA}});  // physical 1F0100
    };
    struct Case {
        const char* name;
        std::uint32_t address;
        std::string expected;
    };
    // "store-a" starts at $E002 and holds three bytes, physical 0x100002 to 0x100004, so 0x100005
    // is the first free one. Address 0x1F6100 is the FB mirror of 0x1F0100 and is refused like the
    // byte itself.
    const Case cases[] = {
        {"the matched instruction's opcode", 0x100000, source_site},
        {"an operand of another event", 0x100004, source_site},
        {"the operand of the event in bank 81", 0x102001, source_site},
        {"an event's byte through a work RAM mirror", 0x1F6100, source_site},
        {"the byte after the last event", 0x100005, "(no fault)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string result;
        with_context(
            [&](TitleAdapterContext& context) {
                // The byte now in memory is passed as the expected value, so a mismatch cannot be
                // the reason for a refusal.
                result = fault_text([&] { context.write_ram_u8(c.address, context.read_ram(c.address), 0xEA); });
            },
            {}, wram_event);
        EXPECT_EQ(result, c.expected);
    }
}

// Changes to the state reach the runtime when the handler returns normally and are dropped when it
// throws.
TEST(TitleAdapterContext, TheHandlerSeesTheRuntimeStateAsACopy) {
    TitleMachine m;
    const TitleAdapterSpec spec = test::test_title_adapter([](TitleAdapterContext& c) {
        ASSERT_EQ(c.state().size(), 16u);
        // Uses the last of the 16 bytes, so the copy has to span the whole state. The first call
        // makes it 1; the second starts from that 1, makes 2 and throws.
        c.state()[15] = static_cast<std::uint8_t>(c.state()[15] + 1);
        if (c.state()[15] == 2) throw Fault("second call gives up");
    });
    TitleAdapterRuntime runtime(&spec, "enhanced", "");
    test::run_instruction(runtime, m.bus, m.cpu);
    EXPECT_EQ(runtime.state()[15], 1);
    // The first instruction left PC at $E002, so it is set back to run "load-a" again.
    m.cpu.pc = 0xE000;
    EXPECT_EQ(fault_text([&] { test::run_instruction(runtime, m.bus, m.cpu); }), "second call gives up");
    // Still 1: the handler had already written 2 into its copy when it threw, and that copy was
    // discarded.
    EXPECT_EQ(runtime.state()[15], 1);
}

}  // namespace
}  // namespace kov
