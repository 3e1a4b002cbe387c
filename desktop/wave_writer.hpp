// Captures the machine's sound into a new RIFF/WAVE file of 16-bit stereo
// PCM, up to a frame count fixed when the file is created.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/output_file.hpp"

namespace kov {

// The longest capture, in seconds of frames at the file's rate; the command
// line's frame count is checked against it too.
inline constexpr std::uint32_t wave_capture_max_seconds = 120;

class WaveWriter {
public:
    // frames: 1..rate*wave_capture_max_seconds; rate: a presentation rate
    // (44100 or 48000). The file must not exist.
    WaveWriter(const std::string& path, std::uint32_t frames, std::uint32_t rate);
    // The same, with the file meeting the given failures.
    WaveWriter(const std::string& path, std::uint32_t frames, std::uint32_t rate, const OutputFaults& faults);
    // Closes a file that was not finished. The header is rewritten for the
    // frames written, as well as it can be, so an abandoned capture still
    // plays what it holds.
    ~WaveWriter();
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    // Interleaved left, right samples; frames beyond the capacity are dropped.
    void write(std::span<const std::int16_t> samples);
    // Rewrites the header with the frames written and closes the file.
    void finish();
    // Closes the file without its final header and removes it while its
    // name still holds it: a run refused at start-up leaves no capture.
    void discard();

    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t written() const { return written_; }
    std::uint32_t rate() const { return rate_; }
    bool truncated() const { return truncated_; }

private:
    void header();

    OutputFile file_;  // open from construction until finish
    std::uint32_t capacity_ = 0;
    std::uint32_t written_ = 0;
    std::uint32_t rate_ = 0;
    bool truncated_ = false;
};

}  // namespace kov
