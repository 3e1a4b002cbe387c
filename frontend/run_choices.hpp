// What the run needs from the command line and the derived settings, in the
// run's own terms: the machine build, the hosts, the loop and the report read
// this record. It is filled in one place from the validated settings so that
// the rest of the run does not depend on how validation groups them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu.hpp"
#include "core/memory_map.hpp"
#include "desktop/display_shader.hpp"
#include "desktop/presentation_stamp.hpp"
#include "diagnostics/input_script.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

struct CommandLine;
struct RunSettings;

enum class RunForm : std::uint8_t { raw_payload, system_card_reset, hucard_reset };

struct RunChoices {
    // Boot.
    RunForm form = RunForm::raw_payload;
    std::string image_path;  // HuCard ROM or System Card image (reset forms)
    HuCardProfile hucard_profile = HuCardProfile::none;
    SystemCardProfile system_card_profile = SystemCardProfile::none;
    std::string profile_text;  // the HuCard profile word, else "none"
    std::uint64_t physical_load = 0;
    std::vector<std::uint8_t> payload;
    Cpu cpu;
    std::uint64_t max_steps = 0;
    std::uint64_t max_ticks = 0;
    std::string tier_text;  // "native" or "hybrid"

    // Machine options.
    std::optional<std::string> bios_path;
    std::optional<std::string> bram_path;
    std::optional<std::string> bram_out_path;
    std::optional<std::string> toc_path;
    std::optional<std::string> disc_path;
    std::string libchdr_path;
    std::optional<std::string> rom_header;    // as typed
    std::optional<std::string> rom_encoding;  // as typed
    bool arcade_card = false;
    std::uint32_t cd_unknown_status = 0;
    std::uint32_t cd_timing = 0;
    std::uint32_t cd_subchannel = 0;
    bool cd_subchannel_given = false;
    std::optional<std::string> vdc_access;  // as typed
    bool joypad_japan = false;
    bool multitap = false;
    std::uint32_t pad_type = 2;
    std::array<std::uint16_t, 5> buttons{};

    // Audio.
    bool audio_enabled = true;
    bool audio_explicit = false;  // --audio-output given (with "on")
    std::uint32_t audio_profile = 0;
    std::uint32_t audio_rate = 44100;
    std::uint32_t audio_timing = 0;
    std::optional<std::string> audio_out_path;
    std::uint64_t wav_frames = 0;

    // Desktop.
    std::uint32_t window_scale = 3;
    bool hidden = false;
    bool unthrottled = false;
    bool fullscreen = false;
    std::uint32_t display_mode = 0;
    std::uint32_t display_filter = 0;
    DisplayShader shader = DisplayShader::off;
    std::string input_profile;
    ShaderParameters shader_parameters;
    PresentationEffectSettings effects;
    std::optional<std::string> window_capture_path;
    std::optional<std::string> frame_out_path;

    // Run.
    std::uint64_t wall_seconds = 0;
    bool native_span_given = false;
    std::uint64_t native_span = 1;
    bool video_continuous = true;
    std::vector<InputEvent> input_events;

    std::optional<std::string> code_capture_path;
    CaptureSettings capture;

    // Options whose subsystem this build does not carry yet, in the order
    // the start of the run would reach them; the first one given is refused.
    std::optional<std::string> unavailable_option;
};

RunChoices make_run_choices(const CommandLine& line, RunSettings&& settings);

}  // namespace kov
