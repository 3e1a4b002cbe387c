// CD audio state that is not a command: stopping, the deadline that the
// drive's event loop watches, the fader, the guest's sample latch, and the
// playback cursor that turns the drive's sector-by-sector play position into
// 588 stereo frames per sector for the audio output, with the one-sector PCM
// cache it reads through so that each sector comes from the disc once.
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

constexpr std::uint32_t last_frame = CddaPcmCache::frames - 1;

// Whether `seen` still refers to `reader`, by ownership alone: locking the
// weak reference on the per-sample path would touch the reference count.
bool same_reader(const std::weak_ptr<SectorProvider>& seen, const std::shared_ptr<SectorProvider>& reader) {
    if (seen.owner_before(reader) || reader.owner_before(seen)) return false;
    return !reader || !seen.expired();
}

}  // namespace

void CdAudio::stop(bool to_idle) {
    state = to_idle ? idle : stopped;
    sector_fraction = 0;
    deadline = 0;
    seek_deadline = 0;
    sector_deadline = 0;
    playback_deadline = 0;
}

std::uint64_t CdAudio::earliest_deadline() const {
    std::uint64_t earliest = 0;
    for (const std::uint64_t t : {seek_deadline, sector_deadline, playback_deadline}) {
        if (t != 0 && (earliest == 0 || t < earliest)) earliest = t;
    }
    return earliest;
}

bool CdAudio::play_state_in_range(std::uint64_t drive_ticks) const {
    return state <= stopped && stop_mode <= stop_mode_max && sector_fraction < sectors_per_second &&
           ((fader & fader_fading) == 0 || fade_start <= drive_ticks);
}

bool CdAudio::events_after(std::uint64_t drive_ticks) const {
    for (const std::uint64_t t : {seek_deadline, sector_deadline, playback_deadline}) {
        if (t != 0 && t <= drive_ticks) return false;
    }
    return true;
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
    if ((audio.fader & CdAudio::fader_fading) == 0) return 1.0;
    const bool adpcm_fades = (audio.fader & 0x02) != 0;
    if (adpcm_fades != adpcm) return 1.0;
    if (scsi.master_ticks < audio.fade_start) throw Fault("CD fader clock regression");
    const std::uint64_t elapsed = scsi.master_ticks - audio.fade_start;
    if (elapsed >= audio.fade_duration) return 0.0;
    return 1.0 - static_cast<double>(elapsed) / static_cast<double>(audio.fade_duration);
}

std::uint32_t CddaPcmCache::sample(const std::shared_ptr<SectorProvider>& reader, std::uint32_t at_lba,
                                   std::uint32_t frame) {
    if (!reader) throw Fault("CD audio PCM requires an attached sector provider");
    if (frame >= frames) throw Fault("CD audio PCM frame is outside its sector");
    if (!valid || lba != at_lba || !same_reader(provider, reader)) {
        // Data sectors and gaps inside a play range play as silence.
        if (reader->audio_playable(at_lba)) {
            const AudioSector bytes = reader->read_audio(at_lba);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::uint8_t* f = bytes.data() + 4 * i;
                pcm[i] = static_cast<std::uint32_t>(f[0]) | (static_cast<std::uint32_t>(f[1]) << 8) |
                         (static_cast<std::uint32_t>(f[2]) << 16) | (static_cast<std::uint32_t>(f[3]) << 24);
            }
        } else {
            pcm.fill(0);
        }
        provider = reader;
        lba = at_lba;
        valid = true;
    }
    return pcm[frame];
}

void CdAudio::Cursor::observe(const CdControl& drive) {
    const CdAudio& audio = drive.audio;
    auto clear = [this] {
        boundary = false;
        positioned = false;
        ended = false;
        frame = 0;
    };
    if ((drive.reset & 0x02) != 0) clear();

    const bool commands_changed = seen_commands != audio.commands;
    if (!same_reader(provider, drive.provider)) {
        clear();
    } else {
        if (seen_enabled == drive.audio_enabled && seen_state == audio.state && !commands_changed &&
            seen_sectors_played == audio.sectors_played && seen_seek_deadline == audio.seek_deadline) {
            return;
        }
        if (!drive.audio_enabled) clear();
    }

    // The cursor reads the command bytes the transport holds now, which
    // after a complete command are still that command's.
    const std::uint8_t last_opcode = drive.scsi.command[0];
    if (audio.seek_deadline != 0) {
        clear();
    } else {
        switch (audio.state) {
            case playing:
                // A new play after the cursor ran off the end starts afresh.
                if (ended && commands_changed && last_opcode == 0xD9 && drive.scsi.command[1] != 0) clear();
                break;
            case idle:
                clear();
                break;
            case paused:
                boundary = false;
                break;
            case stopped:
                if (seen_state == stopped) {
                    if (commands_changed && last_opcode != 0xDD) clear();
                } else if (seen_state == playing) {
                    // Playback stopped at the end position while the final
                    // frame of the last sector is still to be delivered.
                    const bool at_end = audio.sectors_played > seen_sectors_played &&
                                        (!commands_changed || last_opcode == 0xDD) && positioned &&
                                        lba >= audio.stop_lba && frame == last_frame;
                    if (at_end) {
                        boundary = true;
                    } else {
                        clear();
                    }
                } else {
                    clear();
                }
                break;
            default:
                break;
        }
    }

    provider = drive.provider;
    seen_enabled = drive.audio_enabled;
    seen_state = audio.state;
    seen_commands = audio.commands;
    seen_sectors_played = audio.sectors_played;
    seen_seek_deadline = audio.seek_deadline;
}

std::uint32_t CdAudio::Cursor::sample(CdControl& drive, CddaPcmCache& cache, bool& reader_present) {
    observe(drive);
    reader_present = true;
    const CdAudio& audio = drive.audio;
    const bool silent = !drive.audio_enabled || (drive.reset & 0x02) != 0 || audio.seek_deadline != 0 ||
                        audio.playback_deadline != 0 || (audio.state != playing && !boundary) ||
                        (audio.state == playing && audio.sector_deadline == 0) || ended;
    if (silent) return 0;
    if (!positioned) {
        lba = audio.current_lba;
        frame = 0;
        positioned = true;
    }
    std::uint32_t value = 0;
    if (drive.provider) {
        value = cache.sample(drive.provider, lba, frame);
    } else {
        reader_present = false;
    }
    if (++frame == CddaPcmCache::frames) {
        frame = 0;
        if (lba < audio.stop_lba) {
            ++lba;
        } else if (audio.stop_mode == 1) {
            lba = audio.start_lba;
        } else {
            positioned = false;
            ended = true;
        }
    }
    boundary = false;
    return value;
}

}  // namespace kov
