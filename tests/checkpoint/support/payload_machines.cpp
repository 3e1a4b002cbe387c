/*
 * Builds ready-to-step machines from guest programs, card ROMs and a generated disc. Every builder
 * attaches the boot devices before the joypad, and the audio output last, once memory is loaded
 * and the processor has its start state. Raw payloads start from registers set here, while the
 * card machines start through power_on_cpu. The caller becomes the sole owner of the machine it
 * gets. The disc writer makes the files the CD builder opens through the sheet's path.
 */
#include "tests/checkpoint/support/payload_machines.hpp"

#include <random>

#include "cd/sector_provider.hpp"
#include "core/boot_devices.hpp"
#include "core/hucard.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/support/guest_program.hpp"

namespace kov::test {
namespace {

void attach_audio(Bus& bus, AudioSetup audio) {
    if (audio.enabled) bus.enable_audio_output(audio.profile, audio.rate, audio.timing);
}

void attach_joypad(Bus& bus) {
    // The second argument is the CD unit's enabled flag as it stands at this call, so the boot
    // devices have to be attached earlier.
    bus.enable_joypad(true, bus.cd_control.enabled);
    for (std::uint32_t slot = 0; slot < joypad_slots; ++slot) bus.joypad.set_type(slot, 2);
}

// The raw payload's banks and image, started at its reset vector.
void load_raw_payload(Machine& m, const std::string& program) {
    m.bus.map_payload_memory();
    const std::vector<std::uint8_t> image = guest_program(program);
    m.bus.load(0x100000, image.data(), image.size());
    // Physical 0x100000 is 0x80 * 0x2000, the start of bank $80, which is mapped at both $4000 and
    // $E000. The processor's $FFFE is therefore image offset 0x1FFE.
    m.cpu.mpr = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x80};
    // Low byte first; the vector comes from the loaded image, so the load must precede this.
    m.cpu.pc = static_cast<std::uint16_t>(m.bus.memory[0x101FFE] | (m.bus.memory[0x101FFF] << 8));
}

}  // namespace

Exit Machine::run(std::uint64_t steps) {
    for (std::uint64_t i = 0; i < steps; ++i) {
        const Exit exit = step(bus, cpu, ~std::uint64_t{0}, ExecutionPolicy::interpreter);
        if (exit != Exit::executed) return exit;
    }
    return Exit::executed;
}

std::unique_ptr<Machine> raw_payload_machine(const std::string& program, AudioSetup audio) {
    auto m = std::make_unique<Machine>();
    attach_boot_devices(m->bus, BootDevices::video_only);
    attach_joypad(m->bus);
    load_raw_payload(*m, program);
    attach_audio(m->bus, audio);
    return m;
}

std::unique_ptr<Machine> cd_payload_machine(const std::string& program, const std::string& disc, AudioSetup audio,
                                            CdTimingProfile timing) {
    auto m = std::make_unique<Machine>();
    const std::vector<std::uint8_t> bios = guest_program("run_system_card");
    m->bus.map_banks(0x00, 0x1F, BankKind::rom);
    m->bus.load(0, bios.data(), bios.size());
    attach_boot_devices(m->bus, BootDevices::system_card);
    m->bus.cd_control.timing = timing;
    if (!disc.empty()) m->bus.cd_control.set_sector_provider(open_sector_provider(disc, ""));
    attach_joypad(m->bus);
    // Sets the bank registers and the program counter, so execution begins in the payload and not
    // in the System Card image.
    load_raw_payload(*m, program);
    attach_audio(m->bus, audio);
    return m;
}

std::unique_ptr<Machine> hucard_machine(const std::vector<std::uint8_t>& rom, HuCardProfile profile,
                                        AudioSetup audio) {
    auto m = std::make_unique<Machine>();
    const DecodedHuCard decoded = decode_hucard(rom, HuCardHeader::none, HuCardEncoding::linear, profile);
    m->bus.configure_hucard(profile, decoded.bytes, 0);
    attach_boot_devices(m->bus, BootDevices::hucard);
    attach_joypad(m->bus);
    m->bus.power_on_cpu(m->cpu, 0, 0);
    attach_audio(m->bus, audio);
    return m;
}

std::unique_ptr<Machine> system_card_machine(SystemCardProfile profile, bool arcade_card, AudioSetup audio) {
    auto m = std::make_unique<Machine>();
    m->bus.configure_system_card(profile, guest_program("run_system_card"), 0);
    // Must precede power_on_cpu: a powered bus refuses the Arcade Card, as does a standard
    // profile.
    if (arcade_card) m->bus.configure_arcade_card_duo(0);
    attach_boot_devices(m->bus, BootDevices::system_card);
    attach_joypad(m->bus);
    m->bus.power_on_cpu(m->cpu, 0, 0);
    attach_audio(m->bus, audio);
    return m;
}

std::string write_cd_audio_disc(const std::filesystem::path& dir) {
    constexpr std::uint32_t data_sectors = 16;
    constexpr std::uint32_t audio_frames = 75 * 588;
    std::vector<std::uint8_t> data(data_sectors * 2048);
    // The fixed seed gives the same data sectors on every run.
    std::mt19937 random(6280);
    for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> pcm;
    pcm.reserve(audio_frames * 4);
    for (std::uint32_t i = 0; i < audio_frames; ++i) {
        // A sawtooth: 400 more each frame, from -8000 up to 7600, starting again after 40 frames.
        const auto left = static_cast<std::int16_t>(static_cast<std::int32_t>(i * 400 % 16000) - 8000);
        const auto right = static_cast<std::int16_t>(i % 100 < 50 ? 6000 : -6000);
        for (const std::int16_t s : {left, right}) {
            // Low byte first, left before right: -8000 is 0xE0C0 and is stored as C0 E0.
            pcm.push_back(static_cast<std::uint8_t>(s & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
        }
    }
    write_file(dir / "data.bin", data);
    write_file(dir / "audio.bin", pcm);
    // Each INDEX counts from the start of its own file, so both tracks say 00:00:00.
    write_file(dir / "disc.cue",
               std::string_view("FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"));
    return (dir / "disc.cue").string();
}

}  // namespace kov::test
