// Expected pictures for the video tests from the independent reference
// renderer (tests/core/reference/render_reference.py), run through python3.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/video_frame.hpp"

namespace kov::test {

struct SceneRow {
    std::uint16_t scroll_x = 0;
    std::uint16_t scroll_y = 0;
    std::uint16_t cr = 0;
};

struct PaletteChange {
    std::uint32_t row = 0;
    std::uint32_t column = 0;  // first pixel drawn with the new colour
    std::uint16_t index = 0;
    std::uint16_t colour = 0;
};

struct Scene {
    std::uint32_t width = 256;
    std::uint32_t height = 240;
    std::array<std::uint16_t, 512> palette{};
    std::array<std::uint16_t, 256> satb{};
    std::vector<std::uint16_t> vram = std::vector<std::uint16_t>(32768);
    std::uint16_t mwr = 0;
    std::vector<SceneRow> rows;
    std::vector<PaletteChange> changes;
    bool grey = false;
};

// Runs the reference renderer on `scene`; `name` names the scratch files.
VideoFrame reference_picture(const Scene& scene, const std::string& name);

// The first differing pixel as text, or "" when equal.
std::string first_difference(const VideoFrame& actual, const VideoFrame& expected);

}  // namespace kov::test
