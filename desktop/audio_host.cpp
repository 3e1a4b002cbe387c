// The audio host on SDL2's queued audio: the queue of an audio device opened
// without a callback stands in for an SDL3 device stream.
#include "desktop/audio_host.hpp"

#include <SDL.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "sound/audio_rates.hpp"

namespace kov {

namespace {

// Feeds 16-bit stereo PCM into an SDL device queue and counts what went in, what was discarded and
// how much still waits. Submitting, pausing and reading statistics share one record in Impl and
// query the queue under the device lock. When a chunk would push the queue past its bound, the
// whole queue is discarded first, which keeps the delay short without waiting. Audio submitted
// while paused is counted as dropped and never queued.
constexpr std::uint64_t bytes_per_frame = 4;
// Device buffer asked for: about 23 ms at 44100 Hz.
constexpr Uint16 device_buffer_frames = 1024;

void checked(bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string(step) + ": " + SDL_GetError());
}

[[noreturn]] void overflow() { throw std::overflow_error("Audio host statistics overflow"); }

// Subtracting first keeps the test itself from wrapping: with a at the maximum, b = 1 gives true
// and b = 0 gives false.
bool add_overflows(std::uint64_t a, std::uint64_t b) { return a > std::numeric_limits<std::uint64_t>::max() - b; }

}  // namespace

struct AudioHost::Impl {
    SDL_AudioDeviceID stream = 0;
    bool audio_initialized = false;
    bool paused = false;
    AudioHostStats stats;

    SDL_AudioSpec requested{};
    SDL_AudioSpec obtained{};

    // SDL2 converts from the requested format to the device's behind the
    // queue; the requested spec is the input side, the obtained one both the
    // output side and the device's format.
    void formats() {
        if (requested.freq <= 0 || requested.channels == 0 || obtained.freq <= 0 || obtained.channels == 0)
            throw std::runtime_error("Invalid SDL audio format");
        stats.input_rate = static_cast<std::uint32_t>(requested.freq);
        stats.input_channels = requested.channels;
        stats.input_format = requested.format;
        stats.output_rate = static_cast<std::uint32_t>(obtained.freq);
        stats.output_channels = obtained.channels;
        stats.output_format = obtained.format;
        stats.device_rate = static_cast<std::uint32_t>(obtained.freq);
        stats.device_channels = obtained.channels;
        stats.device_format = obtained.format;
        stats.device_sample_frames = obtained.samples;
    }

    // The peak only sees sizes present at a query, which is why submit queries again after
    // queueing.
    void query() {
        stats.queued_bytes = SDL_GetQueuedAudioSize(stream);
        stats.queued_frames = stats.queued_bytes / bytes_per_frame;
        if (stats.queued_frames > stats.peak_queue_frames) stats.peak_queue_frames = stats.queued_frames;
    }

    // Both counters are checked before the queue is touched, so an overflow throws with the queued
    // audio and both counts intact. Callers hold the device lock throughout; the closing query
    // makes the figures show the emptied queue.
    void clear() {
        query();
        if (add_overflows(stats.dropped_frames, stats.queued_frames) || add_overflows(stats.clears, 1)) overflow();
        // Frames the device pulls between the query and the clear were
        // played, not dropped; the count can only err towards dropped.
        SDL_ClearQueuedAudio(stream);
        stats.dropped_frames += stats.queued_frames;
        ++stats.clears;
        query();
    }

    // The device is closed before its subsystem, and both markers are reset, so this works from
    // any stage of a partial setup and a second call does nothing.
    void release() {
        if (stream != 0) SDL_CloseAudioDevice(stream);
        stream = 0;
        if (audio_initialized) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audio_initialized = false;
    }
};

namespace {

// Holds the device lock for one queue operation; released on every exit.
class DeviceLock {
public:
    explicit DeviceLock(SDL_AudioDeviceID device) : device_(device) { SDL_LockAudioDevice(device_); }
    ~DeviceLock() { SDL_UnlockAudioDevice(device_); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    SDL_AudioDeviceID device_;
};

}  // namespace

AudioHost::AudioHost(std::uint32_t rate) : impl_(std::make_unique<Impl>()) {
    if (!presentation_rate(rate)) throw std::invalid_argument("Audio input rate requires 44100 or 48000");
    Impl& s = *impl_;
    try {
        checked(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0, "initialize SDL audio");
        s.audio_initialized = true;
        s.requested.freq = static_cast<int>(rate);
        s.requested.format = AUDIO_S16LSB;
        s.requested.channels = 2;
        s.requested.samples = device_buffer_frames;
        s.requested.callback = nullptr;
        s.stream = SDL_OpenAudioDevice(nullptr, 0, &s.requested, &s.obtained, 0);
        checked(s.stream != 0, "open SDL audio output");
        s.formats();
        // SDL opens devices paused, so nothing plays until this call.
        SDL_PauseAudioDevice(s.stream, 0);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the partial setup is undone
        // here.
        s.release();
        throw;
    }
}

AudioHost::~AudioHost() { impl_->release(); }

void AudioHost::submit(std::span<const std::int16_t> samples) {
    Impl& s = *impl_;
    const std::size_t n = samples.size();
    if (n % 2 != 0) throw std::invalid_argument("Audio submission requires complete stereo frames");
    if (n > audio_max_submit_samples) throw std::length_error("Audio submission exceeds bounded queue");
    const std::uint64_t frames = n / 2;
    if (add_overflows(s.stats.submitted_frames, frames)) overflow();
    DeviceLock lock(s.stream);
    if (s.paused) {
        if (add_overflows(s.stats.dropped_frames, frames)) overflow();
        s.stats.submitted_frames += frames;
        s.stats.dropped_frames += frames;
    } else {
        s.query();
        // 2 * n is the chunk in bytes. A full chunk of 8820 samples takes 17640 bytes and fits
        // only an empty queue: with one 4-byte frame still waiting, 17644 exceeds the bound and
        // the queue is cleared.
        if (s.stats.queued_bytes + 2 * n > audio_queue_bound_bytes) s.clear();
        if (n != 0) {
            checked(SDL_QueueAudio(s.stream, samples.data(), static_cast<Uint32>(2 * n)) == 0, "queue SDL audio PCM");
        }
        s.stats.submitted_frames += frames;
    }
    s.query();
}

void AudioHost::set_paused(bool paused) {
    Impl& s = *impl_;
    // Repeating the current state changes nothing, so pauses counts real transitions only.
    if (paused == s.paused) return;
    if (paused) {
        if (s.stats.pauses == std::numeric_limits<std::uint64_t>::max()) overflow();
        SDL_PauseAudioDevice(s.stream, 1);
        s.paused = true;
        ++s.stats.pauses;
        DeviceLock lock(s.stream);
        s.clear();
    } else {
        {
            // Clearing comes before the device restarts, so playback resumes with new audio only.
            // This counts as a clear even when the queue is already empty.
            DeviceLock lock(s.stream);
            s.clear();
        }
        SDL_PauseAudioDevice(s.stream, 0);
        s.paused = false;
    }
}

// The reference is to the live record, so later calls change what the caller sees.
const AudioHostStats& AudioHost::stats() const {
    Impl& s = *impl_;
    {
        DeviceLock lock(s.stream);
        s.query();
    }
    s.formats();
    return s.stats;
}

}  // namespace kov
