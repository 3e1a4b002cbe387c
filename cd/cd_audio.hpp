// CD audio inside the drive: the play state driven by the audio commands, the
// sector clock, the fader at $180F, the sample latch at $1805/$1806, and the
// cursor and one-sector PCM cache through which the audio output turns the
// play position into samples. The drive's transport is in cd_control.hpp; the
// 44100 Hz CD-sample clock fields are advanced by the audio output.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/field_walk.hpp"
#include "cd/sector_provider.hpp"

namespace kov {

struct CdControl;

// One sector of CD audio as the reader returns it: 588 stereo frames, the
// left sample in the low half of each word.
struct CddaPcmCache {
    static constexpr std::uint32_t frames = raw_sector_bytes / 4;  // two 16-bit samples a frame

    std::weak_ptr<SectorProvider> provider;
    std::array<std::uint32_t, frames> pcm{};
    std::uint32_t lba = 0;
    bool valid = false;

    // The weak reference is walked as the reader it names: a cache filled from
    // another reader holds other samples.
    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("provider", r.provider...);
        f("pcm", r.pcm...);
        f("lba", r.lba...);
        f("valid", r.valid...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const CddaPcmCache& other) const { return same_state(*this, other); }

    // Reads the sector only when it is not the one cached from this reader.
    std::uint32_t sample(const std::shared_ptr<SectorProvider>& reader, std::uint32_t lba, std::uint32_t frame);
};

struct CdAudio {
    // `state` values.
    static constexpr std::uint32_t playing = 0;
    static constexpr std::uint32_t idle = 1;
    static constexpr std::uint32_t paused = 2;
    static constexpr std::uint32_t stopped = 3;
    // The last `stop_mode`: 0 stop, 1 repeat from start_lba, 2 stop and
    // answer the waiting play.
    static constexpr std::uint32_t stop_mode_max = 2;
    // The sector clock ticks once a frame of the disc's time axis;
    // `sector_fraction` spreads the remainder of the master clock over them.
    static constexpr std::uint32_t sectors_per_second = frames_per_second;
    // Fader bit 3: a fade is running.
    static constexpr std::uint8_t fader_fading = 0x08;

    // Follows the play position frame by frame for the audio output.
    struct Cursor {
        std::weak_ptr<SectorProvider> provider;
        std::uint32_t lba = 0;
        std::uint32_t frame = 0;  // 0..587 within the sector
        std::uint32_t seen_state = stopped;
        std::uint64_t seen_commands = 0;
        std::uint64_t seen_sectors_played = 0;
        std::uint64_t seen_seek_deadline = 0;
        bool positioned = false;
        bool ended = false;
        bool boundary = false;
        bool seen_enabled = false;

        // The weak reference is walked as the reader it names.
        template <typename F, typename... R>
        static constexpr void walk(F&& f, R&... r) {
            f("provider", r.provider...);
            f("lba", r.lba...);
            f("frame", r.frame...);
            f("seen_state", r.seen_state...);
            f("seen_commands", r.seen_commands...);
            f("seen_sectors_played", r.seen_sectors_played...);
            f("seen_seek_deadline", r.seen_seek_deadline...);
            f("positioned", r.positioned...);
            f("ended", r.ended...);
            f("boundary", r.boundary...);
            f("seen_enabled", r.seen_enabled...);
        }
        template <typename F> void visit(F&& f) { walk(f, *this); }
        template <typename F> void visit(F&& f) const { walk(f, *this); }
        bool operator==(const Cursor& other) const { return same_state(*this, other); }

        // Whether the frame lies in its sector, the observed state is one of
        // the four, and the cursor is not both started and finished.
        bool in_range() const {
            return frame < CddaPcmCache::frames && seen_state <= stopped && !(positioned && ended);
        }

        void observe(const CdControl& drive);
        // The next stereo frame, left in the low 16 bits; `reader_present`
        // turns false when a frame was due and no disc reader was attached.
        std::uint32_t sample(CdControl& drive, CddaPcmCache& cache, bool& reader_present);
    };

    std::uint32_t state = idle;
    std::uint32_t stop_mode = 0;
    std::uint32_t start_lba = 0;
    std::uint32_t current_lba = 0;
    std::uint32_t stop_lba = 0;
    std::uint32_t seek_start_lba = 0;
    std::uint64_t deadline = 0;  // earliest non-zero of the next three
    std::uint64_t seek_deadline = 0;
    std::uint64_t sector_deadline = 0;
    std::uint64_t playback_deadline = 0;
    std::uint64_t sectors_played = 0;
    std::uint64_t commands = 0;
    std::uint32_t sector_fraction = 0;  // below sectors_per_second
    std::uint8_t fader = 0;
    std::uint64_t fade_start = 0;     // drive ticks
    std::uint64_t fade_duration = 0;  // ticks
    Cursor cursor;
    std::array<std::int16_t, 2> cdda_sample{};
    std::array<std::int16_t, 2> cdda_faded{};
    bool cdda_ready = true;
    bool latch_channel = false;  // false left, true right
    std::uint16_t latched = 0;
    std::uint64_t latch_tick = 0;  // processor ticks
    std::uint64_t cdda_index = 0;
    std::uint64_t cdda_tick = 0;
    std::uint64_t cdda_clock = 0;
    std::uint64_t cdda_next_tick = 488;  // sample 1 falls on tick ceil(21477273 / 44100)
    std::uint32_t cdda_phase = 572;

    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("state", r.state...);
        f("stop_mode", r.stop_mode...);
        f("start_lba", r.start_lba...);
        f("current_lba", r.current_lba...);
        f("stop_lba", r.stop_lba...);
        f("seek_start_lba", r.seek_start_lba...);
        f("deadline", r.deadline...);
        f("seek_deadline", r.seek_deadline...);
        f("sector_deadline", r.sector_deadline...);
        f("playback_deadline", r.playback_deadline...);
        f("sectors_played", r.sectors_played...);
        f("commands", r.commands...);
        f("sector_fraction", r.sector_fraction...);
        f("fader", r.fader...);
        f("fade_start", r.fade_start...);
        f("fade_duration", r.fade_duration...);
        f("cursor", r.cursor...);
        f("cdda_sample", r.cdda_sample...);
        f("cdda_faded", r.cdda_faded...);
        f("cdda_ready", r.cdda_ready...);
        f("latch_channel", r.latch_channel...);
        f("latched", r.latched...);
        f("latch_tick", r.latch_tick...);
        f("cdda_index", r.cdda_index...);
        f("cdda_tick", r.cdda_tick...);
        f("cdda_clock", r.cdda_clock...);
        f("cdda_next_tick", r.cdda_next_tick...);
        f("cdda_phase", r.cdda_phase...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const CdAudio& other) const { return same_state(*this, other); }

    void stop(bool to_idle);
    // The earliest non-zero of the search, sector and playback deadlines
    // (0 when none is set): the one `deadline` names.
    std::uint64_t earliest_deadline() const;
    void reschedule() { deadline = earliest_deadline(); }
    void latch_sample(std::uint64_t ticks);

    // ---- Checks of a stored record; each holds for every state a run reaches ----
    // The play state, stop mode and sector fraction, and a running fade
    // that began at the drive's clock `drive_ticks` or before.
    bool play_state_in_range(std::uint64_t drive_ticks) const;
    // Whether every pending deadline lies after `drive_ticks`, where the
    // drive's event loop can still reach it.
    bool events_after(std::uint64_t drive_ticks) const;
};

// The CRC-16/XMODEM of bytes 0-9, complemented, against bytes 10-11 big-endian.
bool cd_subq_crc_valid(const std::array<std::uint8_t, 12>& q);

}  // namespace kov
