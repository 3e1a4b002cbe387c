// Plays the machine's sound on the default playback device: 16-bit stereo
// PCM handed over in chunks, with the device queue kept short by clearing
// it rather than waiting, so the machine never blocks on the sound card.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace kov {

struct AudioHostStats {
    std::uint64_t submitted_frames = 0;
    std::uint64_t dropped_frames = 0;
    std::uint64_t clears = 0;
    std::uint64_t pauses = 0;
    std::uint64_t queued_frames = 0;
    std::uint64_t peak_queue_frames = 0;
    std::uint64_t queued_bytes = 0;
    std::uint32_t input_rate = 0;
    std::uint32_t input_channels = 0;
    std::uint32_t input_format = 0;
    std::uint32_t output_rate = 0;
    std::uint32_t output_channels = 0;
    std::uint32_t output_format = 0;
    std::uint32_t device_rate = 0;
    std::uint32_t device_channels = 0;
    std::uint32_t device_format = 0;
    std::int32_t device_sample_frames = 0;
};

// Samples per submission (4410 stereo frames, 100 ms at 44100 Hz).
inline constexpr std::size_t audio_max_submit_samples = 8820;
// Queued bytes beyond which the queue is cleared before more is added.
inline constexpr std::uint64_t audio_queue_bound_bytes = 17640;
// Signed 16-bit little-endian, as SDL numbers the format.
inline constexpr std::uint32_t audio_format_s16le = 0x8010;

class AudioHost {
public:
    // rate: 44100 or 48000.
    explicit AudioHost(std::uint32_t rate);
    ~AudioHost();
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;

    // Interleaved left, right samples; at most 8820 per call.
    void submit(std::span<const std::int16_t> samples);
    void set_paused(bool paused);
    // Refreshes the queue figures and formats, then returns the record.
    const AudioHostStats& stats() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kov
