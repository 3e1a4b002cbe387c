// Subchannel Q: the profile choice, sampling one sector's Q block from the
// disc image's raw P-W data with its CRC check, and the $DD reply, either
// synthesized from the TOC and the play position or taken from the captured
// Q blocks.
#include <algorithm>
#include <limits>

#include "cd/cd_audio.hpp"
#include "cd/cd_audio_internal.hpp"
#include "cd/cd_control.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

bool all_zero(const std::array<std::uint8_t, 12>& q) {
    return std::all_of(q.begin(), q.end(), [](std::uint8_t b) { return b == 0; });
}

// A Q block of mode 1 (ADR 1) carries the play position.
bool adr_one(const std::array<std::uint8_t, 12>& q) { return (q[0] & 0x0F) == 1; }

}  // namespace

// Bytes 0 to 9 are covered and bytes 10 and 11 hold the check value, high byte first. An all-zero
// block fails: its CRC is 0, inverted 0xFFFF, and neither stored byte is 0xFF.
bool cd_subq_crc_valid(const std::array<std::uint8_t, 12>& q) {
    std::uint16_t crc = 0;  // CRC-16/XMODEM: polynomial 0x1021, initial 0
    for (std::uint32_t i = 0; i < 10; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (q[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    // The disc stores the CRC inverted.
    crc = static_cast<std::uint16_t>(~crc);
    return q[10] == (crc >> 8) && q[11] == (crc & 0xFF);
}

// The choice is made before anything has run, so that one profile accounts for the counters and
// blocks. Captured Q also needs the reader attached beforehand, since its media are checked here.
void CdControl::set_subchannel_profile(CdSubchannelProfile profile) {
    if (!known(profile)) throw Fault("invalid CD subchannel profile");
    const bool pristine = scsi.master_ticks == 0 && scsi.phase == Scsi::bus_free && scsi.event == Scsi::no_event &&
                          scsi.auto_ack_deadline == 0 && scsi.load_deadline == 0 && !ack && audio.commands == 0 &&
                          sectors_read == 0 && read_commands == 0 && subchannel.samples == 0;
    if (!pristine) throw Fault("CD subchannel profile selection requires a pristine idle transport");
    if (profile == CdSubchannelProfile::captured_q &&
        (!enabled || !scsi.enabled || !provider || !provider->has_subchannel())) {
        throw Fault("captured Q requires an enabled transport with captured P-W media");
    }
    subchannel_profile = profile;
}

void CdControl::sample_subchannel(std::uint32_t lba) {
    if (subchannel_profile == CdSubchannelProfile::synthesized) return;
    if (!known(subchannel_profile)) throw Fault("invalid CD subchannel profile");
    if (!provider || !provider->has_subchannel()) throw Fault("captured Q lost its captured P-W media");
    if (lba >= provider->toc().leadout_lba) throw Fault("captured Q acquisition outside disc");

    // Worked on as a copy and stored at the end, so a Fault on the way leaves the subchannel state
    // unchanged.
    CdSubchannelState next = subchannel;
    // The first test guards the unsigned subtraction in the second. As missing and crc_errors
    // together stay within samples, the overflow test on samples covers them too.
    if (next.samples < next.missing || next.crc_errors > next.samples - next.missing) {
        throw Fault("CD subchannel counters are inconsistent");
    }
    if (next.samples == std::numeric_limits<std::uint64_t>::max()) throw Fault("CD subchannel counter overflow");

    std::optional<SubchannelBlock> raw;
    try {
        raw = provider->read_subchannel(lba);
    } catch (const SectorReadError&) {
        throw Fault("subchannel provider returned a user-data sector error");
    }
    ++next.samples;
    next.sampled_lba = lba;
    // A missing block or a bad CRC leaves the previous good blocks in place for the reply.
    if (!raw) {
        ++next.missing;
    } else {
        // Q is bit 6 of each interleaved P-W byte, most significant bit first.
        std::array<std::uint8_t, 12> q{};
        for (std::uint32_t n = 0; n < 12; ++n) {
            for (std::uint32_t k = 0; k < 8; ++k) {
                // For n = 1 and k = 2 this tests byte 10 of the raw block and sets bit 0x20 of
                // q[1].
                if (((*raw)[8 * n + k] & 0x40) != 0) q[n] = static_cast<std::uint8_t>(q[n] | (0x80 >> k));
            }
        }
        if (!cd_subq_crc_valid(q)) {
            ++next.crc_errors;
        } else {
            next.last = q;
            next.last_valid = true;
            if (adr_one(q)) {
                next.position = q;
                next.position_valid = true;
            }
        }
    }
    subchannel = next;
}

namespace detail {

// Fields without a value, such as number and relative time when no track is found, are not written
// and keep what the caller put there.
void subq_reply(const CdControl& drive, std::uint8_t* out) {
    const CdAudio& audio = drive.audio;
    const bool searching = audio.state == CdAudio::playing && audio.seek_deadline != 0;
    switch (drive.subchannel_profile) {
        case CdSubchannelProfile::synthesized: {
            // While a search for a play is on its way the head is still
            // where the search began.
            std::uint32_t p = audio.current_lba;
            if (audio.state == CdAudio::idle) p = drive.scsi.current_lba;
            if (searching) p = audio.seek_start_lba;

            const CdToc& toc = *drive.toc;
            std::optional<std::uint32_t> track;
            const ProgramPosition where = program_location(toc, drive.provider.get(), p);
            if (where.known) {
                track = where.track;
            } else {
                // The reader cannot place the position, so the last track starting at or before it
                // is taken, which relies on ascending starts: with 0, 5000 and 9000, p = 6000
                // gives index 1, reported as track 2 at 1000 frames.
                for (std::uint32_t i = 0; i < toc.track_count && toc.tracks[i].lba <= p; ++i) track = i;
            }
            out[0] = static_cast<std::uint8_t>(searching ? CdAudio::paused : audio.state);
            out[1] = track && toc.tracks[*track].type == CdToc::data_type ? 0x41 : 0x01;
            out[3] = 0x01;  // index 1
            if (track) {
                out[2] = cd_bcd(*track + 1);
                cd_put_msf(out + 4, p - toc.tracks[*track].lba);
            }
            cd_put_msf(out + 7, p + lead_in_frames);
            return;
        }
        case CdSubchannelProfile::captured_q: {
            const std::uint32_t state = audio.state;
            // The captured form has its own state codes and does not report a search as a pause.
            out[0] = state == CdAudio::playing ? 0 : state == CdAudio::paused ? 2 : 3;
            const auto& q = drive.subchannel.position;
            // q[6], the zero byte of the Q format between the two times, is skipped.
            std::copy(q.begin() + 1, q.begin() + 6, out + 2);   // track, index, relative time
            std::copy(q.begin() + 7, q.begin() + 10, out + 7);  // absolute time
            return;
        }
    }
    throw Fault("invalid CD subchannel profile");
}

}  // namespace detail

// Accepts what sample_subchannel can leave behind, checked by the same relations it keeps between
// counters, flags and blocks.
bool CdControl::subchannel_state_consistent() const {
    const CdSubchannelState& s = subchannel;
    if (!known(subchannel_profile)) return false;
    if (s.missing > s.samples || s.crc_errors > s.samples - s.missing) return false;
    if (s.sampled_lba.has_value() != (s.samples != 0)) return false;
    if (s.sampled_lba && (!toc || *s.sampled_lba >= toc->leadout_lba)) return false;
    // A sample with a good CRC is the only thing that makes `last` valid.
    if (s.last_valid != (s.crc_errors != s.samples - s.missing)) return false;
    if (s.last_valid ? !cd_subq_crc_valid(s.last) : !all_zero(s.last)) return false;
    if (s.position_valid) {
        if (!s.last_valid || !adr_one(s.position) || !cd_subq_crc_valid(s.position)) return false;
    } else if (!all_zero(s.position)) {
        return false;
    }
    // A good block with ADR 1 is stored in both places at once, so the two must be equal.
    if (s.last_valid && adr_one(s.last) && (!s.position_valid || s.last != s.position)) return false;
    // This profile takes no samples. With the count at 0, the checks above have already forced
    // both flags off and both blocks to zero.
    if (subchannel_profile == CdSubchannelProfile::synthesized) return s.samples == 0;
    return enabled && scsi.enabled && provider && provider->has_subchannel();
}

}  // namespace kov
