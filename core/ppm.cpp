// PPM encoding and the frame image writer.
#include "core/ppm.hpp"

#include <string>

#include "core/video_output.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

bool encode_ppm(const VideoFrame& frame, OutputFile& file) {
    const std::string header = "P6\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
    // The samples are written only if the header succeeded, and either failure returns false. A
    // 256 by 224 frame gets the header lines "P6", "256 224" and "255".
    return file.write(header) && file.write(frame.rgb.data(), frame.rgb.size());
}

}  // namespace

NewFileOutcome publish_ppm(const VideoFrame& frame, const std::filesystem::path& path, const OutputFaults& faults) {
    return publish_new_file(path, ppm_temporary_marker, [&](OutputFile& file) { return encode_ppm(frame, file); },
                            faults);
}

void write_ppm(const VideoFrame& frame, const std::string& path) { detail::write_ppm(frame, path, {}); }

namespace detail {

void write_ppm(const VideoFrame& frame, const std::string& path, const OutputFaults& faults) {
    // publish_ppm checks nothing, so the frame is tested here, before any file is created.
    // Widening the width first does the product in size_t; 256 by 224 needs exactly 172032 bytes.
    if (frame.width < 1 || frame.width > video_max_width || frame.height < 1 || frame.height > video_max_height ||
        frame.rgb.size() != std::size_t{frame.width} * frame.height * 3) {
        throw Fault("invalid snapshot RGB frame");
    }
    switch (publish_ppm(frame, path_from_utf8(path), faults)) {
        case NewFileOutcome::published: return;
        case NewFileOutcome::target_taken:
        case NewFileOutcome::not_created:
        // A target that already exists gives the same message as a file that could not be created;
        // only a failure while writing is told apart.
        case NewFileOutcome::names_taken: throw Fault(snapshot_cannot_open);
        case NewFileOutcome::write_failed: throw Fault(snapshot_cannot_write);
    }
}

}  // namespace detail

}  // namespace kov
