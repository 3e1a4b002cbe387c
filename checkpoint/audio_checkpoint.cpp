// The sound and CD group of the machine payload: its coding through the
// records' field walks, its bounds and clock rules in their fixed order, and
// the comparison of its setup with the live machine.
#include "checkpoint/audio_checkpoint.hpp"

#include <algorithm>
#include <cmath>

#include "checkpoint/payload_codec.hpp"
#include "checkpoint/payload_messages.hpp"
#include "platform/fault.hpp"
#include "sound/audio_rates.hpp"

namespace kov::checkpoint {
namespace {

// A sanity bound of the presentation filters' state: far beyond any value
// their arithmetic reaches from 16-bit samples.
constexpr float filter_magnitude_max = 1e9f;

// Does not return, so the rules below stop at their first failure and later ones may rely on what
// earlier ones established.
void refuse(const char* message) { throw ArchiveError(message); }

// One walk serves both directions: with a Writer the bus is const and is read, with a Reader it is
// filled. The archive has no tags, so the order of the four records is itself the format; moving
// one would make the reader take one record's bytes for another's.
template <class Record, class Archive>
void code_group(Archive& archive, Record& bus) {
    // The codec is given the provider held by the bus, so when reading, the disc reader must
    // already be in place before this point.
    detail::FieldCodec<Archive> codec(archive, bus.cd_control.provider);
    codec.record(bus.cd_control);
    codec.record(bus.psg);
    codec.record(bus.adpcm);
    codec.record(bus.audio_output);
}

void validate_psg(const Psg& psg) {
    if (!psg.state_in_range()) refuse(message::psg_bounds);
    // Every channel is checked, whether or not it is sounding, and its state before its waveform,
    // which decides the message when both are wrong.
    for (const Psg::Channel& c : psg.channels) {
        if (!c.state_in_range()) refuse(message::psg_channel_bounds);
        if (!c.waveform_in_range()) refuse(message::psg_waveform_bounds);
    }
}

void validate_adpcm(const Adpcm& adpcm) {
    // The event rules work as a pair: the first refuses an event the clock has already passed, the
    // second one lying further ahead than its wait allows.
    if (!adpcm.state_in_range()) refuse(message::adpcm_bounds);
    if (!adpcm.events_after_clock()) refuse(message::adpcm_event_past);
    if (!adpcm.events_within_waits()) refuse(message::adpcm_event_far);
}

void validate_transport(const CdControl& cd) {
    if (!cd.transport_state_in_range()) refuse(message::transport_bounds);
    // That a deadline goes with an event or a load is settled before the deadlines are compared
    // with the clock.
    if (!cd.scsi.event_has_deadline()) refuse(message::cd_event_deadline);
    if (!cd.scsi.load_has_deadline()) refuse(message::cd_load_deadline);
    if (!cd.scsi.events_after_clock()) refuse(message::cd_event_past);
}

void validate_cd_audio(const CdControl& cd) {
    const CdAudio& audio = cd.audio;
    // CD audio is judged against the SCSI unit's tick count, so its events and the transport's are
    // held to the same present moment.
    const std::uint64_t now = cd.scsi.master_ticks;
    if (!audio.play_state_in_range(now) || !audio_detail::cd_sample_clock_consistent(audio)) {
        refuse(message::cd_audio_bounds);
    }
    if (!audio.events_after(now)) refuse(message::cd_audio_event_past);
    // The stored deadline is a derived value: it must equal the minimum recomputed from the
    // individual events, or the machine would wake at the wrong tick.
    if (audio.deadline != audio.earliest_deadline()) refuse(message::cd_audio_deadlines);
    if (!audio.cursor.in_range()) refuse(message::cursor_bounds);
}

// The identity of a table: counts, digest and the tracks in use.
bool same_table(const CdToc& a, const CdToc& b) {
    if (a.track_count != b.track_count || a.leadout_lba != b.leadout_lba || a.image_sha256 != b.image_sha256) {
        return false;
    }
    // The counts are equal by now, so one of them serves for both tables. The clamp keeps the walk
    // within max_tracks even for a count that has not been validated, and entries beyond the count
    // are ignored.
    const std::uint32_t used = std::min(a.track_count, CdToc::max_tracks);
    return std::equal(a.tracks.begin(), a.tracks.begin() + used, b.tracks.begin(),
                      [](const CdToc::Track& x, const CdToc::Track& y) { return x.lba == y.lba && x.type == y.type; });
}

void validate_table(const CdControl& cd) {
    // A table without a provider is accepted, but a provider without a table is refused, as is one
    // whose disc has a different table.
    if (cd.toc) cd.toc->validate();
    if (cd.provider && (!cd.toc || !same_table(*cd.toc, cd.provider->toc()))) refuse(message::provider_toc);
}

// The bound is inclusive and applies to both signs: -1e9 passes, while infinities and NaN do not.
bool filter_value_valid(float v) { return std::isfinite(v) && std::fabs(v) <= filter_magnitude_max; }

// The audio output's rules, the last of the group.
void validate_pcm(const AudioOutput& out, const CdControl& cd) {
    if (!out.state_in_range(cd)) refuse(message::pcm_bounds);
    // Raw output has no filters, resampler or processing cursor, so the remaining rules have
    // nothing to examine.
    if (!out.processing) return;
    const AudioOutput::Processing& proc = *out.processing;
    const StereoResampler& r = proc.resampler;
    // The one rule in this function that raises Fault instead of ArchiveError.
    if (!supported_presentation(proc.profile, r.rate)) throw Fault(message::unsupported_profile_or_rate);
    if (!known(proc.timing)) refuse(message::unsupported_audio_timing);
    const PsgPresentationFilter& psg = proc.psg_filter;
    if (!std::all_of(psg.previous_input.begin(), psg.previous_input.end(), filter_value_valid) ||
        !std::all_of(psg.previous_output.begin(), psg.previous_output.end(), filter_value_valid)) {
        refuse(message::invalid_psg_filter);
    }
    // The smoothed gain has the tighter range of 0 to 1, both ends allowed, on top of the common
    // magnitude bound.
    const AdpcmPresentationFilter& adpcm = proc.adpcm_filter;
    if (!filter_value_valid(adpcm.previous_input) || !filter_value_valid(adpcm.previous_output) ||
        !filter_value_valid(adpcm.smoothed_output) || !filter_value_valid(adpcm.smoothed_gain) ||
        adpcm.smoothed_gain < 0.0f || adpcm.smoothed_gain > 1.0f) {
        refuse(message::invalid_adpcm_filter);
    }
    if (!r.position_in_range()) refuse(message::resampler_phase);
    if (!proc.statistics_in_range()) refuse(message::processing_bounds);
    if (!r.counters_consistent()) {
        // The test is the same at every rate; only the message depends on whether the resampler
        // runs at the CD rate.
        refuse(r.rate == cd_sample_rate_hz ? message::passthrough_counters : message::fir_counters);
    }
    if (!out.filtered_counters_consistent()) refuse(message::filtered_counters);
    if (!proc.cursor.in_range()) refuse(message::cursor_bounds);
}

// The setup a processing state stands for; none is the raw 44100 Hz output.
struct Presentation {
    std::uint32_t profile = 0;
    std::uint32_t rate = cd_sample_rate_hz;
    std::uint32_t timing = 0;

    // Being defaulted, the comparison takes in any field added later without further change.
    bool operator==(const Presentation&) const = default;
};

Presentation presentation(const AudioOutput& out) {
    if (!out.processing) return {};
    return {static_cast<std::uint32_t>(out.processing->profile), out.processing->resampler.rate,
            static_cast<std::uint32_t>(out.processing->timing)};
}

}  // namespace

// Validation comes first, so a refused state adds no bytes of this group to the archive.
void write_audio(Writer& out, const Bus& bus) {
    validate_audio(bus);
    code_group(out, bus);
}

// The rules need the whole group, so they run after decoding. When this throws, the bus may be
// partly or wholly overwritten and must be discarded.
void read_audio(Reader& in, Bus& bus) {
    code_group(in, bus);
    validate_audio(bus);
}

// The parts are checked before the rules that relate them, and the first failure decides the
// message, so reordering the calls changes which error is reported.
void validate_audio(const Bus& bus) {
    validate_psg(bus.psg);
    validate_adpcm(bus.adpcm);
    const CdControl& cd = bus.cd_control;
    if (!cd.subchannel_state_consistent()) refuse(message::captured_q_invalid);
    validate_transport(cd);
    validate_cd_audio(cd);
    validate_table(cd);
    validate_pcm(bus.audio_output, bus.cd_control);
    // The output stands at the processor's tick, and its frame schedule has
    // passed its own rules.
    if (!bus.audio_output.psg_in_step(bus.psg, bus.audio_output.clock)) refuse(message::psg_clock_mismatch);
    if (!bus.audio_output.cursors_observed(cd)) refuse(message::cursor_unobserved);
}

void validate_audio_configuration(const Bus& decoded, const Bus& live) {
    const Psg& p = decoded.psg;
    const Psg& q = live.psg;
    const CdControl& c = decoded.cd_control;
    const CdControl& d = live.cd_control;
    // Equal presence is tested ahead of the table comparison in the chain below; that is why d.toc
    // can be dereferenced there once c.toc is known to be set.
    const bool same_table_presence = c.toc.has_value() == d.toc.has_value();
    // Providers are compared only as present or absent; whether they stand for the same disc is
    // left to the table comparison.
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
