// Destination rectangle of the frame for the four display modes.
#include "desktop/presentation_layout.hpp"

namespace kov {

namespace {

// Only the ratio lw:lh matters, so callers may pass a frame size or a bare 4:3. The 64-bit
// arguments keep products of two 32-bit sizes from overflowing.
PresentationRect letterbox(std::uint64_t lw, std::uint64_t lh, std::uint64_t w, std::uint64_t h) {
    PresentationRect r;
    // Wider than the output (lw / lh > w / h): full width, bars above and below.
    if (lw * h > lh * w) {
        // For 16:9 in 1024x768, 12288 > 9216, so the height is 9 * 1024 / 16 = 576 and y is 96.
        const std::uint64_t rh = lh * w / lw;
        r.w = static_cast<std::int32_t>(w);
        r.h = static_cast<std::int32_t>(rh);
        r.y = static_cast<std::int32_t>((h - rh) / 2);
    } else {
        // For 4:3 in 1920x1080 the width is 4 * 1080 / 3 = 1440 and x is 240.
        const std::uint64_t rw = lw * h / lh;
        r.w = static_cast<std::int32_t>(rw);
        r.h = static_cast<std::int32_t>(h);
        r.x = static_cast<std::int32_t>((w - rw) / 2);
    }
    return r;
}

}  // namespace

PresentationRect presentation_rect(std::uint32_t mode, std::uint32_t fw, std::uint32_t fh,
                                   std::uint32_t ow, std::uint32_t oh) {
    // The divisions below need nonzero sizes; a zero extent yields an empty rectangle at the
    // origin.
    if (fw == 0 || fh == 0 || ow == 0 || oh == 0) return {};
    switch (mode) {
        case 0:
            if (ow >= fw && oh >= fh) {
                const std::uint32_t sx = ow / fw, sy = oh / fh;
                // The smaller factor fits both axes: 320x240 in 1000x700 gives 3 and 2, so 640x480
                // at 180, 110.
                const std::uint32_t s = sx < sy ? sx : sy;
                PresentationRect r;
                r.w = static_cast<std::int32_t>(fw * s);
                r.h = static_cast<std::int32_t>(fh * s);
                r.x = static_cast<std::int32_t>((ow - fw * s) / 2);
                r.y = static_cast<std::int32_t>((oh - fh * s) / 2);
                return r;
            }
            return letterbox(fw, fh, ow, oh);
        case 2:
            return letterbox(4, 3, ow, oh);
        case 3:
            return letterbox(16, 9, ow, oh);
        default:
            return letterbox(fw, fh, ow, oh);
    }
}

}  // namespace kov
