// CD control unit: the CD page ($1800-$18FF), the drive transport, CD audio
// and the backup-RAM lock.
// (Placeholder record; the full unit replaces it.)
#pragma once

#include <array>
#include <cstdint>

namespace kov {

// Where the guest was when it wrote the first byte of a drive command.
struct CdCommandOrigin {
    bool valid = false;
    std::uint16_t pc = 0;
    std::uint64_t ticks = 0;
    std::array<std::uint8_t, 8> mpr{};
    std::array<std::uint8_t, 7> fetch{};
    std::uint8_t fetch_mask = 0;

    bool operator==(const CdCommandOrigin&) const = default;
};

struct CdAudio {
    std::uint8_t fader = 0;
    bool latch_channel = false;
    std::uint16_t latched_sample = 0;
    std::uint64_t master_ticks = 0;
    std::uint64_t cdda_sample = 0;

    void latch_sample(std::uint64_t ticks) { (void)ticks; latch_channel = !latch_channel; }
};

struct Scsi {
    bool enabled = false;
    std::uint32_t phase = 0;
    std::uint16_t signals = 0;
    std::uint64_t master_ticks = 0;
    bool read_active = false;
    std::uint32_t load_lba = 0;
    std::uint32_t response_length = 0;
    std::uint32_t response_index = 0;
    std::uint32_t command_size = 0;
};

struct CdControl {
    bool enabled = false;
    bool bram_unlocked = true;
    bool ack = false;
    std::uint8_t irq_enable = 0;
    std::uint8_t irq_active = 0;
    std::uint8_t reset = 0;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    bool audio_enabled = false;
    CdCommandOrigin origin_capture{};
    CdAudio audio{};
    Scsi scsi{};

    std::uint8_t transport_read(std::uint32_t port) { (void)port; return 0xFF; }
    void transport_write(std::uint32_t port, std::uint8_t value) { (void)port; (void)value; }
    void write_fader(std::uint8_t value) { audio.fader = value; }
};

}  // namespace kov
