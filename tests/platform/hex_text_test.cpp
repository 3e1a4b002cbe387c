// The lower-case hexadecimal form of digests, identities and revisions: its
// exact length and its sixteen digits, upper case refused.
#include "platform/hex_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kov {
namespace {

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

}  // namespace
}  // namespace kov
