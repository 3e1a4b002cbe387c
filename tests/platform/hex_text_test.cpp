// Hexadecimal text: the lower-case form of digests, identities and
// revisions (written two digits a byte; read back at exact length, sixteen
// digits, upper case refused), and the value of one digit of either case.
#include "platform/hex_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kov {
namespace {

// The writer against the C library's own "%02x", byte by byte, and the
// order of digits and bytes in a longer string.
TEST(LowerHex, WritesTwoLowerCaseDigitsPerByteHighDigitFirst) {
    for (int value = 0; value < 256; ++value) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02x", static_cast<unsigned>(value));
        const std::uint8_t byte = static_cast<std::uint8_t>(value);
        SCOPED_TRACE(value);
        EXPECT_EQ(encode_hex(std::span(&byte, 1)), expected);
    }
    EXPECT_EQ(encode_hex(std::vector<std::uint8_t>{}), "");
    EXPECT_EQ(encode_hex(std::vector<std::uint8_t>{0x00, 0x0F, 0xA5, 0xFF, 0x10}), "000fa5ff10");
    std::string out = "data:";
    append_hex(out, std::vector<std::uint8_t>{0x12, 0xEF});
    EXPECT_EQ(out, "data:12ef");
}

TEST(LowerHex, ExactLengthOfLowerCaseDigitsOnly) {
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const struct {
        std::string text;
        std::size_t digits;
        bool accepted;
    } rows[] = {
        {digest, 64, true},
        {"0123456789abcdef", 16, true},
        {"", 0, true},
        {digest.substr(0, 63), 64, false},
        {digest + "0", 64, false},
        {digest, 40, false},
        {"0123456789ABCDEF", 16, false},
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015aD", 64, false},
        {"0123456789abcdeg", 16, false},
        {"/:`g", 4, false},  // the neighbours of the digit and letter ranges
        {"012345678 abcdef", 16, false},
        {std::string("0123456789abcde\0", 16), 16, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text + " / " + std::to_string(row.digits));
        EXPECT_EQ(is_lower_hex(row.text, row.digits), row.accepted);
    }
}

TEST(LowerHex, EveryByteOutsideTheSixteenDigitsIsRefused) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool digit = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
        SCOPED_TRACE(byte);
        EXPECT_EQ(is_lower_hex(std::string(1, c), 1), digit);
        EXPECT_EQ(is_lower_hex(std::string("ab") + c, 3), digit);
    }
}

// Read side: either case is a digit, every other byte is not.
TEST(HexDigitValue, BothCasesAndNothingElse) {
    const std::string lower = "0123456789abcdef";
    const std::string upper = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        SCOPED_TRACE(byte);
        const std::size_t low = lower.find(c);
        const std::size_t up = upper.find(c);
        const int expected = low != std::string::npos ? static_cast<int>(low)
                             : up != std::string::npos ? static_cast<int>(up)
                                                       : -1;
        EXPECT_EQ(hex_digit_value(c), expected);
    }
}

}  // namespace
}  // namespace kov
