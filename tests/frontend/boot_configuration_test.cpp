// Positional arguments and their bounds, the mapping-register list and the
// raw payload read.

#include "frontend/boot_configuration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/fault.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// Feeds command lines through parse_command_line into read_boot_configuration and checks either
// the resulting configuration or the text of the refusal. The fixture writes small payload files,
// raw() assembles the positional form from strings, and outcome() reduces a read to one comparable
// word or message. A table covers the bounds and the order in which they are checked; the
// remaining tests look at the filled fields, first for the raw payload form and then for the reset
// forms. This mapping list is the table's usual value, and it matches the mapping of a default
// Cpu.
const char* const default_mpr = "255,248,128,129,130,131,132,0";

class BootConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        one_byte_ = file("one.bin", std::string(1, '\x5A'));
        two_bytes_ = file("two.bin", std::string("\x01\x02", 2));
        empty_ = file("empty.bin", "");
    }
    // Returns the path as a string because it goes straight into a command line. The stream closes
    // on return, so the bytes are complete before the caller uses the path.
    std::string file(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    CommandLine raw(std::string image, std::string load, std::string pc, std::string mpr,
                    std::string steps, std::string ticks, std::string tier) {
        const auto line = parse_command_line(
            {"kov-headless", image, load, pc, mpr, steps, ticks, tier});
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a CommandLine.
        EXPECT_TRUE(line);
        return *line;
    }
    // Gives "ok" or the reason for refusal. The two standard exceptions map to fixed words because
    // their own text differs between library implementations; an exception of another type escapes
    // and fails the test.
    std::string outcome(const CommandLine& line) {
        try {
            read_boot_configuration(line);
        } catch (const Fault& e) {
            return e.what();
        } catch (const std::invalid_argument&) {
            return "library invalid argument";
        } catch (const std::out_of_range&) {
            return "library out of range";
        }
        return "ok";
    }

    test::ScratchDir scratch_;

    fs::path dir_ = scratch_.path();
    std::string one_byte_, two_bytes_, empty_;
};

TEST_F(BootConfigurationTest, PositionalFieldsAgainstTheirBounds) {
    const std::string one = one_byte_;
    struct Case {
        const char* name;
        std::vector<std::string> fields;  // image, load, pc, mpr, steps, ticks, tier
        const char* message;
    };
    // Most rows change one field from a working set, on both sides of a bound: one byte at
    // 0x1FFFFF ends exactly at 2 MiB, while two bytes run one past it. Rows with two bad fields
    // pin the order of checks: numeric ranges, then tier, then MPR, then payload. In the MPR list
    // one comma after the eighth value is accepted, but a ninth piece is refused by count even
    // when it is empty or not a number.
    const Case cases[] = {
        {"defaults", {one, "0x100000", "0x4000", default_mpr, "1", "0", "native"}, "ok"},
        {"last load address, one byte", {one, "0x1FFFFF", "0", default_mpr, "1", "0", "native"}, "ok"},
        {"last load address, two bytes", {two_bytes_, "0x1FFFFF", "0", default_mpr, "1", "0", "native"},
         "input exceeds physical address space"},
        {"empty payload", {empty_, "0", "0", default_mpr, "1", "0", "native"},
         "input exceeds physical address space"},
        {"load address 2 MiB", {one, "0x200000", "0", default_mpr, "1", "0", "native"},
         "load/PC/step limit out of range"},
        {"largest PC", {one, "0", "0xFFFF", default_mpr, "1", "0", "native"}, "ok"},
        {"PC 0x10000", {one, "0", "0x10000", default_mpr, "1", "0", "native"},
         "load/PC/step limit out of range"},
        {"no steps", {one, "0", "0", default_mpr, "0", "0", "native"}, "load/PC/step limit out of range"},
        {"most steps", {one, "0", "0", default_mpr, "20000000000", "0", "native"}, "ok"},
        {"one step too many", {one, "0", "0", default_mpr, "20000000001", "0", "native"},
         "load/PC/step limit out of range"},
        {"largest tick deadline", {one, "0", "0", default_mpr, "1", "18446744073709551615", "hybrid"}, "ok"},
        {"tick deadline 2^64", {one, "0", "0", default_mpr, "1", "18446744073709551616", "hybrid"},
         "library out of range"},
        {"load address with a minus", {one, "-1", "0", default_mpr, "1", "0", "native"},
         "invalid nonnegative number"},
        {"steps not a number", {one, "0", "0", default_mpr, "many", "0", "native"}, "library invalid argument"},
        {"tier in upper case", {one, "0", "0", default_mpr, "1", "0", "Native"}, "tier must be native or hybrid"},
        {"interpreter is no tier", {one, "0", "0", default_mpr, "1", "0", "interpreter"},
         "tier must be native or hybrid"},
        {"range before tier", {one, "0", "0", default_mpr, "0", "0", "fast"}, "load/PC/step limit out of range"},
        {"tier before MPR", {one, "0", "0", "1,2", "1", "0", "fast"}, "tier must be native or hybrid"},
        {"MPR before payload", {empty_, "0", "0", "1,2", "1", "0", "native"}, "MPR must have eight bytes"},
        {"seven MPR values", {one, "0", "0", "1,2,3,4,5,6,7", "1", "0", "native"}, "MPR must have eight bytes"},
        {"nine MPR values", {one, "0", "0", "1,2,3,4,5,6,7,8,9", "1", "0", "native"}, "MPR must have eight bytes"},
        {"MPR value 256", {one, "0", "0", "1,2,3,4,5,6,7,256", "1", "0", "native"}, "MPR must have eight bytes"},
        {"ninth MPR piece not a number", {one, "0", "0", "1,2,3,4,5,6,7,8,zz", "1", "0", "native"},
         "MPR must have eight bytes"},
        {"empty ninth MPR piece", {one, "0", "0", "1,2,3,4,5,6,7,8,,", "1", "0", "native"},
         "MPR must have eight bytes"},
        {"one comma after the eighth", {one, "0", "0", "1,2,3,4,5,6,7,8,", "1", "0", "native"}, "ok"},
        {"empty MPR piece", {one, "0", "0", "1,,3,4,5,6,7,8", "1", "0", "native"}, "library invalid argument"},
        {"empty MPR list", {one, "0", "0", "", "1", "0", "native"}, "MPR must have eight bytes"},
        {"missing payload", {(dir_ / "absent.bin").string(), "0", "0", default_mpr, "1", "0", "native"},
         "cannot open input"},
        {"payload is a directory", {dir_.string(), "0", "0", default_mpr, "1", "0", "native"},
         "cannot open input"},
    };
    for (const auto& c : cases) {
        // Adds the row name to a failure message, since every row fails at the same source line.
        SCOPED_TRACE(c.name);
        const auto& f = c.fields;
        EXPECT_EQ(outcome(raw(f[0], f[1], f[2], f[3], f[4], f[5], f[6])), c.message);
    }
}

TEST_F(BootConfigurationTest, RawPayloadFormSetsTheProcessorAndHoldsTheBytes) {
    // The length is explicit because the bytes include a zero, at which a plain C string would
    // end.
    const std::string payload = file("payload.bin", std::string("\xA9\x01\x00\x4C", 4));
    // The list mixes number bases: 0x80 is hexadecimal and the leading zero makes 0377 octal, 3*64
    // + 7*8 + 7 = 255, which appears as 0xFF in the expected mapping.
    const BootConfiguration boot = read_boot_configuration(
        raw(payload, "0x1F0000", "0xE000", "0x00,1,2,3,0x80,5,6,0377", "250", "5000", "hybrid"));
    EXPECT_EQ(boot.form, BootForm::raw_payload);
    EXPECT_EQ(boot.physical_load, 0x1F0000u);
    EXPECT_EQ(boot.max_steps, 250u);
    EXPECT_EQ(boot.max_ticks, 5000u);
    EXPECT_EQ(boot.tier, Tier::hybrid);
    // The text is kept as it was typed, not rewritten from the parsed values.
    EXPECT_EQ(boot.mpr_text, "0x00,1,2,3,0x80,5,6,0377");
    EXPECT_EQ(boot.hucard_profile, HuCardProfile::none);
    EXPECT_EQ(boot.payload, (std::vector<std::uint8_t>{0xA9, 0x01, 0x00, 0x4C}));
    // Starts from a default Cpu and sets only pc and mpr, so the whole comparison also shows that
    // the arguments disturb nothing else in it.
    Cpu expected;
    expected.pc = 0xE000;
    expected.mpr = {0x00, 1, 2, 3, 0x80, 5, 6, 0xFF};
    EXPECT_EQ(boot.cpu, expected);

    // The default mapping written in decimal gives the power-on mapping.
    const BootConfiguration plain =
        read_boot_configuration(raw(payload, "0", "0", default_mpr, "1", "0", "native"));
    // The comparison covers pc too, so it relies on the PC argument "0" as well as on the mapping
    // list.
    EXPECT_EQ(plain.cpu, Cpu{});
}

TEST_F(BootConfigurationTest, ResetFormsReadNoPayloadAndKeepThePowerOnProcessor) {
    // no-such.pce is never created, so a successful read shows that the image is not opened at
    // this stage. The step limit 0x10 is hexadecimal and arrives as 16.
    const auto line = parse_command_line(
        {"kov-headless", "--hucard-reset", "populous", (dir_ / "no-such.pce").string(), "0x10",
         "99", "native"});
    ASSERT_TRUE(line);
    const BootConfiguration boot = read_boot_configuration(*line);
    EXPECT_EQ(boot.form, BootForm::hucard_reset);
    EXPECT_EQ(boot.hucard_profile, HuCardProfile::populous);
    EXPECT_EQ(boot.physical_load, 0u);
    EXPECT_EQ(boot.max_steps, 16u);
    EXPECT_EQ(boot.max_ticks, 99u);
    EXPECT_EQ(boot.tier, Tier::native);
    EXPECT_TRUE(boot.payload.empty());
    EXPECT_EQ(boot.cpu, Cpu{});

    // The step bound holds for the reset forms as well: 20000000001 is one above the largest value
    // the table accepts.
    const auto sc = parse_command_line(
        {"kov-headless", "--system-card-reset", "standard", "sc.pce", "20000000001", "0", "native"});
    ASSERT_TRUE(sc);
    EXPECT_EQ(outcome(*sc), "load/PC/step limit out of range");
}

}  // namespace
}  // namespace kov
