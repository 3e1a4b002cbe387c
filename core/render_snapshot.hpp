// A whole picture drawn at once from the controller's live registers, VRAM
// and the colour encoder's palette, without the raster: one set of scroll and
// control values for every row, sprites listed from the given table.
#pragma once

#include <cstdint>
#include <span>

#include "core/vce.hpp"
#include "core/vdc.hpp"
#include "core/video_frame.hpp"

namespace kov {

// `satb` is empty (no sprites) or exactly 256 words.
VideoFrame render_snapshot(const Vdc& vdc, const Vce& vce, std::span<const std::uint16_t> satb);

}  // namespace kov
