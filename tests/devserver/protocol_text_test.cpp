// The protocol's text encoders: JSON quoting of arbitrary bytes, the
// hexadecimal byte strings of memory requests, and base64 against the test
// vectors of RFC 4648.

#include "devserver/protocol_text.hpp"
#include "tests/support/fault_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kov::detail::dev {
namespace {

// The conversion to an unsigned byte keeps the bit pattern, so a character such as 0xE9 stays 0xE9
// even where char is signed.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ProtocolQuote, EscapesQuotesBackslashesAndEveryNonPrintableByte) {
    const struct {
        std::string input;
        std::string quoted;
    } rows[] = {
        {"", R"("")"},
        {"plain text 0-9 ~", R"("plain text 0-9 ~")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"line\nnext", R"("line\u000anext")"},
        {"\t\r", R"("\u0009\u000d")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x1f\x20", R"("\u001f ")"},
        {"\x7e\x7f", R"("~\u007f")"},
        {"caf\xc3\xa9", R"("caf\u00c3\u00a9")"},
        {"\xe9\xff", R"("\u00e9\u00ff")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.quoted);
        EXPECT_EQ(quote(row.input), row.quoted);
    }
}

TEST(ProtocolHex, DecodesEitherCaseAndRefusesBadLengthsAndDigits) {
    EXPECT_EQ(decode_hex("00"), std::vector<std::uint8_t>{0x00});
    // The parentheses around the vector are needed: the preprocessor does not group by braces and
    // would split the macro's argument at the commas.
    EXPECT_EQ(decode_hex("aBcD09fF"), (std::vector<std::uint8_t>{0xAB, 0xCD, 0x09, 0xFF}));
    // 512 digits make 256 bytes, the largest size accepted. The refused row of 514 is the next
    // even length, so it fails for its size alone.
    EXPECT_EQ(decode_hex(std::string(512, 'e')), std::vector<std::uint8_t>(256, 0xEE));

    // The bad digits include direct neighbours of the valid ranges: 'g' follows 'f' and ':'
    // follows '9'. A bad digit is tried in either half of a byte, and a 0x prefix is not skipped.
    const struct {
        std::string text;
        std::string message;
    } refused[] = {
        {"", "memory hex must contain 1..256 complete bytes"},
        {"a", "memory hex must contain 1..256 complete bytes"},
        {"abc", "memory hex must contain 1..256 complete bytes"},
        {std::string(514, '0'), "memory hex must contain 1..256 complete bytes"},
        {"0g", "memory data must contain only hex digits"},
        {"g0", "memory data must contain only hex digits"},
        {"0 ", "memory data must contain only hex digits"},
        {"0x12", "memory data must contain only hex digits"},
        {"1:", "memory data must contain only hex digits"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(test::fault_text([&] { decode_hex(row.text); }), row.message);
    }
}

TEST(ProtocolBase64, MatchesTheRfcVectors) {
    const struct {
        const char* input;
        const char* encoded;
    } rows[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        // The encoder appends, so text already in the buffer has to survive.
        std::string out = "prefix:";
        append_base64(out, bytes(row.input));
        EXPECT_EQ(out, std::string("prefix:") + row.encoded);
        // The length is known from the input size alone, padding included: four characters for
        // each group of three bytes begun, so 4 bytes give 8.
        EXPECT_EQ(base64_length(std::string_view(row.input).size()), std::string_view(row.encoded).size());
    }
}

TEST(ProtocolBase64, UsesBothHighCharactersOfTheAlphabet) {
    // 0xFB 0xEF 0xBE is four groups 111110 (62, '+'); 0xFF 0xFF 0xFF four
    // groups 111111 (63, '/').
    std::string out;
    append_base64(out, std::vector<std::uint8_t>{0xFB, 0xEF, 0xBE});
    EXPECT_EQ(out, "++++");
    // Without the clear, the second result would follow the first four characters.
    out.clear();
    append_base64(out, std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF});
    EXPECT_EQ(out, "////");
}

}  // namespace
}  // namespace kov::detail::dev
