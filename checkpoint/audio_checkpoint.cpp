// The sound and CD group of the machine payload: its coding through the
// records' field walks, its bounds and clock rules in their fixed order, and
// the comparison of its setup with the live machine.
#include "checkpoint/audio_checkpoint.hpp"

#include <algorithm>
#include <cmath>

#include "checkpoint/payload_codec.hpp"
#include "checkpoint/payload_messages.hpp"
#include "platform/fault.hpp"

namespace kov::checkpoint {
namespace {

// The longest ADPCM sample period (rate setting 0) in 1/65536 tick, plus
// the part of a tick a phase may still hold.
constexpr std::uint64_t adpcm_sample_phase_max = 701640395;
constexpr std::uint32_t psg_noise_counter_max = 1984;     // (31 - 0) x 64 clocks
constexpr std::uint32_t psg_period_counter_max = 0x100000;  // 4096-clock period x the LFO's 256
constexpr std::uint32_t cd_frames_per_sector = 588;
constexpr std::uint32_t resampler_latency_48000 = 31;  // source frames behind at 48000 Hz
constexpr float filter_magnitude_max = 1e9f;

void refuse(const char* message) { throw ArchiveError(message); }

template <class Record, class Archive>
void code_group(Archive& archive, Record& bus) {
    detail::FieldCodec<Archive> codec(archive, bus.cd_control.provider);
    codec.record(bus.cd_control);
    codec.record(bus.psg);
    codec.record(bus.adpcm);
    codec.record(bus.audio_output);
}

void validate_psg(const Psg& psg) {
    if (psg.phase >= Psg::ticks_per_clock || psg.select > 7) refuse(message::psg_bounds);
    for (const Psg::Channel& c : psg.channels) {
        if (c.frequency > 4095 || c.wave_index > 31 || c.wave_data > 31 || c.dda > 31 || c.noise_lfsr > 0x3FFFF ||
            c.frequency_counter > psg_period_counter_max || c.noise_counter > psg_noise_counter_max) {
            refuse(message::psg_channel_bounds);
        }
        if (std::any_of(c.wave.begin(), c.wave.end(), [](std::uint8_t s) { return s > 31; })) {
            refuse(message::psg_waveform_bounds);
        }
    }
}

void validate_adpcm(const Adpcm& adpcm) {
    if (adpcm.value > 4095 || adpcm.step_index > 48 || adpcm.last_nibble > 15 || adpcm.length > 0x1FFFF ||
        adpcm.sample_phase > adpcm_sample_phase_max) {
        refuse(message::adpcm_bounds);
    }
    if (!adpcm.events_after_clock()) refuse(message::adpcm_event_past);
    if (!adpcm.events_within_waits()) refuse(message::adpcm_event_far);
}

bool all_zero(const std::array<std::uint8_t, 12>& q) {
    return std::all_of(q.begin(), q.end(), [](std::uint8_t b) { return b == 0; });
}

bool adr_one(const std::array<std::uint8_t, 12>& q) { return (q[0] & 0x0F) == 1; }

bool subchannel_valid(const CdControl& cd) {
    const CdSubchannelState& s = cd.subchannel;
    if (static_cast<std::uint8_t>(cd.subchannel_profile) > 1) return false;
    if (s.missing > s.samples || s.crc_errors > s.samples - s.missing) return false;
    if (s.sampled_lba.has_value() != (s.samples != 0)) return false;
    if (s.sampled_lba && (!cd.toc || *s.sampled_lba >= cd.toc->leadout_lba)) return false;
    // A sample with a good CRC is the only thing that makes `last` valid.
    if (s.last_valid != (s.crc_errors != s.samples - s.missing)) return false;
    if (s.last_valid ? !cd_subq_crc_valid(s.last) : !all_zero(s.last)) return false;
    if (s.position_valid) {
        if (!s.last_valid || !adr_one(s.position) || !cd_subq_crc_valid(s.position)) return false;
    } else if (!all_zero(s.position)) {
        return false;
    }
    if (s.last_valid && adr_one(s.last) && (!s.position_valid || s.last != s.position)) return false;
    if (cd.subchannel_profile == CdSubchannelProfile::synthesized) return s.samples == 0;
    return cd.enabled && cd.scsi.enabled && cd.provider && cd.provider->has_subchannel();
}

void validate_transport(const CdControl& cd) {
    const Scsi& scsi = cd.scsi;
    const bool phase_known = scsi.phase == Scsi::bus_free || scsi.phase == Scsi::command_phase ||
                             scsi.phase == Scsi::data_in || scsi.phase == Scsi::message_in ||
                             scsi.phase == Scsi::status_phase || scsi.phase == Scsi::busy;
    if (!phase_known || scsi.event > Scsi::data_req || scsi.command_size > Scsi::command_bytes ||
        scsi.last_command_size > Scsi::command_bytes || cd.unknown_command_size > Scsi::command_bytes ||
        scsi.response_length > Scsi::buffer_bytes || scsi.response_length < scsi.response_index ||
        scsi.load_remaining > 256 || scsi.load_lba > 0x1FFFFF || cd.pending_sense.key > 15 || cd.reset > 15 ||
        cd.irq_enable >= 128 || static_cast<std::uint8_t>(cd.unknown_policy) > 2 ||
        static_cast<std::uint8_t>(cd.timing) > 1 || cd.origin_capture.fetch_mask >= 128 ||
        cd.unknown_origin.fetch_mask >= 128) {
        refuse(message::transport_bounds);
    }
    if (!scsi.event_has_deadline()) refuse(message::cd_event_deadline);
    if (!scsi.load_has_deadline()) refuse(message::cd_load_deadline);
    if (!scsi.events_after_clock()) refuse(message::cd_event_past);
}

void validate_cursor(const CdAudio::Cursor& cursor) {
    if (cursor.frame >= cd_frames_per_sector || cursor.seen_state > CdAudio::stopped ||
        (cursor.positioned && cursor.ended)) {
        refuse(message::cursor_bounds);
    }
}

void validate_cd_audio(const CdControl& cd) {
    const CdAudio& audio = cd.audio;
    const std::uint64_t now = cd.scsi.master_ticks;
    if (audio.state > CdAudio::stopped || audio.stop_mode > 2 || audio.sector_fraction > 74 ||
        audio.cdda_phase >= audio_detail::frame_hz || audio.cdda_clock < audio.latch_tick ||
        audio.cdda_clock < audio.cdda_tick || !audio_detail::cd_sample_schedule_follows_clock(audio) ||
        ((audio.fader & 0x08) != 0 && audio.fade_start > now)) {
        refuse(message::cd_audio_bounds);
    }
    std::uint64_t earliest = 0;
    for (const std::uint64_t deadline : {audio.seek_deadline, audio.sector_deadline, audio.playback_deadline}) {
        if (deadline == 0) continue;
        if (deadline <= now) refuse(message::cd_audio_event_past);
        earliest = earliest == 0 ? deadline : std::min(earliest, deadline);
    }
    if (audio.deadline != earliest) refuse(message::cd_audio_deadlines);
    validate_cursor(audio.cursor);
}

// The identity of a table: counts, digest and the tracks in use.
bool same_table(const CdToc& a, const CdToc& b) {
    if (a.track_count != b.track_count || a.leadout_lba != b.leadout_lba || a.image_sha256 != b.image_sha256) {
        return false;
    }
    const std::uint32_t used = std::min(a.track_count, CdToc::max_tracks);
    return std::equal(a.tracks.begin(), a.tracks.begin() + used, b.tracks.begin(),
                      [](const CdToc::Track& x, const CdToc::Track& y) { return x.lba == y.lba && x.type == y.type; });
}

void validate_table(const CdControl& cd) {
    if (cd.toc) cd.toc->validate();
    if (cd.provider && (!cd.toc || !same_table(*cd.toc, cd.provider->toc()))) refuse(message::provider_toc);
}

bool filter_value_valid(float v) { return std::isfinite(v) && std::fabs(v) <= filter_magnitude_max; }

void validate_resampler(const AudioOutput& out, const AudioOutput::Processing& proc) {
    const StereoResampler& r = proc.resampler;
    if (r.write_index >= audio_detail::kernel_taps || r.phase >= StereoResampler::input_period) {
        refuse(message::resampler_phase);
    }
    const std::uint32_t latency = r.rate == 48000 ? resampler_latency_48000 : 0;
    if (proc.raw_peak > 0x8000 || proc.source_frames < proc.raw_mixed_nonzero ||
        proc.latency_source_frames != latency) {
        refuse(message::processing_bounds);
    }
    const std::uint64_t n = r.input_frames;
    if (r.rate == 44100) {
        if (r.write_index != 0 || r.phase != 0 || r.input_frames != r.output_frames) {
            refuse(message::passthrough_counters);
        }
    } else {
        // Every 147 input frames give 160 output frames.
        const unsigned __int128 produced =
            static_cast<unsigned __int128>(n) * StereoResampler::output_period / StereoResampler::input_period;
        const std::uint64_t cycle = n % StereoResampler::input_period;
        const std::uint64_t phase = cycle * StereoResampler::output_period % StereoResampler::input_period;
        if (produced > UINT64_MAX || r.output_frames != static_cast<std::uint64_t>(produced) || r.phase != phase ||
            r.write_index != n % audio_detail::kernel_taps) {
            refuse(message::fir_counters);
        }
    }
    if (proc.profile == AudioProfile::filtered && (proc.source_frames != n || out.frames != r.output_frames)) {
        refuse(message::filtered_counters);
    }
}

// The audio output's rules, the last of the group.
void validate_pcm(const AudioOutput& out) {
    if (out.head >= audio_detail::ring_frames || out.pending_pcm_frames > audio_detail::ring_frames ||
        out.frames < out.pending_pcm_frames || out.frames < out.discarded_frames ||
        out.frames < out.mixed_nonzero || out.frame_phase >= audio_detail::frame_hz || out.peak > 0x8000 ||
        (out.enabled && !out.processing) || !out.frame_due_in_time()) {
        refuse(message::pcm_bounds);
    }
    if (!out.processing) return;
    const AudioOutput::Processing& proc = *out.processing;
    const std::uint32_t rate = proc.resampler.rate;
    if (static_cast<std::uint32_t>(proc.profile) > 1 || (rate != 44100 && rate != 48000) ||
        (rate == 48000 && proc.profile == AudioProfile::raw)) {
        throw Fault(message::unsupported_profile_or_rate);
    }
    if (static_cast<std::uint32_t>(proc.timing) > 1) refuse(message::unsupported_audio_timing);
    const PsgPresentationFilter& psg = proc.psg_filter;
    if (!std::all_of(psg.previous_input.begin(), psg.previous_input.end(), filter_value_valid) ||
        !std::all_of(psg.previous_output.begin(), psg.previous_output.end(), filter_value_valid)) {
        refuse(message::invalid_psg_filter);
    }
    const AdpcmPresentationFilter& adpcm = proc.adpcm_filter;
    if (!filter_value_valid(adpcm.previous_input) || !filter_value_valid(adpcm.previous_output) ||
        !filter_value_valid(adpcm.smoothed_output) || !filter_value_valid(adpcm.smoothed_gain) ||
        adpcm.smoothed_gain < 0.0f || adpcm.smoothed_gain > 1.0f) {
        refuse(message::invalid_adpcm_filter);
    }
    validate_resampler(out, proc);
    validate_cursor(proc.cursor);
}

// The setup a processing state stands for; none is the raw 44100 Hz output.
struct Presentation {
    std::uint32_t profile = 0;
    std::uint32_t rate = 44100;
    std::uint32_t timing = 0;

    bool operator==(const Presentation&) const = default;
};

Presentation presentation(const AudioOutput& out) {
    if (!out.processing) return {};
    return {static_cast<std::uint32_t>(out.processing->profile), out.processing->resampler.rate,
            static_cast<std::uint32_t>(out.processing->timing)};
}

}  // namespace

void write_audio(Writer& out, const Bus& bus) {
    validate_audio(bus);
    code_group(out, bus);
}

void read_audio(Reader& in, Bus& bus) {
    code_group(in, bus);
    validate_audio(bus);
}

void validate_audio(const Bus& bus) {
    validate_psg(bus.psg);
    validate_adpcm(bus.adpcm);
    const CdControl& cd = bus.cd_control;
    if (!subchannel_valid(cd)) refuse(message::captured_q_invalid);
    validate_transport(cd);
    validate_cd_audio(cd);
    validate_table(cd);
    validate_pcm(bus.audio_output);
}

void validate_audio_configuration(const Bus& decoded, const Bus& live) {
    const Psg& p = decoded.psg;
    const Psg& q = live.psg;
    const CdControl& c = decoded.cd_control;
    const CdControl& d = live.cd_control;
    const bool same_table_presence = c.toc.has_value() == d.toc.has_value();
    if (p.enabled != q.enabled || p.clocked != q.clocked || p.unipolar != q.unipolar ||
        decoded.adpcm.enabled != live.adpcm.enabled || c.enabled != d.enabled || c.scsi.enabled != d.scsi.enabled ||
        c.audio_enabled != d.audio_enabled || c.unknown_policy != d.unknown_policy || c.timing != d.timing ||
        c.subchannel_profile != d.subchannel_profile ||
        static_cast<bool>(c.provider) != static_cast<bool>(d.provider) || !same_table_presence ||
        (c.toc && !same_table(*c.toc, *d.toc)) || decoded.audio_output.enabled != live.audio_output.enabled ||
        presentation(decoded.audio_output) != presentation(live.audio_output)) {
        throw Fault(message::audio_cd_configuration);
    }
}

}  // namespace kov::checkpoint
