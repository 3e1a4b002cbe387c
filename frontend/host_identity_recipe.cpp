// Inputs enter the recipe by what they name, never by their path; options by
// the text typed, so an option given with its default value is recorded as
// given.
#include "frontend/host_identity_recipe.hpp"

#include "frontend/option_table.hpp"
#include "frontend/run_report.hpp"

namespace kov {

// Only what applies to the chosen boot form is filled in, and the remaining fields keep the
// recipe's defaults. The checkpoint guard later computes the identity from such a recipe again.
HostIdentityRecipe host_identity_recipe(const RunSettings& s, const BuildRecord& build,
                                        std::vector<std::filesystem::path> modules) {
    using In = HostIdentityRecipe::Input;
    const BootConfiguration& boot = s.boot;
    HostIdentityRecipe r;
    r.context = s.checkpoint.context.value_or("");
    r.modules = std::move(modules);
    if (boot.form == BootForm::raw_payload) r.inputs[In::raw_image] = boot.image_path;
    if (boot.form == BootForm::hucard_reset) r.inputs[In::hucard_rom] = boot.image_path;
    // The system card has two possible sources: the boot image itself when the machine resets into
    // it, otherwise the optional firmware path. The explicit optional gives both branches one
    // type.
    r.inputs[In::system_card] = boot.form == BootForm::system_card_reset ? std::optional(boot.image_path)
                                                                         : s.machine.bios_path;
    r.inputs[In::bram] = s.machine.bram_path;
    r.inputs[In::toc] = s.machine.toc_path;
    r.inputs[In::disc] = s.machine.disc_path;
    // This path is a plain string, where empty means none, so it is tested before it is entered;
    // the optional paths around it are assigned as they are.
    if (!s.machine.libchdr_path.empty()) r.inputs[In::libchdr] = s.machine.libchdr_path;
    r.inputs[In::input_script] = s.input_script_path;
    r.boot_record = boot_record(s, build);
    // Load address, entry point and bank mapping come from the settings only for a raw payload.
    if (boot.form == BootForm::raw_payload) {
        r.physical_load = boot.physical_load;
        r.pc = boot.cpu.pc;
        r.mpr_text = boot.mpr_text;
    }
    r.execution_mode = word_of(boot.tier);

    // Position is meaning here: entry i fills r.options[i], so --rom-header is slot 0 and
    // --arcade-card slot 2. Reordering names would move their texts to other slots.
    static constexpr std::array<OptionId, HostIdentityRecipe::option_count> recorded = {
        option("--rom-header"),    option("--rom-encoding"),      option("--arcade-card"),
        option("--video-output"),  option("--vdc-access"),        option("--native-span"),
        option("--cd-unknown-status"), option("--cd-timing"),     option("--cd-subchannel"),
        option("--joypad"),        option("--joypad-region"),     option("--multitap"),
        option("--buttons"),       option("--audio-output"),      option("--audio-profile"),
        option("--audio-rate"),    option("--audio-timing"),
    };
    for (std::size_t i = 0; i < recorded.size(); ++i) r.options[i] = s.identity_texts.value(recorded[i]);
    r.audio_enabled = s.audio.enabled;
    // The rate enters in hertz as well as in its typed form above, so the value in effect is
    // recorded too.
    r.audio_rate = s.audio.rate_hz();
    r.video_mode = word_of(s.machine.video_output);
    r.reference = s.development.reference;
    r.adapter_binding = s.title.binding;
    return r;
}

}  // namespace kov
