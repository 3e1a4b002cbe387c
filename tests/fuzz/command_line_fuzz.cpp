// The command line and start-up validation in process: the input is the
// argument list, NUL-separated, after the program path. Arguments stay
// inside a fixed working directory (no '/'), which holds a payload, input
// scripts good and bad, an existing file, a directory and a link to it; run
// with an absolute -artifact_prefix, since a finding aborts inside it. A
// refusal is one of the exception types start-up refusals come as, nothing
// is created or changed on disc either way, and accepted settings lie in
// their ranges.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "diagnostics/title_adapter_runtime.hpp"
#include "frontend/command_line.hpp"
#include "frontend/startup_validation.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;
namespace fs = std::filesystem;

fs::path working_directory() {
    const fs::path directory = fuzz::scratch() / "run";
    fs::create_directories(directory / "dir");
    fuzz::write_file(directory / "image", std::string(1, '\xEA'));
    fuzz::write_file(directory / "script", "KOV_INPUT 1\n10 1 2 3 4 5\n0x20 0 0 0 0 0xFFF\n");
    fuzz::write_file(directory / "bad", "KOV_INPUT 1\n10 1 2 3 4 4096\n");
    fuzz::write_file(directory / "existing", "x");
    fs::create_directory_symlink(directory / "dir", directory / "link");
    return directory;
}

// The exact types start-up refusals come as: kov::Fault; the number rule's
// standard conversion errors; the backup-RAM target rule's runtime error;
// file-status queries.
bool refusal_type(const std::exception& error) {
    const std::type_info& type = typeid(error);
    return type == typeid(Fault) || type == typeid(std::invalid_argument) || type == typeid(std::out_of_range) ||
           type == typeid(std::runtime_error) || type == typeid(fs::filesystem_error);
}

void check_settings(const RunSettings& s) {
    fuzz::require(s.native_span == 1, "a native span other than 1 was accepted");
    fuzz::require(s.wall_seconds <= 86400, "a wall-clock limit beyond a day");
    fuzz::require(s.desktop.window_scale >= 1 && s.desktop.window_scale <= 6, "a window scale outside 1..6");
    const std::uint64_t capture_limit = s.capture.profile == CodeCapture::Profile::legacy ? 65536 : 1048576;
    fuzz::require(s.capture.limit >= 1 && s.capture.limit <= capture_limit,
                  "a capture limit outside its profile's range");
    for (const std::uint16_t mask : s.pads.buttons) fuzz::require(mask <= 0x0FFF, "a button mask beyond 12 bits");
    fuzz::require(s.audio.profile != AudioProfile::raw || s.audio.rate_hz() == 44100, "raw audio at 48000 Hz");
    fuzz::require(!s.audio.wav_path || (s.audio.wav_frames >= 1 && s.audio.wav_frames <= 120ull * s.audio.rate_hz()),
                  "a WAV capture outside 1..120 seconds");
    fuzz::require(s.machine.video_output == VideoOutputMode::continuous,
                  "a video output other than continuous reached the build");
    fuzz::require(s.boot.max_steps <= 20000000000ULL, "MAX_STEPS beyond its limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path directory = working_directory();
    std::vector<std::string> arguments = {"kov-headless"};
    std::string argument;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            arguments.push_back(argument);
            argument.clear();
        } else {
            if (data[i] == '/') return -1;
            argument.push_back(static_cast<char>(data[i]));
        }
    }

    static const std::set<std::string> before = fuzz::listing(directory);
    // Relative names resolve in the working directory only while the command
    // line is read; libFuzzer reads and writes its own files relative to
    // where it was started.
    const fs::path started_in = fs::current_path();
    fs::current_path(directory);
    std::optional<TitleAdapterRuntime> title_runtime;
    try {
        const std::optional<CommandLine> line = parse_command_line(arguments);
        if (line) {
            check_settings(validate_startup(*line, title_runtime));
        }
    } catch (const std::exception& error) {
        if (!refusal_type(error)) {
            fuzz::finding(std::string("a start-up refusal of type ") + typeid(error).name() + ": " + error.what());
        }
        if (std::string(error.what()).empty()) fuzz::finding("a start-up refusal without a message");
    }
    fs::current_path(started_in);
    if (fuzz::listing(directory) != before) fuzz::finding("start-up validation changed the working directory");
    return 0;
}
