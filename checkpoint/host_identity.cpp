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
constexpr unsigned long long text_limit = 4096;
// The libraries the program would load from its own directory.
constexpr const char* module_extension = ".so";

void optional_text(checkpoint::Writer& recipe, const std::optional<std::string>& text) {
    recipe.value(text.has_value());
    if (text) recipe.string(*text, text_limit);
}

}  // namespace

std::vector<fs::path> host_modules() {
    const std::optional<fs::path> executable = executable_path();
    if (!executable) throw Fault(no_executable);
    return host_modules(*executable);
}

std::vector<fs::path> host_modules(const fs::path& executable) {
    std::vector<fs::path> modules{fs::canonical(executable)};
    std::vector<fs::path> libraries;
    for (const fs::directory_entry& entry : fs::directory_iterator(modules.front().parent_path())) {
        if (entry.path().extension() == module_extension && entry.is_regular_file()) {
            libraries.push_back(entry.path());
        }
    }
    std::sort(libraries.begin(), libraries.end());
    modules.insert(modules.end(), libraries.begin(), libraries.end());
    return modules;
}

std::string compute_host_identity(const HostIdentityRecipe& r) {
    checkpoint::Writer recipe(checkpoint::checkpoint_reserve_bytes);
    recipe.string(recipe_name, text_limit);
    recipe.string(r.context, text_limit);
    for (const fs::path& module : r.modules) {
        recipe.string(utf8_from_path(module.filename()), text_limit);
        recipe.string(detail::file_sha256(utf8_from_path(module)), text_limit);
    }
    for (const std::optional<std::string>& input : r.inputs) {
        recipe.value(input.has_value());
        if (input) recipe.string(image_sha256(*input), text_limit);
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
