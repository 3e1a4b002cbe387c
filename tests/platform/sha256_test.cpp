// SHA-256 of byte strings against published vectors and digests computed by
// Python's hashlib around the padding boundaries (55/56 and 63/64/65 bytes).
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kov {
namespace {

// The 56-byte text is the shortest length whose padding no longer fits the same block, and the
// empty text is a block of padding alone.
TEST(TextSha256, PublishedVectorsInLowerCase) {
    EXPECT_EQ(detail::text_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(detail::text_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(detail::text_sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Padding adds at least 9 bytes, a marker byte and an 8-byte length, to blocks of 64. So 55 bytes
// fill one block exactly and 56 need a second; 119 fill two and 120 need a third.
TEST(TextSha256, PaddingBoundaries) {
    // Byte i of an n-byte input is (i * 131 + 7) mod 256.
    const std::pair<std::size_t, const char*> cases[] = {
        {1, "ca358758f6d27e6cf45272937977a748fd88391db679ceda7dc7bf1f005ee879"},
        {55, "16ed9c4697ca11d5f6fb25ea7900252dd4cb97215d7f6d0b2bb3e2a86ac0ec72"},
        {56, "939ada93b2fe1e9c596d767bb408567c83e253667f0b25e5be8e16f35f2cbac9"},
        {63, "6073f83b09ae82016cdbe24c18996c48f0eaa08ca675d0f6b90b807fc29e0149"},
        {64, "b337ba9b0c69c391364e985fdcb23a889887e59800832c92fbfa22b8a3c40304"},
        {65, "9d6a3fb113b586b4ab97bc11c993a27bd9b7bbcb756e0646083dc47a679600e6"},
        {119, "9773fbac8194c3d789af101b49b6a26073076895ef6e0f658432849dd477a43f"},
        {120, "070a538f085dd94821d4dc197c5c8b791051891d4fa2a1bf25d3c275236676f7"},
        {128, "485a94e53eba9717a5d8b7b4489cad92a752f1c5722e7dfd29dd164b7c438d11"},
    };
    for (const auto& [n, digest] : cases) {
        SCOPED_TRACE(n);
        std::string bytes(n, '\0');
        // 131 is odd, so all 256 values appear before one repeats: 7, 138, 13 and so on.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        EXPECT_EQ(detail::text_sha256(bytes), digest);
    }
}

TEST(Sha256, PiecesEqualTheWhole) {
    // 72 bytes, more than one block of 64. The cuts run from 0, an empty first piece, to 70, where
    // the first piece alone completes a block and leaves 2 bytes for the second.
    const std::string text = "The quick brown fox jumps over the lazy dog, twice over to cross a block";
    for (std::size_t cut = 0; cut <= text.size(); cut += 7) {
        detail::Sha256 sha;
        sha.add(text.data(), cut);
        sha.add(text.data() + cut, text.size() - cut);
        EXPECT_EQ(sha.finish(), detail::text_sha256(text)) << cut;
    }
}

}  // namespace
}  // namespace kov
