// The user-visible display settings of the desktop window.
#pragma once

#include <cstdint>

namespace kov {

struct DesktopSettings {
    std::uint32_t width = 0;   // 128..4096; while fullscreen, the remembered windowed width
    std::uint32_t height = 0;  // 120..4096; while fullscreen, the remembered windowed height
    bool fullscreen = false;
    std::uint32_t mode = 0;    // 0 integer, 1 square, 2 4:3, 3 16:9
    std::uint32_t filter = 0;  // 0 nearest, 1 linear

    bool operator==(const DesktopSettings&) const = default;
};

}  // namespace kov
