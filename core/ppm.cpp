// PPM encoding and the frame image writer.
#include "core/ppm.hpp"

#include <string>

#include "core/video_output.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {

bool encode_ppm(const VideoFrame& frame, OutputFile& file) {
    const std::string header = "P6\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
    return file.write(header) && file.write(frame.rgb.data(), frame.rgb.size());
}

void write_ppm(const VideoFrame& frame, const std::string& path) { detail::write_ppm(frame, path, {}); }

namespace detail {

void write_ppm(const VideoFrame& frame, const std::string& path, const OutputFaults& faults) {
    if (frame.width < 1 || frame.width > video_max_width || frame.height < 1 || frame.height > video_max_height ||
        frame.rgb.size() != std::size_t{frame.width} * frame.height * 3) {
        throw Fault("invalid snapshot RGB frame");
    }
    OutputFile file(faults);
    if (file.create(path_from_utf8(path)) != CreateOutcome::created) throw Fault("cannot open snapshot output");
    const bool written = encode_ppm(frame, file);
    const bool closed = file.close();
    if (!written || !closed) throw Fault("cannot write snapshot output");
}

}  // namespace detail

}  // namespace kov
