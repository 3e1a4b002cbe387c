// CD-ROM unit as the guest sees it behind $1800-$180F: the control registers
// (interrupt mask and status, reset, backup-RAM lock) and, once the transport
// is enabled, a drive on a SCSI-like bus driven byte by byte through a REQ/ACK
// handshake. Everything the drive does later than the access that caused it
// is a time point in master-clock ticks. The bus decodes the page; the ADPCM
// unit and the audio output advance the drive's clock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "cd/cd_audio.hpp"
#include "platform/field_walk.hpp"
#include "cd/sector_provider.hpp"
#include "cd/seek_timing.hpp"
#include "cd/toc.hpp"

namespace kov {

// The `--cd-unknown-status` words.
enum class CdUnknownCommandPolicy : std::uint8_t { fault = 0, vesk_good = 1, nec_invalid = 2 };

// Where subchannel Q comes from: the TOC and the position, or the image's P-W data.
enum class CdSubchannelProfile : std::uint8_t { synthesized = 0, captured_q = 1 };

// Whether a stored value is one of the enumeration's values.
constexpr bool known(CdUnknownCommandPolicy policy) {
    return static_cast<std::uint8_t>(policy) <= static_cast<std::uint8_t>(CdUnknownCommandPolicy::nec_invalid);
}
constexpr bool known(CdSubchannelProfile profile) {
    return static_cast<std::uint8_t>(profile) <= static_cast<std::uint8_t>(CdSubchannelProfile::captured_q);
}

// Sense data of the last CHECK CONDITION; all zero when nothing is pending.
struct CdSense {
    static constexpr std::uint8_t key_mask = 0x0F;  // a 4-bit sense key

    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    std::uint8_t fru = 0;
    std::optional<std::uint32_t> failed_lba;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("key", r.key...);
        f("asc", r.asc...);
        f("ascq", r.ascq...);
        f("fru", r.fru...);
        f("failed_lba", r.failed_lba...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const CdSense& other) const { return same_state(*this, other); }
};

// Where the guest was when it wrote the first byte of a drive command.
struct CdCommandOrigin {
    bool valid = false;
    std::uint16_t pc = 0;
    std::uint64_t ticks = 0;  // processor ticks
    std::array<std::uint8_t, 8> mpr{};
    std::array<std::uint8_t, 7> fetch{};  // guest bytes from pc on, the longest instruction
    std::uint8_t fetch_mask = 0;          // bit i: byte i of fetch exists

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("valid", r.valid...);
        f("pc", r.pc...);
        f("ticks", r.ticks...);
        f("mpr", r.mpr...);
        f("fetch", r.fetch...);
        f("fetch_mask", r.fetch_mask...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const CdCommandOrigin& other) const { return same_state(*this, other); }

    // Whether the mask names only bytes of `fetch`.
    bool fetch_mask_in_range() const { return fetch_mask < (1u << fetch.size()); }
};

// Q blocks taken from the disc image's raw subchannel.
struct CdSubchannelState {
    std::array<std::uint8_t, 12> last{};      // last block with a good CRC
    std::array<std::uint8_t, 12> position{};  // last good block with ADR 1
    bool last_valid = false;
    bool position_valid = false;
    std::optional<std::uint32_t> sampled_lba;
    std::uint64_t samples = 0;
    std::uint64_t missing = 0;
    std::uint64_t crc_errors = 0;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("last", r.last...);
        f("position", r.position...);
        f("last_valid", r.last_valid...);
        f("position_valid", r.position_valid...);
        f("sampled_lba", r.sampled_lba...);
        f("samples", r.samples...);
        f("missing", r.missing...);
        f("crc_errors", r.crc_errors...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const CdSubchannelState& other) const { return same_state(*this, other); }
};

// The drive's bus: phases, signal lines and the one pending event.
struct Scsi {
    // `phase` values.
    static constexpr std::uint32_t bus_free = 0;
    static constexpr std::uint32_t command_phase = 3;
    static constexpr std::uint32_t data_in = 4;
    static constexpr std::uint32_t message_in = 6;
    static constexpr std::uint32_t status_phase = 7;
    static constexpr std::uint32_t busy = 8;  // an audio command holds the drive

    // `signals` bits.
    static constexpr std::uint16_t bsy = 0x80;
    static constexpr std::uint16_t req = 0x40;
    static constexpr std::uint16_t msg = 0x20;
    static constexpr std::uint16_t cd = 0x10;
    static constexpr std::uint16_t io = 0x08;
    static constexpr std::uint16_t ack = 0x02;
    static constexpr std::uint16_t rst = 0x100;
    static constexpr std::uint16_t phase_lines = 0xF8;

    // `event` values.
    static constexpr std::uint32_t no_event = 0;
    static constexpr std::uint32_t selection_complete = 1;
    static constexpr std::uint32_t command_req = 2;
    static constexpr std::uint32_t good_status = 3;
    static constexpr std::uint32_t enter_message_in = 4;
    static constexpr std::uint32_t enter_bus_free = 5;
    static constexpr std::uint32_t enter_data_in = 6;
    static constexpr std::uint32_t data_req = 7;

    static constexpr std::uint32_t command_bytes = 16;
    // One data sector, the longest reply.
    static constexpr std::uint32_t buffer_bytes = data_sector_bytes;
    // A READ names a 21-bit LBA and up to 256 sectors (a count of 0).
    static constexpr std::uint32_t lba_mask = 0x1FFFFF;
    static constexpr std::uint32_t longest_read_sectors = 256;

    static constexpr bool known_phase(std::uint32_t p) {
        return p == bus_free || p == command_phase || p == data_in || p == message_in || p == status_phase ||
               p == busy;
    }

    bool enabled = false;
    bool status_pending = false;
    std::uint32_t phase = bus_free;
    std::uint16_t signals = 0;
    std::uint8_t host_latch = 0;
    std::uint8_t drive_data = 0;
    std::uint64_t master_ticks = 0;
    std::uint64_t deadline = 0;           // of `event`; 0: none
    std::uint64_t auto_ack_deadline = 0;  // 0: none
    std::uint32_t event = no_event;
    std::array<std::uint8_t, command_bytes> command{};
    std::array<std::uint8_t, command_bytes> last_command{};
    std::array<std::uint8_t, buffer_bytes> buffer{};
    bool read_active = false;
    std::uint32_t load_lba = 0;
    std::uint32_t current_lba = 0;  // head position for seek timing
    std::uint32_t load_remaining = 0;
    std::uint64_t load_deadline = 0;  // 0: none
    std::uint32_t response_length = 0;
    std::uint32_t response_index = 0;
    std::uint32_t command_size = 0;
    std::uint32_t last_command_size = 0;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("enabled", r.enabled...);
        f("status_pending", r.status_pending...);
        f("phase", r.phase...);
        f("signals", r.signals...);
        f("host_latch", r.host_latch...);
        f("drive_data", r.drive_data...);
        f("master_ticks", r.master_ticks...);
        f("deadline", r.deadline...);
        f("auto_ack_deadline", r.auto_ack_deadline...);
        f("event", r.event...);
        f("command", r.command...);
        f("last_command", r.last_command...);
        f("buffer", r.buffer...);
        f("read_active", r.read_active...);
        f("load_lba", r.load_lba...);
        f("current_lba", r.current_lba...);
        f("load_remaining", r.load_remaining...);
        f("load_deadline", r.load_deadline...);
        f("response_length", r.response_length...);
        f("response_index", r.response_index...);
        f("command_size", r.command_size...);
        f("last_command_size", r.last_command_size...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const Scsi& other) const { return same_state(*this, other); }

    // A pending event always has its deadline, and a READ with sectors
    // still to load its next load; neither comes without the other. A load
    // due with nothing left to load would count the sectors down past 0.
    bool event_has_deadline() const { return (event == no_event) == (deadline == 0); }
    bool load_has_deadline() const { return (load_remaining == 0) == (load_deadline == 0); }
    // Whether every pending time point lies after the drive's clock: an
    // advance handles only points ahead of it in order, and one due earlier
    // would move the clock backwards.
    bool events_after_clock() const {
        for (const std::uint64_t at : {deadline, auto_ack_deadline, load_deadline}) {
            if (at != 0 && at <= master_ticks) return false;
        }
        return true;
    }
};

struct CdControl {
    static constexpr std::uint8_t irq_enable_mask = 0x7F;
    static constexpr std::uint8_t reset_mask = 0x0F;

    bool enabled = false;
    bool bram_unlocked = true;
    bool ack = false;
    std::uint8_t irq_enable = 0;
    std::uint8_t irq_active = 0;  // 2 ADPCM half, 3 ADPCM end, 5 status/message offered, 6 data offered
    std::uint8_t reset = 0;       // bit 1 holds the drive in reset
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t bram_changes = 0;  // backup-RAM bytes changed by guest writes
    std::uint64_t toc_replies = 0;
    std::uint64_t data_bytes_acked = 0;
    std::uint64_t read_commands = 0;
    std::uint64_t sectors_read = 0;
    std::uint64_t read_retries = 0;
    std::uint64_t read_errors = 0;
    CdSense pending_sense;
    std::uint64_t sense_commands = 0;
    std::uint64_t sense_errors = 0;
    bool audio_enabled = false;
    CdUnknownCommandPolicy unknown_policy = CdUnknownCommandPolicy::fault;
    CdTimingProfile timing = CdTimingProfile::fixed;
    CdSubchannelProfile subchannel_profile = CdSubchannelProfile::synthesized;
    CdSubchannelState subchannel;
    std::uint64_t accepted_responses = 0;
    std::uint64_t invalid_responses = 0;
    std::array<std::uint64_t, 256> attempts{};
    std::array<std::uint8_t, 16> unknown_command{};
    std::uint32_t unknown_command_size = 0;
    CdCommandOrigin origin_capture;
    CdCommandOrigin unknown_origin;
    CdAudio audio;
    Scsi scsi;
    std::shared_ptr<SectorProvider> provider;
    std::optional<CdToc> toc;

    // In the order a checkpoint carries the unit: first the disc reader, which
    // is not state but is walked as the reader it is (compared by identity; a
    // checkpoint records whether one is attached and binds the live one), and
    // the transport before CD audio.
    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("provider", r.provider...);
        f("enabled", r.enabled...);
        f("bram_unlocked", r.bram_unlocked...);
        f("ack", r.ack...);
        f("irq_enable", r.irq_enable...);
        f("irq_active", r.irq_active...);
        f("reset", r.reset...);
        f("reads", r.reads...);
        f("writes", r.writes...);
        f("bram_changes", r.bram_changes...);
        f("toc_replies", r.toc_replies...);
        f("data_bytes_acked", r.data_bytes_acked...);
        f("read_commands", r.read_commands...);
        f("sectors_read", r.sectors_read...);
        f("read_retries", r.read_retries...);
        f("read_errors", r.read_errors...);
        f("pending_sense", r.pending_sense...);
        f("sense_commands", r.sense_commands...);
        f("sense_errors", r.sense_errors...);
        f("audio_enabled", r.audio_enabled...);
        f("unknown_policy", r.unknown_policy...);
        f("timing", r.timing...);
        f("subchannel_profile", r.subchannel_profile...);
        f("subchannel", r.subchannel...);
        f("accepted_responses", r.accepted_responses...);
        f("invalid_responses", r.invalid_responses...);
        f("attempts", r.attempts...);
        f("unknown_command", r.unknown_command...);
        f("unknown_command_size", r.unknown_command_size...);
        f("origin_capture", r.origin_capture...);
        f("unknown_origin", r.unknown_origin...);
        f("scsi", r.scsi...);
        f("audio", r.audio...);
        f("toc", r.toc...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const CdControl& other) const { return same_state(*this, other); }

    // ---- Checks of a stored record; each holds for every state a run reaches ----
    // The transport's phase, event, command and response sizes, the READ
    // in progress, the sense key, the control registers, the settings and
    // the command origins' fetch masks (cd_control.cpp).
    bool transport_state_in_range() const;
    // The subchannel counters and Q blocks agree with each other and with
    // the profile and media that took them (cd_subchannel.cpp).
    bool subchannel_state_consistent() const;

    // ---- Attachment (before the first instruction) ----
    void set_toc(const CdToc& table);
    void set_sector_provider(std::shared_ptr<SectorProvider> reader);
    void set_subchannel_profile(CdSubchannelProfile profile);

    // ---- Guest side ----
    void advance_to(std::uint64_t ticks);
    // The earliest time point of the drive (transport event, sector load,
    // automatic ACK, CD audio): nothing the drive offers changes before it.
    // Never while the transport is detached.
    std::uint64_t next_event_tick() const;
    std::uint8_t transport_read(std::uint32_t port);
    void transport_write(std::uint32_t port, std::uint8_t value);
    void write_fader(std::uint8_t value);
    double fader_gain(bool adpcm) const;

    // ---- The drive's own machinery ----
    void handshake();
    void phase(std::uint32_t next);
    void schedule(std::uint32_t event, std::uint64_t delay);
    void schedule_load(std::uint64_t delay);
    void update_irq();
    void start_status(std::uint8_t status, std::uint32_t length);
    void check_condition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::optional<std::uint32_t> lba);

    // Commands.
    void request_sense();
    void read_sectors();
    void load_sector();
    void read_directory();
    // An opcode the drive cannot carry out; `audio_without_hardware` for a CD
    // audio opcode on a unit without CD audio, which always ends the run.
    void unknown_opcode(bool audio_without_hardware);
    void audio_command();
    void audio_event();
    void sample_subchannel(std::uint32_t lba);
};

}  // namespace kov
