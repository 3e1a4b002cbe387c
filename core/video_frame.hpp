// A completed picture: rows top to bottom, three bytes (R, G, B) per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/field_walk.hpp"

namespace kov {

struct VideoFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("width", r.width...);
        f("height", r.height...);
        f("rgb", r.rgb...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const VideoFrame& other) const { return same_state(*this, other); }
};

}  // namespace kov
