// Existence tests, path comparison and the comparison list of each output.
#include "frontend/output_paths.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>

#include "checkpoint/bram_export.hpp"
#include "core/ppm.hpp"
#include "desktop/desktop_host.hpp"
#include "diagnostics/bus_trace.hpp"
#include "platform/fault.hpp"
#include "platform/file_status.hpp"
#include "platform/new_file.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// Where a path of the comparison lists comes from.
enum class PathSource : std::uint8_t {
    frame_out,
    window_capture,
    audio_out,
    code_capture,
    bus_trace,
    bram_out,
    system_card,  // --bios; the positional image of the System Card reset form
    bram,
    toc,
    disc,
    libchdr,
    input_script,
    raw_payload,  // the positional image of the raw payload form
    hucard_rom,   // the positional image of the HuCard reset form
};

enum class ExistenceTest : std::uint8_t { strict, bram_target };

struct OutputRule {
    OptionId option;
    ExistenceTest test;
    const char* exists_message;  // unused for the backup-RAM target
    const char* alias_message;
    std::span<const PathSource> compared_with;
    // For an output its owner creates only when the run has ended: the
    // owner's words for a file it cannot create, said at start-up instead
    // when the directory takes no new file. Null for the outputs created
    // before the run starts, which are refused then, and for the backup-RAM
    // target, whose own rule asks.
    const char* cannot_create_message;
    // Bytes the owner's temporary names add to the file name; 0 when the
    // file is created under its own name.
    std::size_t temporary_suffix;
};

using S = PathSource;

constexpr PathSource window_capture_list[] = {S::frame_out};
constexpr PathSource audio_out_list[] = {
    S::frame_out, S::code_capture, S::bus_trace, S::window_capture, S::system_card, S::bram,
    S::toc,       S::disc,         S::libchdr,   S::input_script,   S::raw_payload, S::hucard_rom};
constexpr PathSource code_capture_list[] = {S::frame_out, S::window_capture, S::system_card,
                                            S::bram,      S::toc,            S::disc,
                                            S::libchdr,   S::input_script,   S::raw_payload,
                                            S::hucard_rom};
constexpr PathSource bus_trace_list[] = {
    S::frame_out,   S::code_capture, S::audio_out, S::bram_out,     S::window_capture,
    S::system_card, S::bram,         S::toc,       S::disc,         S::libchdr,
    S::input_script, S::raw_payload, S::hucard_rom};
constexpr PathSource bram_out_list[] = {
    S::frame_out,   S::code_capture, S::bus_trace, S::audio_out,    S::window_capture,
    S::system_card, S::bram,         S::toc,       S::disc,         S::libchdr,
    S::input_script, S::raw_payload, S::hucard_rom};

constexpr std::size_t image_suffix = temporary_suffix_limit(ppm_temporary_marker);

// Indexed by RunOutput. Every output refuses a link at its name, a dangling
// one too: each is created where nothing stands, and finding the name taken
// only after the run would lose the run's work. The frame image and the
// window capture are not compared with the inputs: an input exists, so it
// fails their existence test first.
const std::array<OutputRule, 6> output_rules = {{
    {option("--frame-out"), ExistenceTest::strict,
     "snapshot output exists; choose a new output path", "", {}, snapshot_cannot_open, image_suffix},
    {option("--window-capture"), ExistenceTest::strict,
     "desktop capture output exists; choose a new output path",
     "frame and desktop captures require different output paths", window_capture_list,
     desktop_capture_cannot_create, image_suffix},
    {option("--audio-out"), ExistenceTest::strict, "WAV capture exists; choose a new file",
     "WAV capture aliases another input or output", audio_out_list, nullptr, 0},
    {option("--code-capture"), ExistenceTest::strict,
     "code capture exists; choose a new output file",
     "code capture aliases another input or output", code_capture_list, nullptr, 0},
    {option("--bus-trace"), ExistenceTest::strict, "bus trace exists; choose a new output file",
     "bus trace aliases another input or output", bus_trace_list, bus_trace_cannot_create, 0},
    {option("--bram-out"), ExistenceTest::bram_target, "",
     "BRAM export aliases another input or output", bram_out_list, nullptr, 0},
}};

std::optional<std::string_view> source_text(PathSource source, const CommandLine& line) {
    const auto given = [&](OptionId id) -> std::optional<std::string_view> {
        const auto& value = line.options.value(id);
        if (!value) return std::nullopt;
        return std::string_view(*value);
    };
    switch (source) {
        case S::frame_out: return given(option("--frame-out"));
        case S::window_capture: return given(option("--window-capture"));
        case S::audio_out: return given(option("--audio-out"));
        case S::code_capture: return given(option("--code-capture"));
        case S::bus_trace: return given(option("--bus-trace"));
        case S::bram_out: return given(option("--bram-out"));
        case S::system_card: return given(option("--bios"));
        case S::bram: return given(option("--bram"));
        case S::toc: return given(option("--toc"));
        case S::disc: return given(option("--disc"));
        case S::libchdr: return given(option("--libchdr"));
        case S::input_script: return given(option("--input-script"));
        case S::raw_payload:
            if (line.form != BootForm::raw_payload) return std::nullopt;
            return std::string_view(line.image_path);
        case S::hucard_rom:
            if (line.form != BootForm::hucard_reset) return std::nullopt;
            return std::string_view(line.image_path);
    }
    return std::nullopt;
}

char fold_case(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_case(a[i]) != fold_case(b[i])) return false;
    }
    return true;
}

// The path with what exists resolved and the rest normalised. Made absolute
// first: a relative path none of whose parts exist would otherwise stay
// relative and never match the absolute spelling of the same file.
std::string resolved_text(const fs::path& path) {
    return utf8_from_path(fs::weakly_canonical(fs::absolute(path)));
}

// The run would otherwise find out only at its end, with the session's work
// done and lost: the directory must take a new file, and the longest
// temporary name the owner may use must fit its name limit.
bool directory_takes(const fs::path& path, std::size_t temporary_suffix) {
    const fs::path directory = path.parent_path();
    const auto limit = file_name_limit(directory.empty() ? fs::path(".") : directory);
    if (limit && path.filename().native().size() + temporary_suffix > *limit) return false;
    return directory_accepts_new_file(directory);
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
    if (fs::exists(fs::status(a)) && fs::exists(fs::status(b)) && fs::equivalent(a, b)) {
        return true;
    }
    return equal_ignoring_case(resolved_text(a), resolved_text(b));
}

bool exists_plain(const fs::path& path) { return fs::exists(fs::status(path)); }

// The link itself first, never followed: a dangling or looping link is
// something at the name, not an error.
bool exists_strict(const fs::path& path) {
    return fs::is_symlink(fs::symlink_status(path)) || exists_plain(path);
}

void check_run_output(RunOutput output, const CommandLine& line) {
    const OutputRule& rule = output_rules[static_cast<std::size_t>(output)];
    const auto& text = line.options.value(rule.option);
    if (!text) return;
    const fs::path path = path_from_utf8(*text);
    switch (rule.test) {
        case ExistenceTest::strict:
            if (exists_strict(path)) throw Fault(rule.exists_message);
            break;
        case ExistenceTest::bram_target:
            validate_bram_output(path);
            break;
    }
    for (const PathSource source : rule.compared_with) {
        const auto other = source_text(source, line);
        if (other && same_path(path, path_from_utf8(*other))) throw Fault(rule.alias_message);
    }
    if (rule.cannot_create_message != nullptr && !directory_takes(path, rule.temporary_suffix)) {
        throw Fault(rule.cannot_create_message);
    }
}

void check_offline_bram_output(const fs::path& output) {
    validate_bram_output(output);
    fs::path directory = fs::absolute(output).parent_path();
    for (;;) {
        if (!fs::is_directory(fs::symlink_status(directory))) {
            throw Fault("diagnostic BRAM output parents must be ordinary directories");
        }
        if (is_redirecting_entry(directory)) {
            throw Fault("diagnostic BRAM output parents cannot be reparse points");
        }
        const fs::path parent = directory.parent_path();
        if (parent.empty() || parent == directory) return;
        directory = parent;
    }
}

}  // namespace kov
