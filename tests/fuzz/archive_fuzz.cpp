// The checkpoint archive reader on any bytes, read as a sequence of value
// forms that the input's first bytes choose. A refusal is an ArchiveError
// with one of the archive's messages and never reads past the span; every
// value read before it, written again, gives exactly the bytes it came from.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "checkpoint/archive.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;
using checkpoint::ArchiveError;

// `fuzz::accepted` gets this list with each read below, so a message the reader gains or rewords
// has to be changed here as well.
const fuzz::Refusal refusal{{
    "truncated checkpoint",
    "invalid checkpoint boolean",
    "checkpoint contains nonfinite floating state",
    "checkpoint string exceeds bounds",
    "checkpoint vector exceeds bounds",
}};

// The limits the checkpoint code uses, and two small ones.
constexpr std::array<unsigned long long, 8> limits = {0, 1, 7, 64, 4096, 4160, 1572864, 2621440};

using Pairs = std::array<std::pair<std::int16_t, std::int16_t>, 3>;
using Value = std::variant<bool, std::uint8_t, std::uint16_t, std::int16_t, std::uint32_t, std::int32_t,
                           std::uint64_t, float, std::optional<std::uint32_t>, std::array<std::uint8_t, 7>,
                           std::array<std::uint16_t, 5>, Pairs, std::string, std::vector<unsigned char>>;

// One value in the form that `op` names, read through `reader`.
Value read_value(checkpoint::Reader& reader, std::uint8_t op) {
    // Bits 4 to 6 of `op` pick the limit and the low four bits pick the form; bit 7 has no effect.
    // For example, 0x3C is form 12, a string, under `limits[3]`, which is 64.
    const unsigned long long limit = limits[(op >> 4) & 7];
    switch (op & 15) {
    case 0: { bool v; reader.value(v); return v; }
    case 1: { std::uint8_t v; reader.value(v); return v; }
    case 2: { std::uint16_t v; reader.value(v); return v; }
    case 3: { std::int16_t v; reader.value(v); return v; }
    case 4: { std::uint32_t v; reader.value(v); return v; }
    case 5: { std::int32_t v; reader.value(v); return v; }
    case 6: { std::uint64_t v; reader.value(v); return v; }
    case 7: { float v; reader.value(v); return v; }
    // The 5 is set beforehand so that an absent value must clear it. If the read left it in place,
    // a present 5 would be written again and the bytes would differ.
    case 8: { std::optional<std::uint32_t> v = 5; reader.value(v); return v; }
    case 9: { std::array<std::uint8_t, 7> v; reader.value(v); return v; }
    case 10: { std::array<std::uint16_t, 5> v; reader.value(v); return v; }
    case 11: { Pairs v; reader.value(v); return v; }
    case 12: case 13: { std::string v; reader.string(v, limit); return v; }
    // Forms 14 and 15 both land here, so each value of the low four bits reads something.
    default: { std::vector<unsigned char> v; reader.vector(v, limit); return v; }
    }
}

void write_value(checkpoint::Writer& writer, const Value& value, std::uint8_t op) {
    // This must pick the same limit as `read_value`, so that a string or vector is written under
    // the bound it was read with.
    const unsigned long long limit = limits[(op >> 4) & 7];
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                writer.string(v, limit);
            } else if constexpr (std::is_same_v<T, std::vector<unsigned char>>) {
                writer.vector(v, limit);
            } else {
                writer.value(v);
            }
        },
        value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    // At most 32 operations, and never more than the bytes left after the first. With size 10 and
    // a first byte of 40, 40 % 33 gives 7 operations and leaves 2 archive bytes.
    const std::size_t ops = std::min<std::size_t>(data[0] % 33, size - 1);
    const std::span<const std::uint8_t> program(data + 1, ops);
    const std::span<const std::uint8_t> archive(data + 1 + ops, size - 1 - ops);

    checkpoint::Reader reader(archive);
    checkpoint::Writer writer;
    for (const std::uint8_t op : program) {
        const std::size_t before = reader.position();
        Value value;
        if (!fuzz::accepted<ArchiveError>([&] { value = read_value(reader, op); }, refusal)) {
            // The refused value is not written, so `writer` still holds just the values accepted
            // before it.
            fuzz::require(reader.position() <= archive.size(), "a refused read moved past the span");
            break;
        }
        fuzz::require(reader.position() <= archive.size() && reader.position() >= before,
                      "a read moved outside the span");
        write_value(writer, value, op);
        // Both counts run from the start of the archive, so checking after each value stops at the
        // first form whose width differs.
        fuzz::require(writer.size() == reader.position(), "a value written again has another width");
    }
    const std::vector<unsigned char>& written = writer.bytes();
    // `written` is as long as the reader's position after the last accepted value, which was
    // checked against the archive's size, so this comparison stays inside the span. With no
    // accepted value it compares nothing.
    fuzz::require(std::equal(written.begin(), written.end(), archive.begin()),
                  "values written again differ from the bytes they were read from");
    return 0;
}
