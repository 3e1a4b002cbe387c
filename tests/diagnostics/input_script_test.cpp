// Input scripts: the file's byte rules, its line grammar, the number syntax
// of the fields and every limit, each with its exact message.

#include "diagnostics/input_script.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fault.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, writes a script there byte for byte and turns the reader's
// result into one string for the tables.
class InputScriptFile : public ::testing::Test {
protected:
    std::string write(const std::string& bytes, const std::string& name = "script.txt") {
        const fs::path path = dir_ / name;
        // Binary mode keeps line ends and sizes exactly as given, which the CR LF and 16 KiB cases
        // need. Truncation matters because the cases of a table reuse one file name.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the path is returned, so that the reader finds all bytes in the file.
        out.close();
        return path.string();
    }
    // The fault message of reading `bytes` as a script, or "ok".
    std::string outcome(const std::string& bytes) {
        // Only a Fault becomes text. An exception of another type passes through and fails the
        // test instead of looking like a refusal.
        try {
            read_input_script(write(bytes));
        } catch (const Fault& e) {
            return e.what();
        }
        return "ok";
    }

    // Must stay declared before dir_, which is initialised from it; members are built in the order
    // of declaration.
    test::ScratchDir scratch_;

    fs::path dir_ = scratch_.path();
};

// Twelve bytes with the line feed, so a case can append its event lines directly.
const std::string header = "KOV_INPUT 1\n";

// n event lines with ticks 0, 1, 2, ... and all masks 0.
std::string events(std::size_t n) {
    std::string text;
    // The ticks rise by one because the reader demands strictly increasing ticks; events(256) ends
    // with tick 255.
    for (std::size_t i = 0; i < n; ++i) {
        text += std::to_string(i) + " 0 0 0 0 0\n";
    }
    return text;
}

// A script of exactly `size` valid bytes: the header, then comment lines.
std::string script_of_size(std::size_t size) {
    std::string text = header;
    // Each pass adds a line of at most 80 bytes: '#', up to 78 letters and a line feed. For 16384
    // bytes, 16372 remain after the header: 204 full lines make 16320, and a last line of 52 bytes
    // fills the rest. A size below 12 returns the header alone, which is then longer than asked.
    while (text.size() < size) {
        const std::size_t room = size - text.size();
        // A single remaining byte becomes an empty line, since '#' and a line feed need two and
        // room - 2 would wrap to a huge unsigned number.
        text += room == 1 ? std::string("\n") : "#" + std::string(std::min<std::size_t>(room - 2, 78), 'c') + "\n";
    }
    return text;
}

TEST_F(InputScriptFile, ScriptsAgainstTheirMessages) {
    struct Case {
        const char* name;
        // A std::string rather than a C string, because the NUL case must keep its zero byte.
        std::string bytes;
        const char* message;
    };
    // Many rows hold two faults at once and so pin the order of the checks: size before byte
    // values, byte values before lines, field count before header and numbers, tick order before
    // masks. At the 257th event line the field count still comes first, then the event limit, then
    // the numbers. Numbers are read from left to right: twenty nines overflow before the x after
    // them is reached, while 18446744073709551615 still fits, so the letter behind it is the
    // fault.
    const Case cases[] = {
        {"header only", "KOV_INPUT 1", "ok"},
        {"empty file", "", "input script requires KOV_INPUT 1 header"},
        {"only comments and blanks", "# a\n\n   \n\t# b c d e f g h\n", "input script requires KOV_INPUT 1 header"},
        {"exactly 16 KiB", script_of_size(16384), "ok"},
        {"one byte over 16 KiB", script_of_size(16384) + "\n", "input script exceeds 16 KiB"},
        {"over 16 KiB with a non-ASCII byte", script_of_size(16384) + "\x80", "input script exceeds 16 KiB"},
        {"vertical tab", header + "\v", "input script must contain ASCII text"},
        {"form feed", header + "\f", "input script must contain ASCII text"},
        {"NUL", header + std::string(1, '\0'), "input script must contain ASCII text"},
        {"DEL", header + "\x7f", "input script must contain ASCII text"},
        {"UTF-8 letter", header + "# \xc3\xa9\n", "input script must contain ASCII text"},
        {"byte rule before lines", "garbage\x01\n", "input script must contain ASCII text"},
        {"header in lower case", "kov_input 1\n", "input script requires KOV_INPUT 1 header"},
        {"header version 01", "KOV_INPUT 01\n", "input script requires KOV_INPUT 1 header"},
        {"header version 1.0", "KOV_INPUT 1.0\n", "input script requires KOV_INPUT 1 header"},
        {"header with a trailing comment", "KOV_INPUT 1 # note\n", "input script requires KOV_INPUT 1 header"},
        {"header with seven fields", "KOV_INPUT 1 a b c d e\n", "extra fields in input script"},
        {"event before the header", "0 0 0 0 0 0\n", "input script requires KOV_INPUT 1 header"},
        {"second header", header + "KOV_INPUT 1\n", "input event requires a tick and five button masks"},
        {"event with five fields", header + "0 0 0 0 0\n", "input event requires a tick and five button masks"},
        {"event with a trailing comment", header + "0 0 0 0 0 0 # note\n", "extra fields in input script"},
        {"event with seven fields", header + "0 0 0 0 0 0 0\n", "extra fields in input script"},
        {"0x alone", header + "0x 0 0 0 0 0\n", "invalid unsigned integer in input script"},
        {"minus sign", header + "-1 0 0 0 0 0\n", "invalid unsigned integer in input script"},
        {"plus sign", header + "+1 0 0 0 0 0\n", "invalid unsigned integer in input script"},
        {"exponent", header + "1e3 0 0 0 0 0\n", "invalid unsigned integer in input script"},
        {"hex letter in decimal", header + "1a 0 0 0 0 0\n", "invalid unsigned integer in input script"},
        {"non-digit after 0x", header + "0xg 0 0 0 0 0\n", "invalid unsigned integer in input script"},
        {"largest tick", header + "18446744073709551615 0 0 0 0 0\n", "ok"},
        {"largest hex tick", header + "0xFFFFFFFFFFFFFFFF 0 0 0 0 0\n", "ok"},
        {"tick 2^64", header + "18446744073709551616 0 0 0 0 0\n", "input script integer overflow"},
        {"hex tick 2^64", header + "0x10000000000000000 0 0 0 0 0\n", "input script integer overflow"},
        {"overflow before a later bad character", header + "99999999999999999999x 0 0 0 0 0\n", "input script integer overflow"},
        {"bad character checked before overflow", header + "18446744073709551615a 0 0 0 0 0\n", "invalid unsigned integer in input script"},
        {"equal ticks", header + "5 0 0 0 0 0\n5 0 0 0 0 0\n", "input script ticks must increase strictly"},
        {"falling ticks", header + "5 0 0 0 0 0\n4 0 0 0 0 0\n", "input script ticks must increase strictly"},
        {"tick checked before masks", header + "5 0 0 0 0 0\n5 9999 0 0 0 0\n", "input script ticks must increase strictly"},
        {"mask 4095 and 0xFFF", header + "0 4095 0xFFF 0XfFf 0 0\n", "ok"},
        {"mask 4096", header + "0 0 0 0 0 4096\n", "input script button mask exceeds 12 bits"},
        {"mask 0x1000", header + "0 0x1000 0 0 0 0\n", "input script button mask exceeds 12 bits"},
        {"256 events", header + events(256), "ok"},
        {"257th event with invalid numbers", header + events(256) + "x y z w v u\n", "input script exceeds 256 events"},
        {"257th line of five fields", header + events(256) + "1 2 3 4 5\n", "input event requires a tick and five button masks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.bytes), c.message);
    }
}

// One text mixes CR LF with plain line feeds, tabs with spaces, comments and blank lines before
// and between the data, and both number bases.
TEST_F(InputScriptFile, AGoodScriptDecodesToItsEvents) {
    const std::string text =
        "# pads for the attract sequence\r\n"
        "\r\n"
        "  KOV_INPUT\t1  \r\n"
        "0 1 2 3 4 5\r\n"
        "\t  # a comment after blanks\n"
        "0x10\t0X1f 007 0 0xabc 4095\n"
        "18446744073709551615 0 0 0 0 0";  // last line without a line feed
    // 0x10 becomes tick 16 and 0X1f becomes 31, so the case of prefix and digits does not matter;
    // leading zeros as in 007 are accepted. The last event counts although no line feed ends it.
    const std::vector<InputEvent> expected = {
        {0, {1, 2, 3, 4, 5}},
        {16, {31, 7, 0, 0xABC, 4095}},
        {18446744073709551615ULL, {0, 0, 0, 0, 0}},
    };
    EXPECT_EQ(read_input_script(write(text)), expected);
    // A header without events is a valid script with an empty list, not a fault.
    EXPECT_TRUE(read_input_script(write("KOV_INPUT 1")).empty());
}

TEST_F(InputScriptFile, MissingFileAndDirectoryAreRefused) {
    try {
        read_input_script((dir_ / "absent.txt").string());
        // FAIL() returns from the test, so a wrongly accepted file is reported here and the
        // directory case is not run.
        FAIL() << "read a missing file";
    } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), "cannot open input script");
    }
    // A directory would open on Linux; it is no script and refused as one
    // that cannot be opened.
    try {
        read_input_script(dir_.string());
        FAIL() << "read a directory";
    } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), "cannot open input script");
    }
}

// Does not ask which result a damaged script gives. It asks that the reader either returns or
// throws a Fault; an exception of another type would leave the lambda and fail the test.
TEST_F(InputScriptFile, PrefixesAndDamagedBytesGiveEventsOrAFault) {
    const std::string good = header + "0 1 2 3 4 5\n0x20 0 0 0 0 4095\n300 7 7 7 7 7\n";
    auto survives = [&](const std::string& bytes) {
        try {
            const auto got = read_input_script(write(bytes));
            // The undamaged script has three events, and neither a cut nor a changed header byte
            // can add a line.
            EXPECT_LE(got.size(), 3u);
        } catch (const Fault&) {
        }
    };
    // Takes each proper prefix, from the empty file up to the script without its last byte, so
    // cuts fall inside the header, inside numbers and between fields.
    for (std::size_t length = 0; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        survives(good.substr(0, length));
    }
    for (std::size_t at = 0; at < header.size(); ++at) {
        // Each mask flips one bit: 0x01 gives a neighbouring character, 0x20 changes the case of a
        // letter and turns the space into NUL, and 0x80 leaves ASCII.
        for (const unsigned char mask : {0x01, 0x20, 0x80}) {
            SCOPED_TRACE(at);
            // A fresh copy each time, so that one byte at a time is damaged.
            std::string damaged = good;
            damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ mask);
            survives(damaged);
        }
    }
}

// Calls the converter directly, because none of the script files above leads to this message:
// blanks between fields are skipped, and even 0x alone gets a different one.
TEST(InputScriptNumber, AnEmptyFieldIsRefused) {
    try {
        detail::input_script_number("");
        FAIL() << "converted an empty field";
    } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), "input script requires an unsigned integer");
    }
}

}  // namespace
}  // namespace kov
