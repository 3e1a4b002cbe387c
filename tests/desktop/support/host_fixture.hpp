// Small helpers for tests of the desktop host on SDL's dummy drivers.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "core/video_frame.hpp"
#include "desktop/desktop_host.hpp"

namespace kov::test {

inline DesktopOptions hidden_options(std::uint32_t scale = 1) {
    DesktopOptions options;
    options.title = "kov test";
    options.scale = scale;
    options.hidden = true;
    return options;
}

// A frame whose pixel (x, y) has the colour colour_at(x, y).
inline std::uint8_t channel_at(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return static_cast<std::uint8_t>(40 + 50 * x + 13 * y + 7 * c);
}

inline VideoFrame patterned_frame(std::uint32_t width, std::uint32_t height) {
    VideoFrame f;
    f.width = width;
    f.height = height;
    f.rgb.resize(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) f.rgb[(std::size_t(y) * width + x) * 3 + c] = channel_at(x, y, c);
    return f;
}

inline SDL_Window* window_of(const DesktopHost& host) { return SDL_GetWindowFromID(host.window_id()); }

}  // namespace kov::test
