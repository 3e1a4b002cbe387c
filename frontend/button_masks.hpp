// The --buttons value: the pads' masks before the first input-script event.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kov {

inline constexpr std::size_t pad_slot_count = 5;
// Buttons i, ii, select, run, up, right, down, left, iii, iv, v, vi.
inline constexpr std::uint16_t pad_mask_limit = 0x0FFF;

// One to five comma-separated masks for pads 0, 1, 2, 3, 4; pads without a
// mask get 0. Throws kov::Fault "--buttons requires one to five 12-bit masks"
// for an empty text, a final comma, a sixth mask or a mask above 4095; a
// piece that is not a number fails in the number rule.
std::array<std::uint16_t, pad_slot_count> parse_button_masks(std::string_view text);

}  // namespace kov
