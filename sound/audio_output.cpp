// The output's event loop, the CD-sample clock, mixing and the PCM ring.
#include "sound/audio_output.hpp"

#include <algorithm>

#include "cd/adpcm.hpp"
#include "cd/cd_control.hpp"
#include "sound/psg.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace audio_detail {

// Adds 573 to the accumulator per step and lengthens the step to 488 ticks when it wraps. Starting
// from 0, the 77th step reaches 44121, wraps to 21 and takes the extra tick.
bool step_frame_clock(std::uint64_t& tick, std::uint32_t& accumulator) {
    std::uint64_t step = frame_ticks;
    std::uint32_t next = accumulator + frame_remainder;
    if (next >= frame_hz) {
        ++step;
        next -= frame_hz;
    }
    // Tested before either reference is written, so a false return leaves tick and accumulator as
    // they were.
    if (tick > UINT64_MAX - step) return false;
    tick += step;
    accumulator = next;
    return true;
}

// The sum is divided before it is limited, so loud parts of opposite sign cancel first: 30000,
// 30000 and -30000 give 10000.
std::int16_t mix_side(std::int32_t psg, std::int32_t cd, std::int32_t adpcm) {
    return static_cast<std::int16_t>(std::clamp((psg + cd + adpcm) / 3, -32768, 32767));
}

std::int32_t fade(std::int32_t sample, double gain) { return static_cast<std::int32_t>(sample * gain); }

// Flipping the top bit of the shifted value subtracts the midpoint in two's complement: 2048 gives
// 0, 0 gives -32768 and 4095 gives 32752.
std::int16_t adpcm_part(std::uint16_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((value << 4) ^ 0x8000));
}

void check_settings(AudioProfile profile, std::uint32_t rate, AudioTiming timing) {
    if (!supported_presentation(profile, rate)) throw Fault("unsupported audio profile or output rate");
    if (!known(timing)) throw Fault("unsupported audio timing");
}

}  // namespace audio_detail

namespace {

using namespace audio_detail;

// Up to this tick, T x 44100 and (n + 1) x 21477273 + 44099 for n = the CD
// sample at T stay below 2^64, and the clock is worked out in 64 bits, where
// division by a constant is a multiplication. Later ticks (after some 226
// days of emulated time) take the 128-bit route.
constexpr std::uint64_t narrow_tick_limit = (UINT64_MAX - master_clock_hz - frame_hz) / frame_hz;

// ceil(k * 21477273 / 44100), the tick of CD sample k; 0 past 2^64 - 1.
std::uint64_t cd_sample_tick(unsigned __int128 k) {
    // Adding the divisor less one turns the truncating division into a ceiling; sample 1 falls at
    // 487.01 and so on tick 488.
    const unsigned __int128 t = (k * master_clock_hz + frame_hz - 1) / frame_hz;
    return t > UINT64_MAX ? 0 : static_cast<std::uint64_t>(t);
}

// Places the CD-sample clock at tick T without taking samples: the clock
// runs on while CD audio is detached so that attaching it later starts in
// step with the master clock.
// The sample index of a tick and the index's first tick, the next index's
// first tick and the phase: a pure function of the tick, remembered for the
// last index because the bus asks for it at every sync.
struct CdClockPoint {
    std::uint64_t n = 0;
    std::uint64_t at = 0;
    std::uint64_t next = 0;  // 0: nothing remembered yet
    std::uint32_t phase = 0;
};

// Tick 1000 gives n = 2, at = 975, next = 1462 and phase = 1718, exactly what stepping the clock
// sample by sample would have reached.
CdClockPoint cd_clock_point(std::uint64_t tick) {
    static thread_local CdClockPoint last;
    // The remembered point holds for the whole half-open span from its own tick up to the next
    // sample's. It is kept per thread, so no lock is needed.
    if (last.next != 0 && tick >= last.at && tick < last.next) return last;
    CdClockPoint p;
    if (tick <= narrow_tick_limit) {
        // Flooring here agrees with the ceilings below: ticks are whole numbers, so sample n has
        // fallen by this tick exactly when n x 21477273 / 44100 does not exceed it.
        p.n = tick * frame_hz / master_clock_hz;
        p.at = (p.n * master_clock_hz + frame_hz - 1) / frame_hz;
        p.next = ((p.n + 1) * master_clock_hz + frame_hz - 1) / frame_hz;
    } else {
        p.n = static_cast<std::uint64_t>(static_cast<unsigned __int128>(tick) * frame_hz / master_clock_hz);
        p.at = cd_sample_tick(p.n);
        p.next = cd_sample_tick(static_cast<unsigned __int128>(p.n) + 1);
    }
    // The index is reduced modulo 44100 before the multiplication so that the product cannot
    // overflow. The result is the accumulator that belongs to the next tick, so step_frame_clock
    // can carry on from here.
    p.phase = static_cast<std::uint32_t>((((p.n + 1) % frame_hz) * frame_remainder + (frame_hz - 1)) % frame_hz);
    // A next tick past 2^64 - 1 reads 0 and is never remembered.
    if (p.next > p.at) last = p;
    return p;
}

void rederive_cd_clock(CdAudio& audio, std::uint64_t tick) {
    const CdClockPoint p = cd_clock_point(tick);
    // If samples went by uncollected, the held one is stale and is replaced by silence. Silence is
    // marked ready because it needs no sector reader, and mix_frame faults on a held sample that
    // is not ready.
    if (p.n != audio.cdda_index) {
        audio.cdda_sample = {0, 0};
        audio.cdda_faded = {0, 0};
        audio.cdda_ready = true;
    }
    audio.cdda_index = p.n;
    audio.cdda_tick = p.at;
    audio.cdda_next_tick = p.next;
    audio.cdda_phase = p.phase;
    audio.cdda_clock = tick;
}

std::array<std::int16_t, 2> unpack(std::uint32_t word) {
    return {static_cast<std::int16_t>(word & 0xFFFF), static_cast<std::int16_t>(word >> 16)};
}

// The result is unsigned and wider than the sample because -32768 has the magnitude 32768, which
// 16 signed bits cannot hold.
std::uint32_t magnitude(std::int16_t s) { return s < 0 ? static_cast<std::uint32_t>(-std::int32_t{s}) : s; }

// FNV-1a over the four bytes, left before right and low before high, taken by shifts so the hash
// does not depend on the host's byte order. A frame counts as nonzero once, even if both sides
// sound.
void absorb(std::uint64_t& hash, std::uint32_t& peak, std::uint64_t& nonzero, AudioFrame f) {
    const std::uint32_t l = static_cast<std::uint16_t>(f.left);
    const std::uint32_t r = static_cast<std::uint16_t>(f.right);
    for (const std::uint32_t byte : {l & 0xFFu, l >> 8, r & 0xFFu, r >> 8}) {
        hash = (hash ^ byte) * fnv_prime;
    }
    peak = std::max({peak, magnitude(f.left), magnitude(f.right)});
    if (f.left != 0 || f.right != 0) ++nonzero;
}

void advance_sources(std::uint64_t tick, CdControl& cd, Adpcm& adpcm) {
    if (adpcm.enabled) {
        adpcm.advance_to(tick, &cd);
    } else {
        cd.advance_to(tick);
    }
}

}  // namespace

bool audio_detail::cd_sample_clock_consistent(const CdAudio& audio) {
    if (audio.cdda_phase >= frame_hz || audio.cdda_clock < audio.latch_tick) return false;
    const CdClockPoint p = cd_clock_point(audio.cdda_clock);
    // Whether the samples were taken or only counted, the last one is the
    // clock's own: its index and its tick.
    if (audio.cdda_index != p.n || audio.cdda_tick != p.at) return false;
    // Past the last sample tick the accumulator stays where stepping left it.
    return audio.cdda_next_tick == p.next && (p.next == 0 || audio.cdda_phase == p.phase);
}

void AudioOutput::enable(AudioProfile profile_, std::uint32_t rate, AudioTiming timing_) {
    // The enabled flag catches a second call; the clock and frame counts catch a call after sound
    // has already been made.
    if (enabled || clock != 0 || frames != 0) throw Fault("audio output must be enabled before guest execution");
    check_settings(profile_, rate, timing_);
    // The new state is built aside and moved in only when complete, so an exception on the way
    // leaves the output disabled and unchanged.
    auto fresh = std::make_unique<Processing>();
    fresh->profile = profile_;
    fresh->timing = timing_;
    fresh->resampler = StereoResampler(rate);
    fresh->latency_source_frames = fresh->resampler.latency_source_frames();
    processing = std::move(fresh);
    enabled = true;
    // Puts output frames on the CD-sample grid: 488 is the ceiling of 21477273 / 44100 and 572 the
    // matching accumulator, so frame k and CD sample k share a tick. The legacy timing keeps the
    // defaults 487 and 573, which round down instead.
    if (timing_ == AudioTiming::vesk) {
        next_frame_tick = 488;
        frame_phase = 572;
    }
}

// Walks output frames and CD samples in time order up to the target, bringing the sources to each
// event before reading them, then covers the stretch after the last event. The tick may equal the
// previous one but not precede it.
void AudioOutput::advance_to(std::uint64_t tick, CdControl& cd, Adpcm& adpcm, Psg& psg) {
    CdAudio& audio = cd.audio;
    if (tick < audio.cdda_clock) throw Fault("CPU/CD sample clock regression");
    // With nothing to mix or sample there are no events to stop at, so the sources go to the
    // target in one stride and the CD-sample clock is worked out directly.
    if (!enabled && !cd.audio_enabled) {
        advance_sources(tick, cd, adpcm);
        if (cd.enabled) rederive_cd_clock(audio, tick);
        return;
    }
    if (enabled && tick < clock) throw Fault("CPU/audio output clock regression");
    // CD audio without the output still needs the sector cache.
    if (!processing) processing = std::make_unique<Processing>();

    std::uint64_t cd_samples = 0;
    std::uint64_t output_frames = 0;
    for (;;) {
        const bool frame_pending = enabled;
        const bool sample_pending = cd.audio_enabled && audio.cdda_next_tick != 0;
        if (!frame_pending && !sample_pending) break;
        // An event that is not pending stands at the largest tick, so the minimum picks the other
        // one.
        const std::uint64_t d = frame_pending ? next_frame_tick : UINT64_MAX;
        const std::uint64_t e = sample_pending ? audio.cdda_next_tick : UINT64_MAX;
        const std::uint64_t at = std::min(d, e);
        if (at > tick) break;
        // On a tie both flags are set and both events are handled in the same pass.
        const bool frame_due = frame_pending && d <= e;
        const bool sample_due = sample_pending && e <= d;
        // Each kind of event has its own limit of 441000 per call, so a huge jump in the tick
        // faults instead of running on.
        if ((sample_due && ++cd_samples > events_per_advance) || (frame_due && ++output_frames > events_per_advance)) {
            throw Fault("audio source/output advance exceeds ten-second work bound");
        }

        advance_sources(at, cd, adpcm);
        if (frame_due) psg.advance_to(at);
        // The CD sample comes before the mix because under the vesk timing both fall on the same
        // tick, and the frame must hear the sample just taken.
        if (sample_due) {
            bool reader_present = true;
            audio.cdda_sample = unpack(audio.cursor.sample(cd, processing->cdda_cache, reader_present));
            // A missing reader is only recorded here; it becomes a fault when mix_frame needs the
            // sample.
            audio.cdda_ready = reader_present;
            const double gain = cd.fader_gain(false);
            audio.cdda_faded = {static_cast<std::int16_t>(fade(audio.cdda_sample[0], gain)),
                                static_cast<std::int16_t>(fade(audio.cdda_sample[1], gain))};
            audio.cdda_tick = at;
            ++audio.cdda_index;
            // Running out of ticks just ends CD sampling, with 0 as the mark for no further
            // sample. For the output frame clock below it is a fault.
            if (!step_frame_clock(audio.cdda_next_tick, audio.cdda_phase)) audio.cdda_next_tick = 0;
        }
        if (frame_due) {
            mix_frame(cd, adpcm, psg);
            if (!step_frame_clock(next_frame_tick, frame_phase)) throw Fault("audio output clock overflow");
        }
    }

    // The generator is not moved in this last stretch; it stays at the last frame until the next
    // frame or another caller advances it.
    advance_sources(tick, cd, adpcm);
    if (!cd.audio_enabled) rederive_cd_clock(audio, tick);
    audio.cursor.observe(cd);
    if (enabled && processing->timing == AudioTiming::legacy) processing->cursor.observe(cd);
    // The clocks are written last, so a fault on the way leaves them at the previous tick.
    audio.cdda_clock = tick;
    if (enabled) clock = tick;
}

std::uint64_t AudioOutput::next_event_tick(const CdControl& cd) const {
    std::uint64_t at = UINT64_MAX;
    if (!cd.audio_enabled) return at;
    if (enabled) at = next_frame_tick;
    if (cd.audio.cdda_next_tick != 0) at = std::min(at, cd.audio.cdda_next_tick);
    return at;
}

bool AudioOutput::state_in_range(const CdControl& cd) const {
    const bool needs_processing = enabled || (cd.enabled && cd.audio_enabled);
    return head < ring_frames && pending_pcm_frames <= ring_frames && frames >= pending_pcm_frames &&
           frames >= discarded_frames && frames >= mixed_nonzero && frame_phase < frame_hz && peak <= peak_max &&
           (!needs_processing || processing) && frame_due_in_time();
}

bool AudioOutput::filtered_counters_consistent() const {
    // The raw profile appends its frames directly and never feeds the resampler, so there is
    // nothing to compare.
    if (!processing || processing->profile != AudioProfile::filtered) return true;
    const StereoResampler& r = processing->resampler;
    return processing->source_frames == r.input_frames && frames == r.output_frames;
}

bool AudioOutput::frame_due_in_time() const {
    // The comparison with the clock is strict because a frame due at the clock itself would
    // already have been mixed.
    return !enabled || (clock < next_frame_tick && next_frame_tick - clock <= longest_frame_ticks);
}

bool AudioOutput::psg_in_step(const Psg& psg, std::uint64_t tick) const {
    // A next frame at or before the generator is the frame rule's to refuse.
    return !enabled || (psg.clock <= tick && (next_frame_tick <= psg.clock ||
                                              next_frame_tick - psg.clock <= longest_frame_ticks));
}

bool AudioOutput::cursors_observed(const CdControl& cd) const {
    // Lets a copy observe the drive and compares it with the original, so the check changes
    // nothing.
    auto unmoved = [&cd](const CdAudio::Cursor& cursor) {
        CdAudio::Cursor again = cursor;
        again.observe(cd);
        return again == cursor;
    };
    // With both paths off, advance_to returns before any cursor observes the drive, so a cursor
    // may rightly lag behind it.
    if (!enabled && !cd.audio_enabled) return true;
    if (!unmoved(cd.audio.cursor)) return false;
    return !enabled || !processing || processing->timing != AudioTiming::legacy || unmoved(processing->cursor);
}

void AudioOutput::mix_frame(CdControl& cd, const Adpcm& adpcm, const Psg& psg) {
    Processing& proc = *processing;
    const bool vesk = proc.timing == AudioTiming::vesk;

    // The vesk timing takes the output held since the generator's last refresh or direct sample
    // write; the legacy timing works it out afresh from the registers.
    const std::array<std::int16_t, 2> p = vesk ? psg.held_pcm() : psg.sample_pcm();
    std::int16_t a = 0;
    if (adpcm.enabled && adpcm.playing && (adpcm.control & 0x80) == 0) {
        a = adpcm_part(adpcm.value);
    }
    std::array<std::int16_t, 2> c{};
    // The legacy timing reads the disc itself through its own cursor, whether or not CD audio is
    // attached. The vesk timing reuses the sample that advance_to took.
    if (!vesk) {
        bool reader_present = true;
        c = unpack(proc.cursor.sample(cd, proc.cdda_cache, reader_present));
        if (!reader_present) throw Fault("CD audio playback requires a sector provider");
    } else if (cd.audio_enabled) {
        if (!cd.audio.cdda_ready) throw Fault("CD audio playback requires a sector provider");
        c = cd.audio.cdda_sample;
    }
    // The sources are counted before fading, so a part faded to silence still counts as sounding.
    if (p[0] != 0 || p[1] != 0) ++psg_nonzero;
    if (a != 0) ++adpcm_nonzero;
    if (c[0] != 0 || c[1] != 0) ++cdda_nonzero;

    // The fader applies to ADPCM and CD audio with separate gains; the generator is mixed unfaded.
    // ADPCM is mono and goes equally to both sides.
    const double adpcm_gain = cd.fader_gain(true);
    const double cd_gain = cd.fader_gain(false);
    const std::int32_t fa = fade(a, adpcm_gain);
    const std::int32_t cl = fade(c[0], cd_gain);
    const std::int32_t cr = fade(c[1], cd_gain);
    const AudioFrame mixed = {mix_side(p[0], cl, fa), mix_side(p[1], cr, fa)};

    if (proc.profile == AudioProfile::raw) {
        append(mixed);
        return;
    }
    ++proc.source_frames;
    // The raw statistics cover the unfiltered mix, while append keeps those of the sound actually
    // queued.
    absorb(proc.raw_pcm_hash, proc.raw_peak, proc.raw_mixed_nonzero, mixed);

    // The filter gets the full sums because it halves them itself in floating point. Passing the
    // halved and clamped samples would halve twice and lose fractions and peaks.
    const std::array<std::int32_t, 2> sums = vesk ? psg.held_sum() : psg.sample_sum();
    const std::array<std::int16_t, 2> f = proc.psg_filter.process(sums[0], sums[1]);
    // While bit 7 is set the filter restarts on each frame, so no earlier sound leaks into what
    // follows.
    if ((adpcm.control & 0x80) != 0) proc.adpcm_filter.reset();
    // Unlike the raw part, this runs even when playback has stopped, letting the filter settle.
    // The gain goes in as a target to be smoothed, so the result must not be faded again.
    const std::int32_t q =
        adpcm.enabled ? proc.adpcm_filter.process(adpcm.value, static_cast<float>(adpcm_gain)) : 0;
    const AudioFrame filtered = {mix_side(f[0], cl, q), mix_side(f[1], cr, q)};
    // The resampler decides how many frames come out of each push, so the count of output frames
    // can differ from source_frames.
    const StereoResampler::Output out = proc.resampler.push(filtered);
    for (std::uint32_t i = 0; i < out.count; ++i) append(out.frames[i]);
}

void AudioOutput::append(AudioFrame frame) {
    // A full ring drops its oldest frame to make room, so a front end that drains too rarely loses
    // old sound, not new.
    if (pending_pcm_frames == ring_frames) {
        head = (head + 1) % ring_frames;
        --pending_pcm_frames;
        ++discarded_frames;
    }
    ring[(head + pending_pcm_frames) % ring_frames] = frame;
    ++pending_pcm_frames;
    // Hash, peak and counts take in each frame as it is queued, so neither discarding nor draining
    // alters them.
    absorb(pcm_hash, peak, mixed_nonzero, frame);
    ++frames;
}

std::vector<std::int16_t> AudioOutput::drain() {
    std::vector<std::int16_t> samples;
    samples.reserve(2 * pending_pcm_frames);
    // Reading wraps around the ring: with head 8190 and four frames queued it takes slots 8190,
    // 8191, 0 and 1, and head ends at 2.
    for (std::uint64_t i = 0; i < pending_pcm_frames; ++i) {
        const AudioFrame& f = ring[(head + i) % ring_frames];
        samples.push_back(f.left);
        samples.push_back(f.right);
    }
    head = (head + pending_pcm_frames) % ring_frames;
    pending_pcm_frames = 0;
    return samples;
}

// Without a processing state these accessors answer with the values a default one holds, so
// callers need not check for it.
AudioProfile AudioOutput::profile() const { return processing ? processing->profile : AudioProfile::raw; }

AudioTiming AudioOutput::timing() const { return processing ? processing->timing : AudioTiming::vesk; }

std::uint32_t AudioOutput::output_rate() const { return processing ? processing->resampler.rate : cd_sample_rate_hz; }

AudioProcessingStats AudioOutput::processing_stats() const {
    if (!processing) return {0, fnv_offset_basis, 0, 0, 0};
    return {processing->source_frames, processing->raw_pcm_hash, processing->raw_mixed_nonzero, processing->raw_peak,
            processing->latency_source_frames};
}

// Does nothing while no processing state exists, so it may be called before the output is enabled.
void AudioOutput::reset_adpcm_filter() {
    if (processing) processing->adpcm_filter.reset();
}

}  // namespace kov

