// The number rule shared by every numeric command-line value.

#include "frontend/number.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/fault.hpp"

namespace kov {
namespace {

// Either a number comes back, or number() throws its own Fault, or one of two standard library
// exceptions reaches the caller.
enum class Outcome { value, nonnegative_fault, invalid_argument, out_of_range };

TEST(NumberRule, AutomaticBaseWithNoSignAndNothingTrailing) {
    struct Case {
        const char* text;
        Outcome outcome;
        std::uint64_t value;
    };
    // The prefix picks the base: "010" is octal 8, while "08" stops after the 0 and is refused for
    // the trailing 8, as "0x" is for its x. Leading blanks and a plus pass; trailing blanks and a
    // minus do not, even in "-0". The largest value is 2^64 - 1. The last row shows that a range
    // error wins over the minus sign.
    const Case cases[] = {
        {"0", Outcome::value, 0},
        {"31", Outcome::value, 31},
        {"0x1F", Outcome::value, 31},
        {"0X1f", Outcome::value, 31},
        {"010", Outcome::value, 8},
        {"+7", Outcome::value, 7},
        {" \t42", Outcome::value, 42},
        {"18446744073709551615", Outcome::value, 18446744073709551615ULL},
        {"0xFFFFFFFFFFFFFFFF", Outcome::value, 18446744073709551615ULL},
        {"08", Outcome::nonnegative_fault, 0},
        {"12ab", Outcome::nonnegative_fault, 0},
        {"7 ", Outcome::nonnegative_fault, 0},
        {"0x", Outcome::nonnegative_fault, 0},
        {"1.5", Outcome::nonnegative_fault, 0},
        {"-0", Outcome::nonnegative_fault, 0},
        {"-5", Outcome::nonnegative_fault, 0},
        {"  -5", Outcome::nonnegative_fault, 0},
        {"", Outcome::invalid_argument, 0},
        {"abc", Outcome::invalid_argument, 0},
        {"-", Outcome::invalid_argument, 0},
        {"   ", Outcome::invalid_argument, 0},
        {"18446744073709551616", Outcome::out_of_range, 0},
        {"0x10000000000000000", Outcome::out_of_range, 0},
        {"-18446744073709551616", Outcome::out_of_range, 0},
    };
    for (const auto& c : cases) {
        // The quotes make empty and blank texts visible in a failure message.
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        switch (c.outcome) {
        case Outcome::value:
            EXPECT_EQ(number(c.text), c.value);
            break;
        case Outcome::nonnegative_fault:
            // Each case catches only its expected type; any other exception escapes and fails the
            // test.
            try {
                number(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const Fault& e) {
                EXPECT_STREQ(e.what(), "invalid nonnegative number");
            }
            break;
        case Outcome::invalid_argument:
            try {
                number(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_STRNE(e.what(), "");  // the library's own wording
            }
            break;
        case Outcome::out_of_range:
            try {
                number(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const std::out_of_range& e) {
                // Only the type is fixed; the wording belongs to the library and may differ
                // between platforms.
                EXPECT_STRNE(e.what(), "");
            }
            break;
        }
    }
}

}  // namespace
}  // namespace kov
