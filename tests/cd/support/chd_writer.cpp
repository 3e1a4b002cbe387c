// CHD version 5 test images written by hand, uncompressed: the header
// fields at their fixed offsets in big-endian order, then the hunk map,
// the metadata chain and the 2448-byte frames (2352 sector + 96 subchannel).
#include "tests/cd/support/chd_writer.hpp"

#include <cstring>

namespace kov::test {

namespace {
// Builds a whole disc image in one growing byte vector, patching values in as they become known.
// The header goes in first, each metadata entry writes its offset into the one before it, and the
// map is filled only after the position of the first hunk is settled. put_big_endian writes into
// bytes that already exist, so each resize must come before the writes that rely on it.
constexpr std::uint32_t frame_bytes = 2448;
}

// Fills from the last byte backwards: 0x1234 in 4 bytes gives 00 00 12 34, and bits that do not
// fit are dropped.
void put_big_endian(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        bytes[offset + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

ChdFile build_chd(std::uint32_t hunk_bytes, std::uint32_t frames,
                  const std::vector<std::pair<std::string, std::string>>& metadata,
                  const std::function<void(std::uint32_t, std::uint8_t*)>& fill) {
    ChdFile file;
    const std::uint64_t logical = std::uint64_t{frames} * frame_bytes;
    const std::uint64_t hunks = (logical + hunk_bytes - 1) / hunk_bytes;
    std::vector<std::uint8_t>& out = file.bytes;
    out.assign(124, 0);
    std::memcpy(out.data(), "MComprHD", 8);
    put_big_endian(out, 8, 124, 4);
    put_big_endian(out, 12, 5, 4);
    put_big_endian(out, 32, logical, 8);
    file.map_offset = 124;
    put_big_endian(out, 56, hunk_bytes, 4);
    put_big_endian(out, 60, frame_bytes, 4);
    out.resize(124 + hunks * 4);
    for (const auto& [tag, data] : metadata) {
        const std::uint64_t offset = out.size();
        // The newest entry's link stays zero from the resize, which ends the chain.
        if (!file.entry_offsets.empty()) put_big_endian(out, file.entry_offsets.back() + 8, offset, 8);
        file.entry_offsets.push_back(offset);
        out.resize(offset + 16 + data.size());
        std::memcpy(out.data() + offset, tag.data(), 4);
        put_big_endian(out, offset + 5, data.size(), 3);
        std::memcpy(out.data() + offset + 16, data.data(), data.size());
    }
    put_big_endian(out, 40, file.map_offset, 8);
    put_big_endian(out, 48, file.entry_offsets.empty() ? 0 : file.entry_offsets.front(), 8);
    // Rounded up and counted in hunks, since the map holds hunk indices: 200 bytes so far with
    // 4896-byte hunks gives 1.
    const std::uint64_t first_hunk = (out.size() + hunk_bytes - 1) / hunk_bytes;
    out.resize((first_hunk + hunks) * hunk_bytes, 0);
    for (std::uint64_t h = 0; h < hunks; ++h) put_big_endian(out, 124 + h * 4, first_hunk + h, 4);
    for (std::uint32_t f = 0; f < frames; ++f) fill(f, out.data() + first_hunk * hunk_bytes + std::uint64_t{f} * frame_bytes);
    return file;
}

}  // namespace kov::test
