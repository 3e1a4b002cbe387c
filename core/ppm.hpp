// The binary PPM form of a picture ("P6", samples 0-255): the frame image of
// a run, and the encoder the desktop host's window capture shares.
#pragma once

#include <string>

#include "core/video_frame.hpp"
#include "platform/output_file.hpp"

namespace kov {

// The header, the samples unchanged, into an open output; false when the
// output refuses them. The frame is not checked.
bool encode_ppm(const VideoFrame& frame, OutputFile& file);

// Writes `frame` to a new file at `path` (UTF-8); an existing file or link
// there is refused, never replaced.
void write_ppm(const VideoFrame& frame, const std::string& path);

namespace detail {
void write_ppm(const VideoFrame& frame, const std::string& path, const OutputFaults& faults);
}  // namespace detail

}  // namespace kov
