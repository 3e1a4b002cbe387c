// HuCard decoding with every header and encoding value (the two valid ones
// and one beyond) under every profile value, over files of chosen sizes
// around the size rules. The refusal and its message follow from the rules
// in their order; an accepted file decodes to bytes that, reversed again and
// put behind the dropped header, are the file, and installs on a pristine
// bus with the bank map of its size.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/hucard.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;

constexpr std::uint64_t bank = 0x2000;

// Bit i of a byte moved to bit 7 - i, for every byte value.
const std::array<std::uint8_t, 256> reversed = [] {
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        for (int i = 0; i < 8; ++i) table[v] = static_cast<std::uint8_t>(table[v] | (((v >> i) & 1) << (7 - i)));
    }
    return table;
}();

// The refusal the rules give, in their order, or none.
std::optional<std::string> expected_refusal(std::uint32_t header, std::uint32_t encoding, std::uint32_t profile,
                                            std::uint64_t file_bytes) {
    if (header > 1) return "Unknown HuCard header interpretation";
    if (encoding > 1) return "Unknown HuCard byte encoding";
    const std::uint64_t h = header == 1 ? 512 : 0;
    if (file_bytes < h) return "HuCard input is shorter than its declared copier header";
    const std::uint64_t rom = file_bytes - h;
    switch (profile) {
    case 1:
        if (rom == 0 || rom > 0x100000 || rom % bank != 0) {
            return "Base HuCard requires 8 KiB-aligned ROM data from 8 KiB through 1 MiB";
        }
        return std::nullopt;
    case 2:
        if (rom != 0x280000) return "SF2 HuCard requires exactly 2.5 MiB of decoded ROM";
        return std::nullopt;
    case 3:
        if (rom != 0x80000) return "Populous HuCard requires exactly 512 KiB of decoded ROM";
        return std::nullopt;
    default:
        return "Unknown HuCard board profile";
    }
}

// Physical bank b shows this ROM bank: the identity under sf2, fixed group
// layouts for 48, 64 and 96 banks, else b modulo the bank count.
std::uint8_t expected_bank(std::uint32_t profile, std::uint64_t rom, std::uint32_t b) {
    if (profile == 2) return static_cast<std::uint8_t>(b);
    const std::uint64_t n = rom / bank;
    static constexpr std::array<std::uint8_t, 8> layout48 = {0x00, 0x10, 0x00, 0x10, 0x20, 0x20, 0x20, 0x20};
    static constexpr std::array<std::uint8_t, 8> layout64 = {0x00, 0x10, 0x20, 0x30, 0x20, 0x30, 0x20, 0x30};
    static constexpr std::array<std::uint8_t, 8> layout96 = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x40, 0x50};
    if (n == 48) return static_cast<std::uint8_t>(layout48[b >> 4] + (b & 15));
    if (n == 64) return static_cast<std::uint8_t>(layout64[b >> 4] + (b & 15));
    if (n == 96) return static_cast<std::uint8_t>(layout96[b >> 4] + (b & 15));
    return static_cast<std::uint8_t>(b % n);
}

// The file size: a count of 8 KiB banks (up to one past 2.5 MiB) and a
// small adjustment around the header and bank boundaries.
std::uint64_t file_size(std::uint8_t high, std::uint8_t low, std::uint8_t adjust) {
    const std::uint64_t banks = ((std::uint64_t{high} << 8) | low) % 322;
    std::uint64_t size = banks * bank;
    switch (adjust) {
    case 0: return size;
    case 1: return size + 512;
    case 2: return size + 511;
    case 3: return size + 1;
    case 4: return size == 0 ? 0 : size - 1;
    case 5: return size == 0 ? 0 : size - 512;
    default: return size + adjust;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return -1;
    const std::uint32_t header = data[0] % 3;
    const std::uint32_t encoding = data[1] % 3;
    const std::uint32_t profile = data[2] % 5;
    const std::uint64_t bytes = file_size(data[3], data[4], data[5]);
    const std::span<const std::uint8_t> pattern(data + 6, size - 6);
    // The pattern repeated over the file (doubling copies: the file may be
    // 2.5 MiB), or bank-numbered bytes without one.
    std::vector<std::uint8_t> file(bytes);
    if (pattern.empty()) {
        for (std::uint64_t i = 0; i < bytes; ++i) file[i] = static_cast<std::uint8_t>(i >> 13);
    } else if (bytes != 0) {
        const std::size_t first = std::min<std::size_t>(bytes, pattern.size());
        std::memcpy(file.data(), pattern.data(), first);
        for (std::size_t done = first; done < bytes;) {
            const std::size_t piece = std::min<std::size_t>(done, bytes - done);
            std::memcpy(file.data() + done, file.data(), piece);
            done += piece;
        }
    }

    DecodedHuCard decoded;
    const bool accepted = fuzz::accepted<Fault>([&] {
        try {
            decoded = decode_hucard(file, static_cast<HuCardHeader>(header), static_cast<HuCardEncoding>(encoding),
                                    static_cast<HuCardProfile>(profile));
        } catch (const Fault& fault) {
            if (expected_refusal(header, encoding, profile, bytes) != std::string(fault.what())) {
                fuzz::finding(std::string("unexpected refusal: ") + fault.what());
            }
            throw;
        }
    });
    if (!accepted) return 0;
    fuzz::require(!expected_refusal(header, encoding, profile, bytes), "a refused file was accepted");

    const std::uint32_t h = header == 1 ? 512 : 0;
    fuzz::require(decoded.header_bytes == h && decoded.bit_reversed == (encoding == 1),
                  "the decoded header or encoding flag is wrong");
    fuzz::require(decoded.bytes.size() == bytes - h, "the decoded size is wrong");
    std::vector<std::uint8_t> encoded = decoded.bytes;
    if (decoded.bit_reversed) {
        for (std::uint8_t& b : encoded) b = reversed[b];
    }
    fuzz::require(std::equal(encoded.begin(), encoded.end(), file.begin() + h),
                  "the decoded bytes do not encode back to the file");

    const HuCardBankMap map = hucard_bank_map(decoded.bytes.size(), static_cast<HuCardProfile>(profile));
    for (std::uint32_t b = 0; b < hucard_map_entries; ++b) {
        if (map[b] != expected_bank(profile, decoded.bytes.size(), b)) fuzz::finding("a wrong bank map entry");
    }

    Bus bus;
    bus.configure_hucard(static_cast<HuCardProfile>(profile), decoded.bytes, 0x5A);
    fuzz::require(bus.bank_map() == map, "the installed bank map differs");
    const std::size_t shown = std::min<std::size_t>(decoded.bytes.size(), hucard_max_base_bytes);
    fuzz::require(std::equal(decoded.bytes.begin(), decoded.bytes.begin() + static_cast<std::ptrdiff_t>(shown),
                             bus.memory.get()),
                  "the installed ROM differs");
    fuzz::require(profile != 2 || bus.sf2_rom() == decoded.bytes, "the SF2 ROM is not kept whole");
    const bool again = fuzz::accepted<Fault>(
        [&] { bus.configure_hucard(static_cast<HuCardProfile>(profile), decoded.bytes, 0); },
        fuzz::Refusal{{"HuCard setup requires a pristine bus"}});
    fuzz::require(!again, "a second HuCard installed itself");
    return 0;
}
