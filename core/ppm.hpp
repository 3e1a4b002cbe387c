// The binary PPM form of a picture ("P6", samples 0-255): the frame image of
// a run, and the writer the desktop host's window capture shares. Both
// pictures are published whole: a user's name holds a complete image or
// nothing, also when the run is killed while the file is written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/video_frame.hpp"
#include "platform/new_file.hpp"

namespace kov {

inline constexpr const char* snapshot_cannot_open = "cannot open snapshot output";
inline constexpr const char* snapshot_cannot_write = "cannot write snapshot output";

// Marks the temporary name an image is written under before it is
// published: "<name>.kov-image-PID-MILLISECONDS-ATTEMPT" beside the target.
inline constexpr std::string_view ppm_temporary_marker = ".kov-image-";

// Writes the header and the samples of `frame`, unchanged and unchecked,
// under a temporary name beside `path` and publishes them there as a new
// file (see platform/new_file.hpp).
NewFileOutcome publish_ppm(const VideoFrame& frame, const std::filesystem::path& path,
                           const OutputFaults& faults = {});

// The frame image: writes `frame` to a new file at `path` (UTF-8); an
// existing file or link there is refused, never replaced.
void write_ppm(const VideoFrame& frame, const std::string& path);

namespace detail {
void write_ppm(const VideoFrame& frame, const std::string& path, const OutputFaults& faults);
}  // namespace detail

}  // namespace kov
