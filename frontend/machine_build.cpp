// The build order matters: memory profiles apply only to a pristine bus,
// devices attach only while every device clock is at zero, and enabling the
// CD transport twice would install a fresh control unit and drop what was
// attached to the first, so every optional enable tests the mark first.
#include "frontend/machine_build.hpp"

#include <optional>
#include <string>
#include <vector>

#include "cd/sector_provider.hpp"
#include "cd/toc.hpp"
#include "core/boot_devices.hpp"
#include "core/hucard.hpp"
#include "platform/fault.hpp"
#include "platform/input_file.hpp"
#include "platform/utf8_path.hpp"

namespace kov {
namespace {

// Every fill byte of the build is zero: the report calls this initialisation
// deterministic rather than a model of power-on noise.
constexpr std::uint8_t fill_zero = 0;

constexpr std::uint64_t hucard_file_max = 1049088;      // 1 MiB plus a copier header
constexpr std::uint64_t hucard_sf2_file_max = 2621952;  // 2.5 MiB plus a copier header
constexpr std::uint64_t system_card_bytes = 262144;

struct ImageRules {
    const char* open_failed;
    const char* bad_size;
    const char* read_failed;
    const char* grew;  // null: no check for a byte past the size
};

std::vector<std::uint8_t> read_image(const std::string& path, std::uint64_t minimum, std::uint64_t maximum,
                                     const ImageRules& rules) {
    std::optional<InputFile> file = InputFile::open(path_from_utf8(path));
    if (!file) throw Fault(rules.open_failed);
    const std::uint64_t size = file->size();
    if (size < minimum || size > maximum) throw Fault(rules.bad_size);
    std::vector<std::uint8_t> bytes(size);
    if (file->read(bytes.data(), bytes.size()) != bytes.size()) throw Fault(rules.read_failed);
    if (rules.grew != nullptr) {
        std::uint8_t extra = 0;
        if (file->read(&extra, 1) == 1u) throw Fault(rules.grew);
    }
    return bytes;
}

void ensure_transport(Bus& bus) {
    if (!bus.cd_control.scsi.enabled) bus.enable_cd_transport();
}

}  // namespace

BuildRecord build_machine(const RunSettings& s, Bus& bus, Cpu& cpu) {
    BuildRecord record;
    const BootConfiguration& boot = s.boot;
    const MachineSettings& m = s.machine;

    if (boot.form == BootForm::hucard_reset) {
        const std::uint64_t bound =
            boot.hucard_profile == HuCardProfile::sf2 ? hucard_sf2_file_max : hucard_file_max;
        const std::vector<std::uint8_t> file =
            read_image(boot.image_path, 1, bound,
                       {"cannot open HuCard ROM", "HuCard input exceeds the bounded raw ROM size",
                        "HuCard input changed size during read", "HuCard input changed size during read"});
        const DecodedHuCard decoded = decode_hucard(file, m.rom_header, m.rom_encoding, boot.hucard_profile);
        record.hucard_rom_bytes = decoded.bytes.size();
        bus.configure_hucard(boot.hucard_profile, decoded.bytes, fill_zero);
        attach_boot_devices(bus, BootDevices::hucard);
    }

    const bool system_card_form = boot.form == BootForm::system_card_reset;
    if (system_card_form || (boot.form == BootForm::raw_payload && m.bios_path)) {
        const std::vector<std::uint8_t> image =
            read_image(system_card_form ? boot.image_path : *m.bios_path, system_card_bytes, system_card_bytes,
                       {"cannot open System Card ROM", "System Card ROM must be a raw 256 KiB image",
                        "short System Card ROM read", nullptr});
        if (system_card_form) {
            bus.configure_system_card(boot.system_card_profile, image, fill_zero);
            if (m.arcade_card) bus.configure_arcade_card_duo(fill_zero);
        } else {
            // No memory profile: the firmware is plain ROM at banks 00-1F and
            // this machine is never powered on.
            bus.map_banks(0x00, 0x1F, BankKind::rom);
            bus.load(0, image.data(), image.size());
        }
        attach_boot_devices(bus, BootDevices::system_card);
    } else if (boot.form == BootForm::raw_payload) {
        attach_boot_devices(bus, BootDevices::video_only);
    }

    if (m.cd_unknown_status != default_word<CdUnknownCommandPolicy>("--cd-unknown-status")) {
        ensure_transport(bus);
        bus.cd_control.unknown_policy = m.cd_unknown_status;
    }
    if (m.toc_path) {
        ensure_transport(bus);
        bus.cd_control.set_toc(read_toc(*m.toc_path));
    }
    if (m.cd_timing != default_word<CdTimingProfile>("--cd-timing")) {
        ensure_transport(bus);
        bus.cd_control.timing = m.cd_timing;
    }
    if (m.disc_path) {
        ensure_transport(bus);
        bus.cd_control.set_sector_provider(open_sector_provider(*m.disc_path, m.libchdr_path));
    }
    if (m.cd_subchannel_given) {
        bus.cd_control.set_subchannel_profile(m.cd_subchannel);
    }

    if (m.bram_path) {
        const std::vector<std::uint8_t> image =
            read_image(*m.bram_path, bram_bytes, bram_bytes,
                       {"cannot open initial BRAM image", "initial BRAM image must be exactly 2048 raw bytes",
                        "short initial BRAM image read", "initial BRAM image changed size while reading"});
        if (!bus.cd_control.enabled) bus.enable_cd_control();
        bus.load(bram_base, image.data(), image.size());
        record.bram_seeded = true;
    }
    if (s.outputs.bram_out && !bus.cd_control.enabled) {
        throw Fault("BRAM export requires an already enabled CD backup-memory device");
    }

    if (m.vdc_access_given && !bus.vdc.raster_enabled) {
        throw Fault("--vdc-access requires an enabled clocked VDC profile");
    }
    bus.vdc.queued_access = m.vdc_access == VdcAccess::queued;

    bus.enable_joypad(s.pads.region == JoypadRegion::japan, bus.cd_control.enabled);
    bus.joypad.multitap = s.pads.multitap;
    for (std::uint32_t slot = 0; slot < 5; ++slot) {
        bus.joypad.set_type(slot, buttons_per_pad(s.pads.type));
        bus.joypad.set_pressed(slot, s.pads.buttons[slot]);
    }

    if (boot.form == BootForm::raw_payload) {
        bus.map_payload_memory();
        const std::uint64_t first = boot.physical_load / bank_bytes;
        const std::uint64_t last = (boot.physical_load + boot.payload.size() - 1) / bank_bytes;
        for (std::uint64_t bank = first; bank <= last; ++bank) {
            if (bank >= bank_count || bus.bank_kind()[bank] != BankKind::ram) {
                throw Fault("payload must reside in standard CD RAM or work RAM");
            }
        }
        bus.load(static_cast<std::uint32_t>(boot.physical_load), boot.payload.data(), boot.payload.size());
    } else {
        bus.power_on_cpu(cpu, fill_zero, fill_zero);
    }
    record.reset_cpu = cpu;

    // Last, while every device clock is still at zero: the audio output
    // clocks the sound generator, the ADPCM unit and the CD samples from here on.
    if (s.audio.enabled) {
        bus.enable_audio_output(s.audio.profile, s.audio.rate_hz(), s.audio.timing);
    }
    record.audio_output_attached = bus.audio_output.enabled;
    return record;
}

}  // namespace kov
