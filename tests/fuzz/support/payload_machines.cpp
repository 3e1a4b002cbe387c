#include "tests/fuzz/support/payload_machines.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "checkpoint/machine_checkpoint.hpp"
#include "core/boot_devices.hpp"
#include "core/hucard.hpp"
#include "core/memory_map.hpp"
#include "core/step.hpp"
#include "sound/audio_rates.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"
#include "tests/fuzz/support/guest_disc.hpp"
#include "tests/support/layout_edit.hpp"

namespace kov::fuzz {

namespace {

// A little over one frame: the front frame is complete, the back frame half drawn.
constexpr std::uint64_t run_steps = 30000;

// Maps the I/O page and work RAM, starts the timer and a sound channel, then
// counts in work RAM for ever: enough that the devices have state of their
// own when the payload is made.
constexpr std::uint8_t program[] = {
    0x78, 0xD4,                    // SEI, CSH
    0xA9, 0xFF, 0x53, 0x01,        // MPR0: the I/O page
    0xA9, 0xF8, 0x53, 0x02,        // MPR1: work RAM
    0xA9, 0x10, 0x8D, 0x00, 0x0C,  // timer reload 16
    0xA9, 0x01, 0x8D, 0x01, 0x0C,  // timer on
    0xA9, 0x00, 0x8D, 0x00, 0x08,  // sound channel 0
    0xA9, 0x80, 0x8D, 0x04, 0x08,  // channel on
    0xA9, 0xFF, 0x8D, 0x01, 0x08,  // full balance
    0xEE, 0x00, 0x20,              // loop: INC $2000
    0x80, 0xFB,                    // BRA loop
};

// A ROM image with the program in bank 0 at $E000 and its reset vector.
std::vector<std::uint8_t> rom(std::size_t bytes) {
    std::vector<std::uint8_t> image(bytes);
    for (std::size_t i = 0; i < bytes; ++i) image[i] = static_cast<std::uint8_t>(i >> 13 ^ i * 7);
    std::fill(image.begin(), image.begin() + 0x2000, 0xEA);
    std::copy(std::begin(program), std::end(program), image.begin());
    image[0x1FFE] = 0x00;
    image[0x1FFF] = 0xE0;
    return image;
}

void build(BusyMachine& m, PayloadMachine kind) {
    Bus& bus = m.bus;
    switch (kind) {
    case PayloadMachine::raw: {
        const std::vector<std::uint8_t> image = rom(0x2000);
        bus.map_banks(0, 0, BankKind::rom);
        bus.load(0, image.data(), image.size());
        bus.map_payload_memory();
        attach_boot_devices(bus, BootDevices::system_card);
        break;
    }
    case PayloadMachine::system_card:
    case PayloadMachine::super_arcade: {
        const bool super = kind == PayloadMachine::super_arcade;
        bus.configure_system_card(super ? SystemCardProfile::super : SystemCardProfile::standard, rom(0x40000), 0);
        if (super) bus.configure_arcade_card_duo(0);
        attach_boot_devices(bus, BootDevices::system_card);
        bus.cd_control.unknown_policy = super ? CdUnknownCommandPolicy::nec_invalid : CdUnknownCommandPolicy::fault;
        bus.cd_control.timing = super ? CdTimingProfile::vesk_distance : CdTimingProfile::fixed;
        bus.cd_control.set_sector_provider(super ? guest_disc_with_subchannel() : guest_disc());
        if (super) bus.cd_control.set_subchannel_profile(CdSubchannelProfile::captured_q);
        break;
    }
    case PayloadMachine::hucard:
        bus.configure_hucard(HuCardProfile::base, rom(0x60000), 0);
        attach_boot_devices(bus, BootDevices::hucard);
        break;
    case PayloadMachine::populous:
        bus.configure_hucard(HuCardProfile::populous, rom(hucard_populous_bytes), 0);
        attach_boot_devices(bus, BootDevices::hucard);
        break;
    case PayloadMachine::sf2:
        bus.configure_hucard(HuCardProfile::sf2, rom(hucard_sf2_bytes), 0);
        attach_boot_devices(bus, BootDevices::hucard);
        break;
    }
    const bool cd = bus.cd_control.enabled;
    bus.vdc.queued_access = kind != PayloadMachine::hucard;
    bus.enable_joypad(kind != PayloadMachine::system_card, cd);
    bus.joypad.set_type(1, 6);
    if (kind == PayloadMachine::raw) {
        m.cpu.mpr = {0xFF, 0xF8, 0, 0, 0, 0, 0, 0};
        m.cpu.pc = 0xE000;
    } else {
        bus.power_on_cpu(m.cpu, 0, 0);
    }
    if (kind == PayloadMachine::super_arcade) {
        bus.enable_audio_output(AudioProfile::filtered, resampled_rate_hz, AudioTiming::legacy);
    } else {
        bus.enable_audio_output(kind == PayloadMachine::system_card ? AudioProfile::raw : AudioProfile::filtered,
                                cd_sample_rate_hz, AudioTiming::vesk);
    }
    for (std::uint64_t i = 0; i < run_steps; ++i) {
        if (step(bus, m.cpu, ~std::uint64_t{0}, ExecutionPolicy::interpreter) != Exit::executed) {
            finding("a payload machine's program stopped");
        }
    }
    if (cd) {
        // A selection under way and a fade, for the drive's clocks.
        bus.write(m.cpu, 0x1800, 0x81);
        bus.write(m.cpu, 0x180F, 0x0A);
    }
}

// The last byte of each big block in the machine and the block's length in
// the payload.
std::vector<std::pair<std::uint8_t*, std::size_t>> block_ends(Bus& bus) {
    std::vector<std::pair<std::uint8_t*, std::size_t>> ends;
    const auto add_bytes = [&](void* first, std::size_t bytes) {
        if (bytes != 0) ends.emplace_back(static_cast<std::uint8_t*>(first) + bytes - 1, bytes);
    };
    add_bytes(bus.bank_generation.data(), sizeof bus.bank_generation);
    add_bytes(bus.memory.get(), physical_bytes);
    add_bytes(bus.vdc.vram.data(), bus.vdc.vram.size() * sizeof bus.vdc.vram[0]);
    add_bytes(bus.vdc.video_output.front.rgb.data(), bus.vdc.video_output.front.rgb.size());
    add_bytes(bus.vdc.video_output.back.rgb.data(), bus.vdc.video_output.back.rgb.size());
    std::vector<std::uint8_t>& sf2_rom = test::LayoutEdit(bus).sf2_rom();
    add_bytes(sf2_rom.data(), sf2_rom.size());
    if (bus.arcade_card()) add_bytes(bus.arcade_card()->card_ram.get(), ArcadeCard::ram_bytes);
    add_bytes(bus.cd_control.attempts.data(), sizeof bus.cd_control.attempts);
    add_bytes(bus.cd_control.scsi.buffer.data(), sizeof bus.cd_control.scsi.buffer);
    add_bytes(bus.adpcm.ram.data(), sizeof bus.adpcm.ram);
    add_bytes(bus.audio_output.ring.data(), sizeof bus.audio_output.ring);
    return ends;
}

constexpr std::size_t kept_span = 0x80000;
constexpr std::size_t kept_bytes = 16;

// Each block's last byte is changed by a mark of its own; the one encoding
// that differs then names every block's place.
void find_blocks(BusyMachine& m) {
    const auto ends = block_ends(m.bus);
    require(ends.size() < 256, "more blocks than marks");
    for (std::size_t k = 0; k < ends.size(); ++k) *ends[k].first ^= static_cast<std::uint8_t>(k + 1);
    const std::vector<unsigned char> marked = encode_checkpoint(m.bus, m.cpu);
    for (std::size_t k = 0; k < ends.size(); ++k) *ends[k].first ^= static_cast<std::uint8_t>(k + 1);
    require(marked.size() == m.payload.size(), "a marked machine encodes to another length");
    std::size_t found = 0;
    for (std::size_t at = 0; at < marked.size(); ++at) {
        const std::size_t mark = marked[at] ^ m.payload[at];
        if (mark == 0) continue;
        require(mark <= ends.size(), "a mark that no block carries");
        const std::size_t bytes = ends[mark - 1].second;
        require(at + 1 >= bytes, "a block that starts before the payload");
        require(m.blocks.empty() || m.blocks.back().first + m.blocks.back().second <= at + 1 - bytes,
                "overlapping blocks");
        // Each 512 KiB of a block keeps its first bytes in the skeleton: the
        // rules that compare memory with ROM (the SF2 fixed ROM and window,
        // the immutable ROM) can then still be broken.
        for (std::size_t piece = 0; piece < bytes; piece += kept_span) {
            const std::size_t first = piece + std::min(kept_bytes, bytes - piece);
            const std::size_t last = std::min(bytes, piece + kept_span);
            if (first < last) m.blocks.emplace_back(at + 1 - bytes + first, last - first);
        }
        ++found;
    }
    require(found == ends.size(), "a block that the payload does not carry");
    std::size_t from = 0;
    for (const auto& [offset, bytes] : m.blocks) {
        m.skeleton.insert(m.skeleton.end(), m.payload.begin() + from, m.payload.begin() + offset);
        from = offset + bytes;
    }
    m.skeleton.insert(m.skeleton.end(), m.payload.begin() + from, m.payload.end());
}

}  // namespace

std::span<const unsigned char> BusyMachine::fill(std::span<const unsigned char> bones) {
    const bool in_place = bones.size() == skeleton.size();
    if (in_place && !filled_in_place_) filled_ = payload;
    if (!in_place) {
        filled_.clear();
        filled_.reserve(payload.size() + bones.size());
    }
    filled_in_place_ = in_place;
    std::size_t taken = 0;    // skeleton bytes used
    std::size_t skipped = 0;  // block bytes before the current place
    const auto fields = [&](std::size_t until) {
        if (in_place) {
            std::copy(bones.begin() + taken, bones.begin() + until, filled_.begin() + taken + skipped);
        } else {
            filled_.insert(filled_.end(), bones.begin() + taken, bones.begin() + until);
        }
        taken = until;
    };
    for (const auto& [offset, bytes] : blocks) {
        const std::size_t place = offset - skipped;
        if (place > bones.size()) break;
        fields(place);
        if (!in_place) filled_.insert(filled_.end(), payload.begin() + offset, payload.begin() + offset + bytes);
        skipped += bytes;
    }
    fields(bones.size());
    return filled_;
}

BusyMachine& busy_machine(PayloadMachine kind) {
    static std::array<std::unique_ptr<BusyMachine>, payload_machine_count> machines;
    std::unique_ptr<BusyMachine>& m = machines[static_cast<std::size_t>(kind)];
    if (!m) {
        m = std::make_unique<BusyMachine>();
        build(*m, kind);
        m->payload = encode_checkpoint(m->bus, m->cpu);
        find_blocks(*m);
        const std::span<const unsigned char> filled = m->fill(m->skeleton);
        if (!std::equal(filled.begin(), filled.end(), m->payload.begin(), m->payload.end())) {
            finding("a skeleton does not fill to its payload");
        }
    }
    return *m;
}

}  // namespace kov::fuzz
