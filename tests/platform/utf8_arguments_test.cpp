// Process arguments arrive as bytes on Linux; only well-formed UTF-8 passes,
// and a path made from such a text keeps its bytes.

#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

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
