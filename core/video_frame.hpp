// A completed picture: rows top to bottom, three bytes (R, G, B) per pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace kov {

struct VideoFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes

    bool operator==(const VideoFrame&) const = default;
};

}  // namespace kov
