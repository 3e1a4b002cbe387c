// --buttons: one to five 12-bit masks for pads 0 to 4.

#include "frontend/button_masks.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/fault.hpp"

namespace kov {
namespace {

using Masks = std::array<std::uint16_t, 5>;
// Text for a wrong count of pieces or a mask above 4095; a piece that breaks the number rule is
// refused with a different message.
constexpr const char* refused = "--buttons requires one to five 12-bit masks";

TEST(ButtonMasks, MasksFillPadsInOrderAndTheRestStayZero) {
    struct Case {
        const char* text;
        Masks masks;
    };
    // A 0x prefix reads as hexadecimal and a leading zero as octal, so 0x10, 010 and 0xFFF give
    // 16, 8 and 4095.
    const Case cases[] = {
        {"4095", {4095, 0, 0, 0, 0}},
        {"0", {0, 0, 0, 0, 0}},
        {"1,2,3,4,5", {1, 2, 3, 4, 5}},
        {"0x10,010,0xFFF", {16, 8, 4095, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_button_masks(c.text), c.masks);
    }
}

TEST(ButtonMasks, RefusalsCarryTheOptionMessageOrTheNumberRule) {
    struct Case {
        const char* text;
        const char* message;  // nullptr: the library's invalid-argument error
    };
    // 4096 and 0x1000 are one past the 12-bit top, and the row with four zeros shows the range
    // rule still holds for the fifth piece.
    const Case cases[] = {
        {"", refused},
        {"1,", refused},
        {"4096", refused},
        {"0,0,0,0,0x1000", refused},
        {"1,2,3,4,5,6", refused},
        {"1,2,3,4,5,junk", refused},  // counted before any piece is read
        {"1,2,3,4,5,", refused},
        {"1x", "invalid nonnegative number"},
        {"-1", "invalid nonnegative number"},
        {"1,,2", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.message) {
            try {
                parse_button_masks(c.text);
                // Reached only when the parse returns; without it an accepted text would pass
                // unnoticed.
                ADD_FAILURE() << "accepted";
            } catch (const Fault& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        } else {
            // An empty piece between two commas ends in the standard exception, which carries no
            // fixed text to compare.
            EXPECT_THROW(parse_button_masks(c.text), std::invalid_argument);
        }
    }
}

}  // namespace
}  // namespace kov
