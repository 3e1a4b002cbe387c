// PPM frame image writer.
#include "core/ppm.hpp"

#include <filesystem>
#include <string>

#include "core/video_output.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {

void write_ppm(const VideoFrame& frame, const std::string& path) {
    if (frame.width < 1 || frame.width > video_max_width || frame.height < 1 || frame.height > video_max_height ||
        frame.rgb.size() != std::size_t{frame.width} * frame.height * 3) {
        throw Fault("invalid snapshot RGB frame");
    }
    const std::string header = "P6\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
    ExclusiveFile file;
    if (!file.create(path_from_utf8(path))) throw Fault("cannot open snapshot output");
    const bool written = file.write(header.data(), header.size()) && file.write(frame.rgb.data(), frame.rgb.size());
    const bool closed = file.close();
    if (!written || !closed) throw Fault("cannot write snapshot output");
}

}  // namespace kov
