// CD audio time points handled by the drive's event loop: a search ending,
// playback starting after a search or a pause, and each played sector ending.
// The sector clock moves the play position 75 times a second.
#include <algorithm>
#include <limits>

#include "cd/cd_audio_internal.hpp"
#include "cd/cd_control.hpp"
#include "cd/master_clock.hpp"
#include "cd/scsi_timing.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace detail {

namespace {

// 21477273 ticks a second do not divide by 75 sectors: 48 of every 75
// periods are one tick longer than 286363, spread by a fractional counter.
constexpr std::uint32_t sector_fraction_step = master_clock_hz % CdAudio::sectors_per_second;
static_assert(cd_sector_ticks * CdAudio::sectors_per_second + sector_fraction_step == master_clock_hz);

}  // namespace

void next_sector(CdAudio& audio, std::uint64_t t) {
    std::uint32_t fraction = audio.sector_fraction + sector_fraction_step;
    std::uint64_t period = cd_sector_ticks;
    if (fraction >= CdAudio::sectors_per_second) {
        fraction -= CdAudio::sectors_per_second;
        ++period;
    }
    if (period > std::numeric_limits<std::uint64_t>::max() - t) throw Fault("CD audio clock overflow");
    audio.sector_fraction = fraction;
    audio.sector_deadline = t + period;
}

}  // namespace detail

void CdControl::audio_event() {
    const std::uint64_t t = scsi.master_ticks;
    auto due = [t](std::uint64_t at) { return at != 0 && at <= t; };

    if (due(audio.seek_deadline)) {
        const bool starts = audio.state == CdAudio::playing && audio.playback_deadline == 0;
        if (starts) sample_subchannel(audio.current_lba);
        audio.seek_deadline = 0;
        if (scsi.phase == Scsi::busy) start_status(0x00, 1);
        if (starts) detail::next_sector(audio, t);
    }

    if (due(audio.playback_deadline)) {
        const bool starts = audio.state == CdAudio::playing && audio.seek_deadline == 0;
        if (starts) sample_subchannel(audio.current_lba);
        audio.playback_deadline = 0;
        if (starts) detail::next_sector(audio, t);
    }

    if (due(audio.sector_deadline)) {
        if (audio.state != CdAudio::playing) {
            audio.sector_deadline = 0;
        } else {
            // The Q block read at a sector end is the one of the sector
            // about to play: the next one, or the loop's start in repeat mode.
            const std::uint32_t next = audio.current_lba + 1;
            const std::uint32_t sampled = next <= audio.stop_lba || audio.stop_mode != 1 ? next : audio.start_lba;
            if (sampled <= audio.stop_lba) sample_subchannel(sampled);
            audio.sector_deadline = 0;
            ++audio.sectors_played;
            ++audio.current_lba;
            if (audio.current_lba <= audio.stop_lba) {
                scsi.current_lba = audio.current_lba;
                detail::next_sector(audio, t);
            } else {
                if (toc) audio.current_lba = std::min(audio.current_lba, toc->leadout_lba - 1);
                if (audio.stop_mode == 1) {
                    audio.current_lba = audio.start_lba;
                    scsi.current_lba = audio.current_lba;
                    detail::next_sector(audio, t);
                } else {
                    audio.state = CdAudio::stopped;
                    scsi.current_lba = audio.current_lba;
                    // Only a play that still holds the drive in BUSY is
                    // waiting for this; at any other moment a status phase
                    // would cut into another command's reply.
                    if (audio.stop_mode == 2 && scsi.phase == Scsi::busy) start_status(0x00, 1);
                }
            }
        }
    }

    audio.reschedule();
}

}  // namespace kov
