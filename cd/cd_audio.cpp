// CD audio state that is not a command: stopping, the deadline that the
// drive's event loop watches, the fader and the guest's sample latch.
#include "cd/cd_audio.hpp"

#include <algorithm>

#include "cd/cd_control.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// Fade lengths chosen by bit 2 of the fader register: 2.5 s and 6.5 s.
constexpr std::uint64_t short_fade_ticks = 53693182;
constexpr std::uint64_t long_fade_ticks = 139602274;
// The latch ignores writes closer together than this.
constexpr std::uint64_t latch_hold_ticks = 700;

}  // namespace

void CdAudio::stop(bool to_idle) {
    state = to_idle ? idle : stopped;
    sector_fraction = 0;
    deadline = 0;
    seek_deadline = 0;
    sector_deadline = 0;
    playback_deadline = 0;
}

void CdAudio::reschedule() {
    deadline = 0;
    for (std::uint64_t t : {seek_deadline, sector_deadline, playback_deadline}) {
        if (t != 0 && (deadline == 0 || t < deadline)) deadline = t;
    }
}

void CdAudio::latch_sample(std::uint64_t ticks) {
    if (ticks < latch_tick) throw Fault("CD sample latch clock regression");
    if (ticks - latch_tick < latch_hold_ticks) return;
    if (!cdda_ready) throw Fault("CD sample latch requires a sector provider for the held sample");
    latch_tick = ticks;
    latch_channel = !latch_channel;
    latched = static_cast<std::uint16_t>(cdda_faded[latch_channel ? 1 : 0]);
}

void CdControl::write_fader(std::uint8_t value) {
    audio.fader = value;
    audio.fade_start = scsi.master_ticks;
    audio.fade_duration = (value & 0x04) != 0 ? short_fade_ticks : long_fade_ticks;
}

double CdControl::fader_gain(bool adpcm) const {
    if ((audio.fader & 0x08) == 0) return 1.0;
    const bool adpcm_fades = (audio.fader & 0x02) != 0;
    if (adpcm_fades != adpcm) return 1.0;
    if (scsi.master_ticks < audio.fade_start) throw Fault("CD fader clock regression");
    const std::uint64_t elapsed = scsi.master_ticks - audio.fade_start;
    if (elapsed >= audio.fade_duration) return 0.0;
    return 1.0 - static_cast<double>(elapsed) / static_cast<double>(audio.fade_duration);
}

}  // namespace kov
