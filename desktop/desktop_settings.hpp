// The user-visible display settings of the desktop window, and the words
// that name its display modes and filters. The command line, the desktop
// host and the development server's display requests all read the one word
// table here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kov {

// How the frame is fitted into the window. The desktop host stores the
// number; anything above 3 reaching it is drawn as square.
enum class DisplayMode : std::uint32_t { integer, square, aspect_4_3, aspect_16_9 };
// How the frame's texture is sampled.
enum class DisplayFilter : std::uint32_t { nearest, linear };

// Word n names the value numbered n.
inline constexpr std::array<std::string_view, 4> display_mode_words = {"integer", "square", "4:3", "16:9"};
inline constexpr std::array<std::string_view, 2> display_filter_words = {"nearest", "linear"};

constexpr std::string_view word_of(DisplayMode mode) { return display_mode_words.at(static_cast<std::size_t>(mode)); }
constexpr std::string_view word_of(DisplayFilter filter) {
    return display_filter_words.at(static_cast<std::size_t>(filter));
}

// The window sizes the desktop accepts, from a resize or a preview, and the
// longest a preview waits for its confirmation. The development server's
// display requests are checked against the same bounds.
inline constexpr std::uint32_t window_min_width = 128;
inline constexpr std::uint32_t window_min_height = 120;
inline constexpr std::uint32_t window_max_side = 4096;
inline constexpr std::uint32_t preview_max_timeout_ms = 30000;

constexpr bool window_size_valid(std::uint64_t width, std::uint64_t height) {
    return width >= window_min_width && width <= window_max_side && height >= window_min_height &&
           height <= window_max_side;
}

struct DesktopSettings {
    std::uint32_t width = 0;   // 128..4096; while fullscreen, the remembered windowed width
    std::uint32_t height = 0;  // 120..4096; while fullscreen, the remembered windowed height
    bool fullscreen = false;
    std::uint32_t mode = 0;    // a DisplayMode: 0 integer, 1 square, 2 4:3, 3 16:9
    std::uint32_t filter = 0;  // a DisplayFilter: 0 nearest, 1 linear

    bool operator==(const DesktopSettings&) const = default;
};

}  // namespace kov
