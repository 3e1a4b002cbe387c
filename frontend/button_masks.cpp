// The --buttons value, read with the number rule piece by piece.

#include "frontend/button_masks.hpp"

#include "frontend/comma_list.hpp"
#include "frontend/number.hpp"
#include "platform/fault.hpp"

namespace kov {

std::array<std::uint16_t, pad_slot_count> parse_button_masks(std::string_view text) {
    constexpr const char* message = "--buttons requires one to five 12-bit masks";
    if (text.empty() || text.back() == ',') {
        throw Fault(message);
    }
    // Counted before any piece is converted, so a sixth piece is refused with
    // this message even when it is not a number.
    const auto pieces = detail::split_commas(text);
    if (pieces.size() > pad_slot_count) {
        throw Fault(message);
    }
    std::array<std::uint16_t, pad_slot_count> masks{};
    for (std::size_t pad = 0; pad < pieces.size(); ++pad) {
        const std::uint64_t mask = number(pieces[pad]);
        if (mask > pad_mask_limit) {
            throw Fault(message);
        }
        masks[pad] = static_cast<std::uint16_t>(mask);
    }
    return masks;
}

}  // namespace kov
