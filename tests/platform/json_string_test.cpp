// JSON string literals of arbitrary bytes: quotes and backslashes escaped,
// every byte outside printable ASCII written \u00xx, so the literal is
// printable ASCII and each escape stands for exactly one input byte.
#include "platform/json_string.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kov {
namespace {

TEST(JsonString, AppendsOneLiteralAfterWhatIsThere) {
    std::string out = R"({"key":)";
    append_json_string(out, "say \"hi\" C:\\dir caf\xc3\xa9\n");
    // UTF-8 is not decoded: each byte of the e with acute accent is escaped on its own.
    EXPECT_EQ(out, R"({"key":"say \"hi\" C:\\dir caf\u00c3\u00a9\u000a")");
    append_json_string(out, "");
    EXPECT_EQ(out.substr(out.size() - 2), R"("")");
}

TEST(JsonString, EverySingleByteHasOneForm) {
    for (int byte = 0; byte < 256; ++byte) {
        std::string expected;
        if (byte == '"' || byte == '\\') {
            expected = std::string("\"\\") + static_cast<char>(byte) + '"';
        } else if (byte >= 0x20 && byte <= 0x7E) {
            expected = std::string("\"") + static_cast<char>(byte) + '"';
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\"\\u%04x\"", static_cast<unsigned>(byte));
            expected = escaped;
        }
        std::string out;
        append_json_string(out, std::string(1, static_cast<char>(byte)));
        SCOPED_TRACE(byte);
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
}  // namespace kov
