// Strict UTF-8: each sequence decoded to its code point, and every malformed
// shape refused as invalid or, when the text ends inside it, as truncated.

#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kov {
namespace {

constexpr auto valid = Utf8Status::valid;
constexpr auto invalid = Utf8Status::invalid;
constexpr auto truncated = Utf8Status::truncated;

TEST(Utf8, EachShapeDecodesOrIsRefusedForItsReason) {
    struct Case {
        const char* name;
        std::string bytes;
        Utf8Status status;
        char32_t code_point;  // of a valid sequence, which spans all the bytes
    };
    const Case cases[] = {
        {"ASCII", "A", valid, 0x41},
        {"NUL", std::string(1, '\0'), valid, 0},
        {"two bytes U+00E9", "\xC3\xA9", valid, 0xE9},
        {"three bytes U+20AC", "\xE2\x82\xAC", valid, 0x20AC},
        {"four bytes U+1F600", "\xF0\x9F\x98\x80", valid, 0x1F600},
        {"smallest two-byte U+0080", "\xC2\x80", valid, 0x80},
        {"smallest three-byte U+0800", "\xE0\xA0\x80", valid, 0x800},
        {"smallest four-byte U+10000", "\xF0\x90\x80\x80", valid, 0x10000},
        {"last before surrogates U+D7FF", "\xED\x9F\xBF", valid, 0xD7FF},
        {"first after surrogates U+E000", "\xEE\x80\x80", valid, 0xE000},
        {"largest U+10FFFF", "\xF4\x8F\xBF\xBF", valid, 0x10FFFF},
        {"overlong NUL", "\xC0\x80", invalid, 0},
        {"overlong two-byte C1", "\xC1\xBF", invalid, 0},
        {"overlong three-byte", "\xE0\x9F\xBF", invalid, 0},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", invalid, 0},
        {"high surrogate", "\xED\xA0\x80", invalid, 0},
        {"low surrogate", "\xED\xBF\xBF", invalid, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", invalid, 0},
        {"lead F5", "\xF5\x80\x80\x80", invalid, 0},
        {"lead FF", "\xFF", invalid, 0},
        {"lone continuation", "\x80", invalid, 0},
        {"continuation replaced by ASCII", "\xE2\x28\xA1", invalid, 0},
        {"two of three bytes", "\xE2\x82", truncated, 0},
        {"lead alone", "\xF0", truncated, 0},
        // The length is judged before the continuation bytes: a short text
        // is truncated even when its second byte could not continue.
        {"short with a bad continuation", "\xE2\x41", truncated, 0},
        {"short with an invalid lead", "\xC0", invalid, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Utf8Sequence sequence = decode_utf8(c.bytes, 0);
        EXPECT_EQ(sequence.status, c.status);
        if (c.status == valid) {
            EXPECT_EQ(sequence.length, c.bytes.size());
            EXPECT_EQ(sequence.code_point, c.code_point);
        }
        EXPECT_EQ(is_valid_utf8(c.bytes), c.status == valid);
        EXPECT_EQ(is_valid_utf8("ok " + c.bytes + " ok"), c.status == valid);
    }
}

TEST(Utf8, DecodingStartsWhereItIsAskedAndWholeTextsAreWalked) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(decode_utf8(text, 1).code_point, 0xE9u);
    EXPECT_EQ(decode_utf8(text, 3).length, 4u);
    EXPECT_EQ(decode_utf8(text, 2).status, invalid);  // the middle of a sequence
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_FALSE(is_valid_utf8(text.substr(0, text.size() - 1)));
}

}  // namespace
}  // namespace kov
