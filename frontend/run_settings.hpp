// The settings of one run: what start-up validation works out from the
// command line, read as they are by the machine build, the start of the run,
// the run loop and the run report. A word choice is held as its enum (the
// words are in option_words.hpp), a path or digest as the text typed, and an
// option whose presence matters on its own as an optional or with a mark.
// Initial values are the option table's defaults, read from its rows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_host.hpp"
#include "desktop/display_shader.hpp"
#include "desktop/presentation_stamp.hpp"
#include "diagnostics/input_script.hpp"
#include "frontend/boot_configuration.hpp"
#include "frontend/option_words.hpp"
#include "frontend/options.hpp"

namespace kov {

// Media, memory profiles, CD drive and video of the machine build.
struct MachineSettings {
    // --bios; in the System Card reset form the positional image is this value.
    std::optional<std::string> bios_path;
    std::optional<std::string> bram_path;
    std::optional<std::string> toc_path;
    std::optional<std::string> disc_path;
    std::string libchdr_path;  // empty when absent: the disc reader is handed an empty path
    HuCardHeader rom_header = default_word<HuCardHeader>("--rom-header");
    HuCardEncoding rom_encoding = default_word<HuCardEncoding>("--rom-encoding");
    std::optional<ArcadeCardModel> arcade_card;
    CdUnknownCommandPolicy cd_unknown_status = default_word<CdUnknownCommandPolicy>("--cd-unknown-status");
    CdTimingProfile cd_timing = default_word<CdTimingProfile>("--cd-timing");
    CdSubchannelProfile cd_subchannel = default_word<CdSubchannelProfile>("--cd-subchannel");
    bool cd_subchannel_given = false;  // only a given profile is set on the drive
    VideoOutputMode video_output = default_word<VideoOutputMode>("--video-output");
    VdcAccess vdc_access = default_word<VdcAccess>("--vdc-access");
    bool vdc_access_given = false;  // given, it needs the clocked video controller

    bool operator==(const MachineSettings&) const = default;
};

struct PadSettings {
    PadType type = default_word<PadType>("--joypad");
    JoypadRegion region = default_word<JoypadRegion>("--joypad-region");
    bool multitap = default_on("--multitap");
    std::array<std::uint16_t, 5> buttons{};  // masks before the first script event

    bool operator==(const PadSettings&) const = default;
};

struct AudioSettings {
    bool enabled = default_on("--audio-output");
    bool explicitly_on = false;   // given as "on": a missing audio device ends the program
    AudioProfile profile = default_word<AudioProfile>("--audio-profile");
    AudioRate rate = default_word<AudioRate>("--audio-rate");
    AudioTiming timing = default_word<AudioTiming>("--audio-timing");
    std::optional<std::string> wav_path;  // --audio-out
    std::uint64_t wav_frames = 0;         // frames the WAV capture declares and keeps

    std::uint32_t rate_hz() const { return hertz(rate); }
    bool operator==(const AudioSettings&) const = default;
};

// The desktop window as the front end asks for it; distinct from the desktop
// host's own DesktopSettings, which a development client may change later.
struct DesktopChoices {
    std::uint32_t window_scale = DesktopOptions::default_scale;  // multiple of the guest picture
    bool unthrottled = default_on("--unthrottled");
    bool hidden = default_on("--hidden");
    bool fullscreen = default_on("--fullscreen");
    DisplayMode display_mode = default_word<DisplayMode>("--display-mode");
    DisplayFilter display_filter = default_word<DisplayFilter>("--display-filter");
    DisplayShader shader = default_word<DisplayShader>("--display-shader");
    PresentationEffectSettings effects;
    ShaderParameters shader_parameters;
    std::string input_profile;  // empty: the desktop host's built-in profile

    bool operator==(const DesktopChoices&) const = default;
};

// Files written at the end of the run.
struct OutputSettings {
    std::optional<std::string> frame_out;       // newest completed frame, PPM
    std::optional<std::string> window_capture;  // the window's contents, PPM
    std::optional<std::string> bram_out;        // backup RAM after a successful run

    bool operator==(const OutputSettings&) const = default;
};

struct DevelopmentSettings {
    std::optional<std::uint16_t> port;  // a development server exists; 0: the system picks
    bool start_paused = default_on("--dev-start-paused");
    bool memory_write = default_on("--dev-memory-write");
    bool reference = default_on("--dev-reference");
    bool checkpoint_inspect = false;

    bool operator==(const DevelopmentSettings&) const = default;
};

// Developer checkpoints, the continuation permit and the two offline forms.
// Validation accepts each group only whole, so a present record is complete.
struct CheckpointSettings {
    struct Continuation {
        std::string permit_path;
        std::string permit_sha256;
        bool operator==(const Continuation&) const = default;
    };
    struct OfflineReport {
        std::string basename;
        std::string sha256;  // of the whole checkpoint file
        bool operator==(const OfflineReport&) const = default;
    };
    struct OfflineBramExport {
        std::string basename;
        std::string sha256;  // of the whole checkpoint file
        std::string output_path;
        bool operator==(const OfflineBramExport&) const = default;
    };

    std::optional<std::string> directory;
    std::optional<std::string> context;  // reviewed digest bound into the host identity
    std::optional<std::string> load;     // basename loaded before the run starts
    std::optional<Continuation> continuation;
    std::optional<OfflineReport> report;
    std::optional<OfflineBramExport> bram_export;

    bool operator==(const CheckpointSettings&) const = default;
};

struct CaptureSettings {
    std::optional<std::string> path;  // --code-capture
    std::uint64_t limit = default_number("--capture-limit");
    CodeCapture::Profile profile = default_word<CodeCapture::Profile>("--capture-profile");
    std::optional<std::uint64_t> start_frame;  // completed video frames before capture opens

    bool operator==(const CaptureSettings&) const = default;
};

struct TraceSettings {
    std::optional<std::string> path;  // --bus-trace; the three texts below come with it
    std::uint64_t calls = default_number("--bus-trace-calls");
    std::uint64_t events = default_number("--bus-trace-events");
    std::string context_sha256;
    std::string source_sha256;
    std::string revision;  // 40 lower-case hexadecimal characters

    bool operator==(const TraceSettings&) const = default;
};

// The title-adapter runtime's mode and canonical settings, and the audit
// file. Without a compiled adapter the title options are refused, so these
// stay the defaults.
struct TitleSettings {
    TitleMode mode = TitleMode::pristine;
    std::string settings;
    std::optional<std::string> audit_path;  // --title-audit
    // The compiled adapter's binding digest, which enters the host identity.
    std::optional<std::string> binding;

    bool operator==(const TitleSettings&) const = default;
};

struct RunSettings {
    BootConfiguration boot;
    MachineSettings machine;
    PadSettings pads;
    AudioSettings audio;
    DesktopChoices desktop;
    OutputSettings outputs;
    DevelopmentSettings development;
    CheckpointSettings checkpoint;
    CaptureSettings capture;
    TraceSettings trace;
    TitleSettings title;
    std::uint64_t native_span = default_number("--native-span");
    bool native_span_given = false;  // the report then shows the native-span accounting
    bool disc_origin = default_on("--disc-origin");
    std::uint64_t wall_seconds = 0;  // 0: no wall-clock limit
    std::vector<InputEvent> input_events;
    std::optional<std::string> input_script_path;  // hashed into the host identity
    // The options that enter the host identity, as typed: there an option
    // given with its default value differs from one left out. Every other
    // option reads as absent here.
    OptionValues identity_texts;
};

}  // namespace kov
