// The checkpoint archive: byte layout of every value form, its refusals with
// their exact texts, the limits at their edges, and readers fed truncated or
// damaged bytes.

#include "checkpoint/archive.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "tests/support/fault_text.hpp"

namespace kov::checkpoint {
namespace {

using Bytes = std::vector<unsigned char>;

// Holds Writer and Reader to exact bytes and exact error texts. Record carries its values through
// write and read, and record_bytes is the same record encoded by hand, so each direction is
// checked against the bytes and not merely against the other. The sweep test reuses those bytes
// cut short or damaged, and other tests push floats, counts and the total size to their limits. A
// change to a field of Record must be made in write, read and record_bytes together, in the same
// order.
template <class F>
std::string archive_error_of(F&& f) {
    return test::fault_text<ArchiveError>(std::forward<F>(f));
}

// Copies the bit pattern unchanged; a numeric conversion would turn 0x80000000 into 2147483648
// instead of negative zero.
float float_from_bits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// One value of every form the codecs use, written in a fixed order.
struct Record {
    bool flag = true;
    std::uint8_t u8 = 0xAB;
    std::uint16_t u16 = 0x1234;
    std::uint32_t u32 = 0xDEADBEEF;
    std::uint64_t u64 = 0x0102030405060708ULL;
    std::int16_t i16 = -2;
    std::int32_t i32 = -100000;
    // Negative zero equals positive zero under ==, so a lost sign shows only in the bytes or
    // through signbit.
    float f = -0.0f;
    // A present value takes five bytes, a presence byte and the number; the absent one below takes
    // the presence byte alone.
    std::optional<std::uint32_t> present = 7u;
    std::optional<std::uint32_t> absent;
    // An odd length shows that nothing is padded: the words that follow start right after the
    // seventh byte.
    std::array<std::uint8_t, 7> bytes7{1, 2, 3, 4, 5, 6, 7};
    std::array<std::uint16_t, 2> words{0xBEEF, 0x0001};
    std::array<std::pair<std::int16_t, std::int16_t>, 2> samples{{{-1, 2}, {3, -4}}};
    std::array<bool, 2> bools{false, true};
    std::array<std::array<std::int16_t, 2>, 2> nested{{{-1, 2}, {3, -4}}};
    std::string text = "hi";
    Bytes blob{0x00, 0xFF};

    void write(Writer& w) const {
        w(flag, u8, u16, u32, u64, i16, i32, f, present, absent, bytes7, words, samples, bools, nested);
        // Strings and vectors need a limit, so they have their own calls. The limit is only
        // checked; the bytes hold just a 32-bit count and the content.
        w.string(text, 64);
        w.vector<unsigned char>(blob, 16);
    }
    // Must mirror write field by field. The bytes carry no names or types, so a swapped pair would
    // be read as wrong values or refused far from the mistake.
    void read(Reader& r) {
        r(flag, u8, u16, u32, u64, i16, i32, f, present, absent, bytes7, words, samples, bools, nested);
        r.string(text, 64);
        r.vector<unsigned char>(blob, 16);
    }
    bool operator==(const Record&) const = default;
};

// Worked out by hand from the little-endian, two's-complement layout.
const Bytes record_bytes = {
    0x01,                                            // flag
    0xAB,                                            // u8
    0x34, 0x12,                                      // u16
    0xEF, 0xBE, 0xAD, 0xDE,                          // u32
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // u64
    0xFE, 0xFF,                                      // i16 -2
    0x60, 0x79, 0xFE, 0xFF,                          // i32 -100000 = 0xFFFE7960
    0x00, 0x00, 0x00, 0x80,                          // float -0.0
    0x01, 0x07, 0x00, 0x00, 0x00,                    // optional 7
    0x00,                                            // optional absent
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,        // bytes7
    0xEF, 0xBE, 0x01, 0x00,                          // words
    0xFF, 0xFF, 0x02, 0x00, 0x03, 0x00, 0xFC, 0xFF,  // samples: L0 R0 L1 R1
    0x00, 0x01,                                      // bools
    0xFF, 0xFF, 0x02, 0x00, 0x03, 0x00, 0xFC, 0xFF,  // nested: [0][0] [0][1] [1][0] [1][1]
    0x02, 0x00, 0x00, 0x00, 'h', 'i',                // string
    0x02, 0x00, 0x00, 0x00, 0x00, 0xFF,              // vector
};

TEST(ArchiveLayout, EveryFormHasItsLittleEndianBytesAndReadsBack) {
    Writer w;
    Record original;
    original.write(w);
    EXPECT_EQ(w.bytes(), record_bytes);

    Record decoded{};
    // A fresh Record already holds the expected values, so these fields are changed first; a read
    // that left them alone would otherwise go unnoticed.
    decoded.flag = false;
    decoded.present.reset();
    decoded.absent = 99u;  // an absent value must empty the target
    decoded.text.clear();
    decoded.blob.clear();
    decoded.f = 1.0f;
    Reader r(record_bytes);
    decoded.read(r);
    EXPECT_EQ(r.position(), record_bytes.size());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(decoded, original);
    // Needed besides the comparison above, which cannot tell -0.0 from 0.0.
    EXPECT_TRUE(std::signbit(decoded.f));
}

TEST(ArchiveLayout, SmallCasesByHand) {
    Writer w;
    // An empty string passes a limit of 0 and still takes four bytes for its count, followed here
    // by eight and two bytes.
    w.string("", 0);
    w.value(std::uint64_t{1});
    w.value(std::int16_t{-2});
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF}));
}

TEST(ArchiveLayout, TakeMovesTheBufferOut) {
    // The reserve affects capacity only: one byte written gives one byte taken, and the writer is
    // empty afterwards.
    Writer w(checkpoint_reserve_bytes);
    w.value(std::uint8_t{5});
    const Bytes taken = w.take();
    EXPECT_EQ(taken, Bytes{5});
    EXPECT_EQ(w.size(), 0u);
}

TEST(ArchiveFloat, FiniteExtremesPassAndNonfiniteIsRefusedBothWays) {
    const std::string nonfinite = "checkpoint contains nonfinite floating state";
    struct Case {
        std::uint32_t bits;
        bool finite;
    };
    // A float is nonfinite when all its exponent bits are set, so 0x7F7FFFFF and 0x7F800000 are
    // neighbours on either side of the rule. The subnormal must come back as it is, not flushed to
    // zero.
    const Case cases[] = {
        {0x7F7FFFFF, true},   // largest finite
        {0xFF7FFFFF, true},   // most negative finite
        {0x80000000, true},   // negative zero
        {0x00000001, true},   // smallest subnormal
        {0x7F800000, false},  // +infinity
        {0xFF800000, false},  // -infinity
        {0x7FC00000, false},  // quiet NaN
        {0x7F800001, false},  // signalling NaN
        {0xFFFFFFFF, false},  // NaN with the sign set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Writer w;
        const std::string written = archive_error_of([&] { w.value(float_from_bits(c.bits)); });
        // Split into little-endian bytes by hand, so the Reader is tested even for values that the
        // Writer refuses to produce.
        const Bytes raw = {static_cast<unsigned char>(c.bits), static_cast<unsigned char>(c.bits >> 8),
                           static_cast<unsigned char>(c.bits >> 16),
                           static_cast<unsigned char>(c.bits >> 24)};
        float f = 0;
        Reader r(raw);
        const std::string read = archive_error_of([&] { r.value(f); });
        if (c.finite) {
            EXPECT_EQ(written, test::no_fault);
            EXPECT_EQ(w.bytes(), raw);
            EXPECT_EQ(read, test::no_fault);
            // Compared as bits because == would let a changed sign of zero pass.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(f), c.bits);
        } else {
            EXPECT_EQ(written, nonfinite);
            // The check comes before any output, so a refused float leaves no partial bytes.
            EXPECT_TRUE(w.bytes().empty());
            EXPECT_EQ(read, nonfinite);
        }
    }
}

TEST(ArchiveReader, RefusalsCarryTheirFixedTexts) {
    struct Case {
        const char* name;
        Bytes bytes;
        // Each case brings its own read, since the type and the limit decide which refusal
        // applies.
        std::function<void(Reader&)> read;
        const char* message;
    };
    // A count that is itself cut short is a truncated checkpoint, while a complete count that asks
    // for more than is left, or more than the limit, exceeds bounds. The case with count 2^32-1
    // sets the limit out of reach, so only the check against the remaining bytes can refuse it.
    const Case cases[] = {
        {"bool byte 2", {2}, [](Reader& r) { bool b; r.value(b); }, "invalid checkpoint boolean"},
        {"bool byte FF", {0xFF}, [](Reader& r) { bool b; r.value(b); }, "invalid checkpoint boolean"},
        {"optional presence 2", {2, 0, 0, 0, 0},
         [](Reader& r) { std::optional<std::uint32_t> o; r.value(o); }, "invalid checkpoint boolean"},
        {"u32 with 3 bytes left", {1, 2, 3}, [](Reader& r) { std::uint32_t v; r.value(v); },
         "truncated checkpoint"},
        {"empty span", {}, [](Reader& r) { std::uint8_t v; r.value(v); }, "truncated checkpoint"},
        {"optional without its value", {1, 7, 0}, [](Reader& r) { std::optional<std::uint32_t> o; r.value(o); },
         "truncated checkpoint"},
        {"array element missing", {1, 0, 2},
         [](Reader& r) { std::array<std::uint16_t, 2> a; r.value(a); }, "truncated checkpoint"},
        {"bool array with a bad element", {1, 3},
         [](Reader& r) { std::array<bool, 2> a; r.value(a); }, "invalid checkpoint boolean"},
        {"string count inside the count", {10, 0, 0},
         [](Reader& r) { std::string s; r.string(s, 64); }, "truncated checkpoint"},
        {"string count 10, 9 bytes left", {10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         [](Reader& r) { std::string s; r.string(s, 64); }, "checkpoint string exceeds bounds"},
        {"string above its limit", {3, 0, 0, 0, 'a', 'b', 'c'},
         [](Reader& r) { std::string s; r.string(s, 2); }, "checkpoint string exceeds bounds"},
        {"string count 2^32-1", {0xFF, 0xFF, 0xFF, 0xFF, 'a'},
         [](Reader& r) { std::string s; r.string(s, std::numeric_limits<unsigned long long>::max()); },
         "checkpoint string exceeds bounds"},
        {"vector count beyond the span", {5, 0, 0, 0, 1},
         [](Reader& r) { Bytes v; r.vector<unsigned char>(v, 64); }, "checkpoint vector exceeds bounds"},
        {"vector above its limit", {2, 0, 0, 0, 1, 2},
         [](Reader& r) { Bytes v; r.vector<unsigned char>(v, 1); }, "checkpoint vector exceeds bounds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.bytes);
        EXPECT_EQ(archive_error_of([&] { c.read(r); }), c.message);
    }
}

// The limit is inclusive: 64 bytes pass in both directions and 65 are refused. The Writer says
// "exceeds limit" and the Reader "exceeds bounds", so a message shows which side refused.
TEST(ArchiveLimits, CountedValuesAtTheLimitPassAndOneMoreIsRefused) {
    const std::string at_limit(64, 'x');
    const Bytes vector_at_limit(64, 0x5A);
    Writer w;
    w.string(at_limit, 64);
    w.vector<unsigned char>(vector_at_limit, 64);
    Reader r(w.bytes());
    std::string text;
    Bytes bytes;
    r.string(text, 64);
    r.vector<unsigned char>(bytes, 64);
    EXPECT_EQ(text, at_limit);
    EXPECT_EQ(bytes, vector_at_limit);

    Writer over;
    EXPECT_EQ(archive_error_of([&] { over.string(at_limit + 'x', 64); }),
              "checkpoint string exceeds limit");
    EXPECT_EQ(archive_error_of([&] { over.vector<unsigned char>(Bytes(65), 64); }),
              "checkpoint vector exceeds limit");
    EXPECT_TRUE(over.bytes().empty());  // nothing of a refused value is written

    // The same 65-byte values read back under the limit 64.
    Writer wide;
    // Written under the wider limit 65, because the limit is not stored and the Reader must apply
    // its own.
    wide.string(at_limit + 'x', 65);
    wide.vector<unsigned char>(Bytes(65), 65);
    Reader narrow(wide.bytes());
    EXPECT_EQ(archive_error_of([&] { narrow.string(text, 64); }), "checkpoint string exceeds bounds");
    // Skips the string's 4-byte count and 65 characters, so this reader starts at the vector's
    // count and does not depend on where the refused string read stopped.
    Reader narrow_vector(std::span<const unsigned char>(wide.bytes()).subspan(4 + 65));
    EXPECT_EQ(archive_error_of([&] { narrow_vector.vector<unsigned char>(bytes, 64); }),
              "checkpoint vector exceeds bounds");
}

TEST(ArchiveLimits, TheWholeArchiveStopsAtSixtyFourMebibytes) {
    const std::string cap_message = "checkpoint exceeds 64 MiB limit";
    // A vector whose count and content fill the archive exactly.
    Writer full;
    // The count takes 4 bytes and the content the rest, so 4 + (cap - 4) is exactly the cap.
    full.vector<unsigned char>(Bytes(archive_cap_bytes - 4), archive_cap_bytes);
    EXPECT_EQ(full.size(), archive_cap_bytes);
    EXPECT_EQ(archive_error_of([&] { full.value(std::uint8_t{0}); }), cap_message);
    // Even an empty string needs four bytes for its count, so it no longer fits.
    EXPECT_EQ(archive_error_of([&] { full.string("", 0); }), cap_message);
    EXPECT_EQ(full.size(), archive_cap_bytes);

    // Three bytes of room: a 32-bit value is refused whole, three bytes fit.
    Writer almost;
    almost.vector<unsigned char>(Bytes(archive_cap_bytes - 4 - 3), archive_cap_bytes);
    EXPECT_EQ(archive_error_of([&] { almost.value(std::uint32_t{0}); }), cap_message);
    // The size has not moved: the 32-bit value is not written in part, although three of its bytes
    // would fit.
    EXPECT_EQ(almost.size(), archive_cap_bytes - 3);
    almost(std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3});
    EXPECT_EQ(almost.size(), archive_cap_bytes);

    // A counted value whose count fits but whose content does not.
    Writer content;
    // Uses 4 + (cap - 16) bytes and leaves 12. The string's count takes 4 of them, and its 13
    // characters do not fit in the remaining 8.
    content.vector<unsigned char>(Bytes(archive_cap_bytes - 16), archive_cap_bytes);
    EXPECT_EQ(archive_error_of([&] { content.string(std::string(13, 'x'), 64); }), cap_message);
    // A refusal at the cap can therefore leave a count without its content, unlike a refusal at a
    // value's own limit, which writes nothing.
    EXPECT_EQ(content.size(), archive_cap_bytes - 8);  // the count was written
}

TEST(ArchiveSweep, EveryPrefixAndEveryFlippedByteGivesACleanResult) {
    for (std::size_t length = 0; length < record_bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes prefix(record_bytes.begin(), record_bytes.begin() + static_cast<long>(length));
        Reader r(prefix);
        Record decoded;
        // Every shorter prefix must throw, because the record's last field ends at the last byte
        // and reading it needs all 73.
        EXPECT_THROW(decoded.read(r), ArchiveError);
        EXPECT_LE(r.position(), prefix.size());
    }
    for (std::size_t at = 0; at < record_bytes.size(); ++at) {
        // The masks flip the lowest bit, the highest bit and the whole byte.
        for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
            Bytes damaged = record_bytes;
            damaged[at] ^= mask;
            Reader r(damaged);
            Record decoded;
            try {
                // Damage need not be refused: u8 0xAB simply becomes 0xAA. But if the presence
                // byte of the optional 7 turns to 0, the next byte, 07, is read as the following
                // presence byte and refused. Only ArchiveError is caught, so an exception of
                // another type fails the test.
                decoded.read(r);
            } catch (const ArchiveError&) {
            }
            // Holds after success and refusal alike: the reader never moves past the end of its
            // bytes.
            EXPECT_LE(r.position(), damaged.size());
        }
    }
}

TEST(CheckpointDigest, HashMatchesTheStandardVectors) {
    // The published SHA-256 of no bytes at all; the next is that of "abc". Both come from outside
    // the code under test.
    EXPECT_EQ(checkpoint_hash({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // An array of characters rather than a string literal, whose closing NUL would be hashed as a
    // fourth byte.
    const unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(checkpoint_hash(abc),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CheckpointDigest, HexIdentityIsExactlySixtyFourLowerCaseHexCharacters) {
    const std::string good = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        std::string text;
        bool accepted;
    };
    // Only the form counts, so 64 zeros pass although they are not the hash of anything here. The
    // refused texts are one character short, one too long, or contain an upper-case letter, the
    // letter after f, or a blank.
    const Case cases[] = {
        {good, true},
        {std::string(64, '0'), true},
        {good.substr(0, 63), false},
        {good + "0", false},
        {"B" + good.substr(1), false},
        {good.substr(0, 63) + "g", false},
        {good.substr(0, 63) + " ", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(checkpoint_hex_identity(c.text), c.accepted);
    }
}

}  // namespace
}  // namespace kov::checkpoint
