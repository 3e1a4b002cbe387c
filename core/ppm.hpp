// The frame image: a completed picture as a binary PPM ("P6", samples 0-255).
#pragma once

#include <string>

#include "core/video_frame.hpp"

namespace kov {

// Writes `frame` to a new file at `path` (UTF-8); an existing file or link
// there is refused, never replaced.
void write_ppm(const VideoFrame& frame, const std::string& path);

}  // namespace kov
