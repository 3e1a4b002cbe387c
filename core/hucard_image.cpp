// HuCard ROM files: size rules, bank maps and decoding.
#include <algorithm>

#include "core/hucard.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// Boards with 384, 512 and 768 KiB do not simply repeat their ROM across the
// 1 MiB window: their chip selects show fixed 128 KiB groups. Each row gives
// the first ROM bank of the 16-bank group seen by physical banks 00-0F,
// 10-1F, ... 70-7F.
struct FixedLayout {
    std::uint32_t banks;
    std::array<std::uint8_t, 8> group_start;
};

constexpr std::array<FixedLayout, 3> fixed_layouts{{
    {48, {0x00, 0x10, 0x00, 0x10, 0x20, 0x20, 0x20, 0x20}},
    {64, {0x00, 0x10, 0x20, 0x30, 0x20, 0x30, 0x20, 0x30}},
    {96, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x40, 0x50}},
}};

std::uint8_t reverse_bits(std::uint8_t value) {
    value = static_cast<std::uint8_t>((value & 0xF0) >> 4 | (value & 0x0F) << 4);
    value = static_cast<std::uint8_t>((value & 0xCC) >> 2 | (value & 0x33) << 2);
    value = static_cast<std::uint8_t>((value & 0xAA) >> 1 | (value & 0x55) << 1);
    return value;
}

}  // namespace

void validate_hucard_size(std::uint64_t size, HuCardProfile profile) {
    switch (profile) {
        case HuCardProfile::base:
            if (size == 0 || size > hucard_max_base_bytes || size % bank_bytes != 0) {
                throw Fault("Base HuCard requires 8 KiB-aligned ROM data from 8 KiB through 1 MiB");
            }
            return;
        case HuCardProfile::sf2:
            if (size != hucard_sf2_bytes) throw Fault("SF2 HuCard requires exactly 2.5 MiB of decoded ROM");
            return;
        case HuCardProfile::populous:
            if (size != hucard_populous_bytes) {
                throw Fault("Populous HuCard requires exactly 512 KiB of decoded ROM");
            }
            return;
        default:
            throw Fault("Unknown HuCard board profile");
    }
}

HuCardBankMap hucard_bank_map(std::uint64_t size, HuCardProfile profile) {
    validate_hucard_size(size, profile);
    HuCardBankMap map{};
    // SF2: the first 1 MiB as it is; the mapper latch supplies the rest.
    if (profile == HuCardProfile::sf2) {
        for (std::uint32_t b = 0; b < hucard_map_entries; ++b) map[b] = static_cast<std::uint8_t>(b);
        return map;
    }
    const std::uint32_t banks = static_cast<std::uint32_t>(size / bank_bytes);
    const auto fixed = std::find_if(fixed_layouts.begin(), fixed_layouts.end(),
                                    [banks](const FixedLayout& layout) { return layout.banks == banks; });
    for (std::uint32_t b = 0; b < hucard_map_entries; ++b) {
        map[b] = fixed != fixed_layouts.end() ? static_cast<std::uint8_t>(fixed->group_start[b >> 4] + (b & 0x0F))
                                              : static_cast<std::uint8_t>(b % banks);
    }
    return map;
}

DecodedHuCard decode_hucard(std::span<const std::uint8_t> file, HuCardHeader header, HuCardEncoding encoding,
                            HuCardProfile profile) {
    if (header != HuCardHeader::none && header != HuCardHeader::copier512) {
        throw Fault("Unknown HuCard header interpretation");
    }
    if (encoding != HuCardEncoding::linear && encoding != HuCardEncoding::bit_reversed) {
        throw Fault("Unknown HuCard byte encoding");
    }
    const std::uint32_t skip = header == HuCardHeader::copier512 ? hucard_copier_header_bytes : 0;
    if (file.size() < skip) throw Fault("HuCard input is shorter than its declared copier header");
    validate_hucard_size(file.size() - skip, profile);

    // The copier header is dropped unread, before any reversal.
    DecodedHuCard decoded;
    decoded.bytes.assign(file.begin() + skip, file.end());
    decoded.header_bytes = skip;
    decoded.bit_reversed = encoding == HuCardEncoding::bit_reversed;
    if (decoded.bit_reversed) {
        for (std::uint8_t& byte : decoded.bytes) byte = reverse_bits(byte);
    }
    return decoded;
}

}  // namespace kov
