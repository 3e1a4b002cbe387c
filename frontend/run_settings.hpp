// The settings start-up validation works out from the command line, in the
// order it works them out, for the machine build and the start of the run.
// Enumerated choices are held as the numbers the machine's configuration
// takes (the index of the word in the option table).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/display_shader.hpp"
#include "desktop/presentation_stamp.hpp"
#include "diagnostics/input_script.hpp"
#include "frontend/boot_configuration.hpp"

namespace kov {

struct AudioSettings {
    bool enabled = true;             // --audio-output absent or "on"
    std::uint32_t profile = 0;       // 0 raw, 1 filtered
    std::uint32_t rate_hz = 44100;   // 44100 or 48000
    std::uint32_t timing = 0;        // 0 vesk, 1 legacy
    std::uint64_t wav_frames = 0;    // frames the WAV capture declares and keeps

    bool operator==(const AudioSettings&) const = default;
};

struct CdSettings {
    std::uint32_t unknown_status = 0;  // 0 fault, 1 vesk-good, 2 nec-invalid
    std::uint32_t timing = 0;          // 0 fixed, 1 vesk-distance
    std::uint32_t subchannel = 0;      // 0 synthesized, 1 captured-q

    bool operator==(const CdSettings&) const = default;
};

struct DevelopmentFlags {
    bool server = false;             // --dev-port given
    std::uint16_t port = 0;          // 0: the system picks the port
    bool start_paused = false;
    bool memory_write = false;
    bool reference = false;
    bool checkpoint_inspect = false;

    bool operator==(const DevelopmentFlags&) const = default;
};

struct DesktopChoices {
    std::uint32_t window_scale = 3;  // multiple of the guest picture, 1..6
    bool unthrottled = false;
    bool hidden = false;
    bool fullscreen = false;
    std::uint32_t display_mode = 0;    // 0 integer, 1 square, 2 4:3, 3 16:9
    std::uint32_t display_filter = 0;  // 0 nearest, 1 linear
    DisplayShader shader = DisplayShader::off;
    PresentationEffectSettings effects;
    ShaderParameters shader_parameters;

    bool operator==(const DesktopChoices&) const = default;
};

struct CaptureSettings {
    std::uint64_t limit = 16384;
    std::uint32_t profile = 0;      // 0 legacy, 1 extended
    bool start_frame_given = false;
    std::uint64_t start_frame = 0;  // completed video frames before capture opens

    bool operator==(const CaptureSettings&) const = default;
};

struct TraceLimits {
    std::uint64_t calls = 256;
    std::uint64_t events = 60000;

    bool operator==(const TraceLimits&) const = default;
};

struct PadSettings {
    std::uint32_t type = 2;          // buttons per pad, 2 or 6
    std::uint32_t region = 0;        // 0 usa, 1 japan
    bool multitap = false;
    std::array<std::uint16_t, 5> buttons{};  // masks before the first script event

    bool operator==(const PadSettings&) const = default;
};

struct RunSettings {
    std::uint64_t native_span = 1;
    bool disc_origin = false;
    AudioSettings audio;
    CdSettings cd;
    std::string video_mode = "continuous";
    DevelopmentFlags development;
    std::uint64_t wall_seconds = 0;  // 0: no wall-clock limit
    DesktopChoices desktop;  // distinct from the desktop host's own DesktopSettings
    CaptureSettings capture;
    TraceLimits trace;
    std::vector<InputEvent> input_events;
    PadSettings pads;
    BootConfiguration boot;
};

}  // namespace kov
