// Audio output: the clock of every sound source and the mixer. One advance
// moves the ADPCM unit (which drives the CD drive) or the drive alone, the
// 44100 Hz CD-sample clock and the sound generator in time order, and mixes
// a stereo frame at every output frame tick into a ring with running
// statistics. The "filtered" profile adds presentation filters and an
// optional resampler to 48000 Hz. Draining the ring is the front end's job.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sound/audio_filters.hpp"
#include "sound/audio_rates.hpp"
#include "cd/cd_audio.hpp"
#include "cd/master_clock.hpp"
#include "sound/stereo_resampler.hpp"

namespace kov {

struct Adpcm;
struct CdControl;
struct Psg;

enum class AudioProfile : std::uint32_t { raw = 0, filtered = 1 };
enum class AudioTiming : std::uint32_t { vesk = 0, legacy = 1 };

// Whether a stored value is one of the enumeration's values.
constexpr bool known(AudioProfile profile) {
    return static_cast<std::uint32_t>(profile) <= static_cast<std::uint32_t>(AudioProfile::filtered);
}
constexpr bool known(AudioTiming timing) {
    return static_cast<std::uint32_t>(timing) <= static_cast<std::uint32_t>(AudioTiming::legacy);
}
// The presentations the output offers: the raw profile at 44100 Hz, the
// filtered one at 44100 or 48000 Hz.
constexpr bool supported_presentation(AudioProfile profile, std::uint32_t rate) {
    return known(profile) &&
           (rate == cd_sample_rate_hz || (rate == resampled_rate_hz && profile == AudioProfile::filtered));
}

struct AudioProcessingStats {
    std::uint64_t source_frames = 0;
    std::uint64_t raw_pcm_hash = 0;
    std::uint64_t raw_mixed_nonzero = 0;
    std::uint32_t raw_peak = 0;
    std::uint32_t latency_source_frames = 0;

    bool operator==(const AudioProcessingStats&) const = default;
};

namespace audio_detail {

constexpr std::uint64_t fnv_offset_basis = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001b3ull;
constexpr std::uint64_t ring_frames = 8192;
// 21477273 = 487 x 44100 + 573: frames are 487 ticks apart, one tick more
// whenever the 573/44100 remainder wraps.
constexpr std::uint32_t frame_hz = cd_sample_rate_hz;
constexpr std::uint64_t frame_ticks = 487;
constexpr std::uint32_t frame_remainder = 573;
static_assert(master_clock_hz == frame_ticks * frame_hz + frame_remainder);
// The longest gap between two frames, or two CD samples.
constexpr std::uint64_t longest_frame_ticks = frame_ticks + 1;
// Ten seconds of sound: the most one advance may cross of each event kind.
constexpr std::uint64_t events_per_advance = 10 * std::uint64_t{frame_hz};
// The largest magnitude of a 16-bit sample (-32768).
constexpr std::uint32_t peak_max = 0x8000;

// Moves a frame tick and its remainder accumulator to the next frame.
// Returns false when the tick would pass 2^64 - 1.
bool step_frame_clock(std::uint64_t& tick, std::uint32_t& accumulator);

// One output sample: the three parts' sum divided by three (truncating),
// limited to 16 bits.
std::int16_t mix_side(std::int32_t psg, std::int32_t cd, std::int32_t adpcm);
// A source sample times a fader gain, truncated toward zero.
std::int32_t fade(std::int32_t sample, double gain);
// The 12-bit decoder output centred on 2048 and scaled to 16 bits.
std::int16_t adpcm_part(std::uint16_t value);

// Whether CD audio's sample path stands where the output's CD-sample clock
// leaves it: the last latch not after the clock, and the last sample's
// index and tick, the next sample tick and the remainder accumulator that
// spaces the samples after it, those of the clock. The sample ticks are a
// pure function of the master clock (sample k falls on tick
// ceil(k x 21477273 / 44100)), whether the samples are taken or only
// counted while CD audio is detached; 0 stands for a tick past 2^64 - 1.
bool cd_sample_clock_consistent(const CdAudio& audio);

}  // namespace audio_detail

struct AudioOutput {
    struct Processing {
        AudioProfile profile = AudioProfile::raw;
        AudioTiming timing = AudioTiming::vesk;
        std::uint64_t source_frames = 0;
        std::uint64_t raw_pcm_hash = audio_detail::fnv_offset_basis;
        std::uint64_t raw_mixed_nonzero = 0;
        std::uint32_t raw_peak = 0;
        std::uint32_t latency_source_frames = 0;
        PsgPresentationFilter psg_filter;
        AdpcmPresentationFilter adpcm_filter;
        StereoResampler resampler{cd_sample_rate_hz};
        CddaPcmCache cdda_cache;
        CdAudio::Cursor cursor;  // follows CD audio under the legacy timing

        template <typename F, typename... R>
        static constexpr void walk(F&& f, R&... r) {
            f("profile", r.profile...);
            f("timing", r.timing...);
            f("source_frames", r.source_frames...);
            f("raw_pcm_hash", r.raw_pcm_hash...);
            f("raw_mixed_nonzero", r.raw_mixed_nonzero...);
            f("raw_peak", r.raw_peak...);
            f("latency_source_frames", r.latency_source_frames...);
            f("psg_filter", r.psg_filter...);
            f("adpcm_filter", r.adpcm_filter...);
            f("resampler", r.resampler...);
            f("cdda_cache", r.cdda_cache...);
            f("cursor", r.cursor...);
        }
        template <typename F> void visit(F&& f) { walk(f, *this); }
        template <typename F> void visit(F&& f) const { walk(f, *this); }
        bool operator==(const Processing& other) const { return same_state(*this, other); }

        // The raw statistics, and the latency of the resampler in use.
        bool statistics_in_range() const {
            return raw_peak <= audio_detail::peak_max && source_frames >= raw_mixed_nonzero &&
                   latency_source_frames == resampler.latency_source_frames();
        }
    };

    bool enabled = false;
    std::uint64_t clock = 0;  // master tick reached
    std::uint64_t frames = 0;
    std::uint64_t discarded_frames = 0;
    std::uint64_t psg_nonzero = 0;
    std::uint64_t adpcm_nonzero = 0;
    std::uint64_t cdda_nonzero = 0;
    std::uint64_t mixed_nonzero = 0;
    std::uint64_t pcm_hash = audio_detail::fnv_offset_basis;
    std::uint32_t peak = 0;
    std::array<AudioFrame, audio_detail::ring_frames> ring{};
    std::unique_ptr<Processing> processing;
    std::uint64_t head = 0;
    std::uint64_t pending_pcm_frames = 0;
    std::uint64_t next_frame_tick = 487;
    std::uint32_t frame_phase = 573;

    // The optional processing state last, as a checkpoint carries it.
    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("enabled", r.enabled...);
        f("clock", r.clock...);
        f("frames", r.frames...);
        f("discarded_frames", r.discarded_frames...);
        f("psg_nonzero", r.psg_nonzero...);
        f("adpcm_nonzero", r.adpcm_nonzero...);
        f("cdda_nonzero", r.cdda_nonzero...);
        f("mixed_nonzero", r.mixed_nonzero...);
        f("pcm_hash", r.pcm_hash...);
        f("peak", r.peak...);
        f("ring", r.ring...);
        f("head", r.head...);
        f("pending_pcm_frames", r.pending_pcm_frames...);
        f("next_frame_tick", r.next_frame_tick...);
        f("frame_phase", r.frame_phase...);
        f("processing", r.processing...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const AudioOutput& other) const { return same_state(*this, other); }

    AudioOutput() = default;
    AudioOutput(AudioOutput&&) noexcept = default;
    AudioOutput& operator=(AudioOutput&&) noexcept = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Once, before any guest clock moves. Faults on a second call and on an
    // unsupported combination.
    void enable(AudioProfile profile, std::uint32_t rate, AudioTiming timing);

    // Brings every sound source to master tick `tick`, mixing the output
    // frames that fall on the way.
    void advance_to(std::uint64_t tick, CdControl& cd, Adpcm& adpcm, Psg& psg);
    // The earliest master tick at which advancing could do more than mix
    // and queue sound. Only CD audio reaches further: its samples and the
    // mix read the disc and can refuse a missing reader, so while it is
    // attached every sample and output frame is a time point. Never
    // otherwise: the processor hears nothing of the mix.
    std::uint64_t next_event_tick(const CdControl& cd) const;
    // ---- Checks of a stored record; each holds for every state a run reaches ----
    // The ring's head and queued count, the counts of frames made, dropped
    // and not silent, the frame accumulator, the peak, a processing state
    // while attached or while CD audio of the drive `cd` reads its sectors
    // through the state's cache (made by the first advance that finds it
    // attached), and the next frame due in time.
    bool state_in_range(const CdControl& cd) const;
    // Under the filtered profile every source frame went through the
    // resampler, and the output's frames are the resampler's.
    bool filtered_counters_consistent() const;
    // Whether the output, at master tick `tick`, can go on from the frame it
    // has due and with the sound generator where it stands. The output
    // mixes a frame at most one frame period after its clock, and clocks the
    // generator at every frame and before every register write, never past
    // the processor: the generator stands between the last frame and `tick`.
    // One ahead of `tick` could not be clocked again, and one left far
    // behind would be caught up in one long stride.
    bool frame_due_in_time() const;
    bool psg_in_step(const Psg& psg, std::uint64_t tick) const;
    // Whether the CD audio cursors have seen the drive as it stands. Every
    // advance that mixes or samples anything ends by letting the cursors look
    // at the drive, so a stored machine holds cursors another look leaves
    // as they are; one that would move again would move at the next save.
    bool cursors_observed(const CdControl& cd) const;

    // Every queued sample, left and right interleaved, oldest first.
    std::vector<std::int16_t> drain();
    void append(AudioFrame frame);

    AudioProfile profile() const;
    AudioTiming timing() const;
    std::uint32_t output_rate() const;
    AudioProcessingStats processing_stats() const;
    void reset_adpcm_filter();

private:
    void mix_frame(CdControl& cd, const Adpcm& adpcm, const Psg& psg);
};

namespace audio_detail {

// Checks shared by the bus's enable and the output's own.
void check_settings(AudioProfile profile, std::uint32_t rate, AudioTiming timing);

}  // namespace audio_detail
}  // namespace kov
