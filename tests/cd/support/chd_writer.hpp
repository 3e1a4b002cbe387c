// Writes small uncompressed CHD version 5 images for the CHD reader's tests:
// the 124-byte header, a map of 32-bit big-endian hunk indices, a chain of
// metadata entries and the hunks, aligned to the hunk size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kov::test {

struct ChdFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t map_offset = 0;
    std::vector<std::uint64_t> entry_offsets;  // metadata entries, chain order
};

// `frames` logical 2448-byte frames, each filled by `fill(frame, bytes)`;
// metadata entries as {tag, data}, chained in order.
ChdFile build_chd(std::uint32_t hunk_bytes, std::uint32_t frames,
                  const std::vector<std::pair<std::string, std::string>>& metadata,
                  const std::function<void(std::uint32_t, std::uint8_t*)>& fill);

// Stores `value` big-endian in `count` bytes at `offset`.
void put_big_endian(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t value, int count);

}  // namespace kov::test
