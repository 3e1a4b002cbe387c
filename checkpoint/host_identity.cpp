// The recipe is an archive of values in a fixed order; the identity is its
// digest. Options are recorded as typed, present or absent, so "--joypad 2"
// and no --joypad are different hosts even though they build the same pads.
#include "checkpoint/host_identity.hpp"

#include <algorithm>

#include "cd/image_digest.hpp"
#include "checkpoint/archive.hpp"
#include "platform/executable_path.hpp"
#include "platform/fault.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

constexpr const char* recipe_name = "kov-host-checkpoint-identity-v1";
constexpr const char* reference_capability = "kov-reference-capability-v1";
constexpr const char* no_executable = "cannot identify checkpoint executable";
constexpr const char* unlisted_directory = "cannot list checkpoint executable directory";
// Every file the identity covers is read again at each save and load; one
// that cannot be read is named by its path, and one that is gone has changed
// the host.
constexpr detail::DigestMessages covered_file(const char* vanished) {
    return {{"checkpoint host file is not a readable regular file", "checkpoint host file exceeds 8 GiB",
             "cannot inspect checkpoint host file timestamp"},
            "cannot open checkpoint host file",
            "short read of checkpoint host file",
            "checkpoint host file changed while it was hashed",
            vanished};
}
constexpr detail::DigestMessages executable_file =
    covered_file("checkpoint host identity changed because the executable vanished");
constexpr detail::DigestMessages library_file =
    covered_file("checkpoint host identity changed because a file beside the executable vanished");
constexpr detail::DigestMessages input_file =
    covered_file("checkpoint host identity changed because an input file vanished");

constexpr unsigned long long text_limit = 4096;
// The libraries the program would load from its own directory.
constexpr const char* module_extension = ".so";

void optional_text(checkpoint::Writer& recipe, const std::optional<std::string>& text) {
    recipe.value(text.has_value());
    if (text) recipe.string(*text, text_limit);
}

// The libraries in the directory now, sorted by name.
std::vector<fs::path> libraries_beside(const fs::path& executable) {
    const fs::path directory = executable.parent_path();
    std::vector<fs::path> libraries;
    std::error_code error;
    for (fs::directory_iterator entry(directory, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        // An entry whose status cannot be read (it vanished while the
        // directory was listed) is no library of this host.
        std::error_code unread;
        if (entry->path().extension() == module_extension && entry->is_regular_file(unread)) {
            libraries.push_back(entry->path());
        }
    }
    if (error) throw Fault(std::string(unlisted_directory) + ": " + utf8_from_path(directory));
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

// The executable, then the libraries beside it now together with those
// listed at start-up: one added since then changes the identity like one
// changed, and one gone is named as vanished when it is hashed.
std::vector<fs::path> current_modules(const std::vector<fs::path>& at_start_up) {
    if (at_start_up.empty()) return {};
    std::vector<fs::path> libraries = libraries_beside(at_start_up.front());
    libraries.insert(libraries.end(), at_start_up.begin() + 1, at_start_up.end());
    std::sort(libraries.begin(), libraries.end());
    libraries.erase(std::unique(libraries.begin(), libraries.end()), libraries.end());
    std::vector<fs::path> modules{at_start_up.front()};
    modules.insert(modules.end(), libraries.begin(), libraries.end());
    return modules;
}

}  // namespace

std::vector<fs::path> host_modules() {
    const std::optional<fs::path> executable = executable_path();
    if (!executable) throw Fault(no_executable);
    return host_modules(*executable);
}

std::vector<fs::path> host_modules(const fs::path& executable) {
    std::error_code error;
    // Linux names a deleted executable "<path> (deleted)", which resolves to
    // nothing; the message shows that name.
    std::vector<fs::path> modules{fs::canonical(executable, error)};
    if (error) throw Fault(std::string(no_executable) + ": " + utf8_from_path(executable));
    const std::vector<fs::path> libraries = libraries_beside(modules.front());
    modules.insert(modules.end(), libraries.begin(), libraries.end());
    return modules;
}

std::string compute_host_identity(const HostIdentityRecipe& r) {
    checkpoint::Writer recipe(checkpoint::checkpoint_reserve_bytes);
    recipe.string(recipe_name, text_limit);
    recipe.string(r.context, text_limit);
    const std::vector<fs::path> modules = current_modules(r.modules);
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const fs::path& module = modules[i];
        recipe.string(utf8_from_path(module.filename()), text_limit);
        recipe.string(detail::file_sha256(utf8_from_path(module), i == 0 ? executable_file : library_file),
                      text_limit);
    }
    for (const std::optional<std::string>& input : r.inputs) {
        recipe.value(input.has_value());
        if (input) recipe.string(image_sha256(*input, input_file), text_limit);
    }
    recipe.string(r.boot_record, text_limit);
    recipe(r.physical_load, r.pc);
    recipe.string(r.execution_mode, text_limit);
    if (r.mpr_text) recipe.string(*r.mpr_text, text_limit);
    for (const std::optional<std::string>& option : r.options) optional_text(recipe, option);
    recipe.value(r.audio_enabled);
    recipe.value(r.audio_rate);
    recipe.string(r.video_mode, text_limit);
    if (r.reference) recipe.string(reference_capability, text_limit);
    if (r.adapter_binding) recipe.string(*r.adapter_binding, text_limit);
    return checkpoint_hash(recipe.bytes());
}

}  // namespace kov
