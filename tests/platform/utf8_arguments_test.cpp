// Process arguments arrive as bytes on Linux; only well-formed UTF-8 passes.

#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

TEST(CommandLineUtf8, WellFormedTextPassesAndEveryMalformedShapeIsRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "--disc", true},
        {"two bytes U+00E9", "\xC3\xA9", true},
        {"three bytes U+20AC", "\xE2\x82\xAC", true},
        {"four bytes U+1F600", "\xF0\x9F\x98\x80", true},
        {"smallest two-byte U+0080", "\xC2\x80", true},
        {"smallest three-byte U+0800", "\xE0\xA0\x80", true},
        {"last before surrogates U+D7FF", "\xED\x9F\xBF", true},
        {"first after surrogates U+E000", "\xEE\x80\x80", true},
        {"largest U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"overlong NUL", "\xC0\x80", false},
        {"overlong two-byte C1", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x9F\xBF", false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"high surrogate", "\xED\xA0\x80", false},
        {"low surrogate", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"lead FF", "\xFF", false},
        {"stray continuation", "a\x80", false},
        {"truncated at the end", "ok\xE2\x82", false},
        {"continuation replaced by ASCII", "\xE2\x28\xA1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(CommandLineUtf8, ArgumentsAreCopiedInOrderOrRefusedWhole) {
    const char* good[] = {"kov-headless", "--hucard-reset", "caf\xC3\xA9.pce"};
    EXPECT_EQ(command_line_arguments(3, good),
              (std::vector<std::string>{"kov-headless", "--hucard-reset", "caf\xC3\xA9.pce"}));
    EXPECT_TRUE(command_line_arguments(0, good).empty());

    const char* bad[] = {"kov-headless", "image", "\xED\xA0\x80"};
    try {
        command_line_arguments(3, bad);
        FAIL() << "accepted a surrogate";
    } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), "invalid Unicode command-line argument");
    }
}

TEST(Utf8Path, TextAndPathConvertBothWaysUnchanged) {
    const std::string text = "dir/caf\xC3\xA9 \xF0\x9F\x98\x80.iso";
    const auto path = path_from_utf8(text);
    EXPECT_EQ(path.native(), text);
    EXPECT_EQ(utf8_from_path(path), text);
}

}  // namespace
}  // namespace kov
