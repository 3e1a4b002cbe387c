// The CD audio opcodes the drive hands over once a command is complete: $D8
// search, $D9 play, $DA pause and $DD subchannel Q. They answer through the
// drive's status machinery: GOOD at once, a reply in DATA IN, or BUSY until
// the play state reaches the point the command waits for (cd_audio_events).
#include <algorithm>
#include <limits>

#include "cd/cd_audio_internal.hpp"
#include "cd/cd_control.hpp"
#include "cd/scsi_timing.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

constexpr std::uint8_t search_opcode = 0xD8;
constexpr std::uint8_t play_opcode = 0xD9;
constexpr std::uint8_t pause_opcode = 0xDA;
constexpr std::uint8_t subchannel_opcode = 0xDD;

// Under vesk-distance a long search reports done this much before the head
// has settled, and a paused play resumes this long after the search end.
constexpr std::uint64_t settle_ticks = 4810909;
constexpr std::uint32_t subq_reply_bytes = 10;
constexpr std::uint64_t subq_reply_ticks = 3000;

// Compares the delay with the room left before adding, so the sum cannot wrap into a small
// deadline that would fall due at once.
std::uint64_t audio_time(std::uint64_t now, std::uint64_t delay) {
    if (delay > std::numeric_limits<std::uint64_t>::max() - now) throw Fault("CD audio clock overflow");
    return now + delay;
}

}  // namespace

namespace detail {

// Decodes without checking LBA and MSF addresses against the lead-out. The callers do that: search
// answers with a check condition, play clamps to the last sector.
std::uint32_t audio_lba(const CdToc& toc, const std::array<std::uint8_t, Scsi::command_bytes>& command) {
    auto bcd_value = [](std::uint8_t byte) {
        // Either digit above 9 is refused: 0x47 gives 4 * 10 + 7 = 47, while 0x4A throws.
        if ((byte >> 4) > 9 || (byte & 0x0F) > 9) throw Fault("invalid BCD CD audio address");
        return static_cast<std::uint32_t>((byte >> 4) * 10 + (byte & 0x0F));
    };
    // Only the top two bits choose the form: 0x40 selects MSF, 0x80 a track, and 0xC0 throws.
    switch (command[9] >> 6) {
        case 0:
            return (static_cast<std::uint32_t>(command[3]) << 16) | (static_cast<std::uint32_t>(command[4]) << 8) |
                   command[5];
        case 1: {
            const std::uint32_t minute = bcd_value(command[2]);
            const std::uint32_t second = bcd_value(command[3]);
            const std::uint32_t frame = bcd_value(command[4]);
            if (second >= seconds_per_minute || frame >= frames_per_second) {
                throw Fault("invalid CD audio MSF range");
            }
            const std::uint32_t time = msf_frames(minute, second, frame);
            // Must come before the subtraction, which is unsigned and would wrap to a huge LBA.
            if (time < lead_in_frames) throw Fault("CD audio lead-in addressing is not implemented");
            return time - lead_in_frames;
        }
        case 2: {
            const std::uint32_t track = bcd_value(command[2]);
            // Returning here also keeps track - 1 from wrapping below the table.
            if (track == 0) return 0;
            if (track > toc.track_count) throw Fault("CD audio track is outside attached TOC");
            return toc.tracks[track - 1].lba;
        }
        default:
            throw Fault("unsupported CD audio address mode");
    }
}

ProgramPosition program_location(const CdToc& toc, SectorProvider* reader, std::uint32_t lba) {
    if (reader == nullptr) return {};
    const ProgramPosition position = reader->program_track(lba);
    if (position.known && position.track) {
        const std::uint32_t i = *position.track;
        // The track index counts from 0. With three tracks, index 1 must satisfy tracks[1].lba <=
        // lba < tracks[2].lba, and index 2 is bounded above by the lead-out alone. The index test
        // comes first so that the table is not read out of bounds.
        const bool agrees = i < toc.track_count && lba < toc.leadout_lba && toc.tracks[i].lba <= lba &&
                            (i + 1 >= toc.track_count || lba < toc.tracks[i + 1].lba);
        if (!agrees) throw Fault("CD provider program track disagrees with attached TOC");
    } else if (!position.known && position.track) {
        throw Fault("CD provider returned an unknown program position with a track");
    }
    return position;
}

}  // namespace detail

void CdControl::audio_command() {
    const std::uint8_t opcode = scsi.command[0];
    if (opcode != search_opcode && opcode != play_opcode && opcode != pause_opcode && opcode != subchannel_opcode) {
        throw Fault("unsupported CD audio command");
    }
    // Past this point the TOC is dereferenced freely.
    if (!toc) {
        ++audio.commands;
        check_condition(0x02, 0x0B, 0x00, std::nullopt);  // not ready: medium not present
        return;
    }
    const std::uint64_t now = scsi.master_ticks;
    const std::uint32_t last_lba = toc->leadout_lba - 1;

    if (opcode == search_opcode) {
        const std::uint32_t lba = detail::audio_lba(*toc, scsi.command);
        if (lba >= toc->leadout_lba) {
            ++audio.commands;
            check_condition(0x05, 0x25, 0x00, lba);  // logical block address out of range
            return;
        }
        const bool play_after = scsi.command[1] != 0;
        const ProgramPosition where = detail::program_location(*toc, provider.get(), lba);
        // A position that is merely unknown, as without a reader, does not count as a gap and the
        // search goes ahead. In a gap the play state, the deadlines and the command count stay as
        // they were.
        if (where.known && !where.track) {
            // A search into a gap between tracks is not carried out.
            if (!play_after && audio.seek_deadline == 0) {
                start_status(0x00, 1);
            } else {
                phase(Scsi::busy);
            }
            return;
        }
        // Measured from the drive's present position, so it has to be computed before
        // scsi.current_lba is overwritten below.
        const std::uint64_t seek = cd_seek_ticks(timing, scsi.current_lba, lba);
        std::uint64_t search = seek;
        std::uint64_t playback = 0;
        if (timing == CdTimingProfile::vesk_distance && seek > settle_ticks) {
            // A seek of 6000000 ticks reports done after 1189091, and playback starts at the full
            // 6000000. When playback stays 0, audio_event starts the sector clock at the search
            // end instead.
            search = seek - settle_ticks;
            if (play_after) playback = audio_time(now, seek);
        }
        const std::uint64_t search_end = audio_time(now, search);
        ++audio.commands;

        // Restarts the spread of the long periods, so the first sector after a search always lasts
        // 286363 ticks and the second 286364.
        audio.sector_fraction = 0;
        audio.current_lba = lba;
        audio.start_lba = lba;
        audio.seek_start_lba = scsi.current_lba;
        scsi.current_lba = lba;
        audio.stop_lba = last_lba;
        audio.stop_mode = 0;
        audio.state = play_after ? CdAudio::playing : CdAudio::paused;
        audio.seek_deadline = search_end;
        // Drops the earlier play's sector tick, which would otherwise advance the new position.
        audio.sector_deadline = 0;
        audio.playback_deadline = playback;
        audio.reschedule();
        phase(Scsi::busy);  // GOOD comes when the search ends
        return;
    }

    if (opcode == play_opcode) {
        const std::uint8_t mode = scsi.command[1];
        const bool was_paused = audio.state == CdAudio::paused;
        std::uint64_t resume = 0;
        // Counts from the later of the search end and now: at tick 1000000 with a search ending at
        // 3000000, playback resumes at 7810909. With no search pending the deadline is 0 and now
        // wins.
        if (mode >= 1 && mode <= 3 && was_paused) resume = audio_time(std::max(audio.seek_deadline, now), settle_ticks);
        ++audio.commands;
        // Decoded before the mode is looked at, so a malformed address faults even for mode 0,
        // which does not use it.
        const std::uint32_t lba = detail::audio_lba(*toc, scsi.command);
        if (mode > 3) throw Fault("unsupported CD audio stop mode");
        if (mode == 0) {
            audio.state = CdAudio::stopped;
            audio.sector_deadline = 0;
            audio.playback_deadline = 0;
            // The other two deadlines are 0, so this is already the earliest. When that search
            // ends, the stopped state keeps the sector clock from starting.
            audio.deadline = audio.seek_deadline;
            start_status(0x00, 1);
            return;
        }
        const bool pending = audio.seek_deadline != 0 || audio.sector_deadline != 0 || audio.playback_deadline != 0;
        // Sector ends sample Q for the sector that follows, so the first sector of a fresh start
        // has to be sampled here. After a pause or with an event pending, audio_event takes care
        // of it.
        if (!was_paused && !pending) sample_subchannel(audio.current_lba);
        audio.stop_lba = std::min(lba, last_lba);
        // Mode 3 is stored as 0, a plain stop at the end. The play does not set start_lba, so
        // repeat mode returns to the target of the last search.
        audio.stop_mode = mode == 1 ? 1 : mode == 2 ? 2 : 0;
        audio.state = CdAudio::playing;
        if (was_paused) {
            audio.sector_deadline = 0;
            // A pending search keeps its own deadline. It falls before this one, and audio_event,
            // seeing playback still pending, leaves the start to it.
            audio.playback_deadline = resume;
        } else if (!pending) {
            detail::next_sector(audio, now);
        }
        audio.reschedule();
        if (mode == 3) {
            start_status(0x00, 1);
        } else {
            // Mode 2 is answered at the end position, mode 1 only by a
            // pending search's end.
            phase(Scsi::busy);
        }
        return;
    }

    if (opcode == pause_opcode) {
        ++audio.commands;
        // current_lba is kept, so a later play resumes from the same sector.
        audio.state = CdAudio::paused;
        audio.sector_deadline = 0;
        audio.playback_deadline = 0;
        audio.deadline = audio.seek_deadline;  // a pending search still completes
        start_status(0x00, 1);
        return;
    }

    // Only $DD gets this far, as the opcode check at the top refused everything else.
    ++audio.commands;
    scsi.buffer.fill(0);
    scsi.response_length = subq_reply_bytes;
    scsi.response_index = 0;
    // Filled in now although DATA IN begins 3000 ticks later, so the reply describes the moment of
    // the command.
    detail::subq_reply(*this, scsi.buffer.data());
    schedule(Scsi::enter_data_in, subq_reply_ticks);
}

}  // namespace kov
