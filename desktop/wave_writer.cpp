// WAV capture: a 44-byte RIFF header, then the frames, little-endian.
#include "desktop/wave_writer.hpp"

#include <array>
#include <stdexcept>

#include "platform/utf8_path.hpp"
#include "sound/audio_rates.hpp"

namespace kov {

namespace {

constexpr std::uint32_t bytes_per_frame = 4;  // two 16-bit channels
constexpr std::size_t header_bytes = 44;
constexpr std::size_t frames_per_block = 256;  // samples are encoded this many frames at a time

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Little-endian, whatever the host's byte order.
void put_u16(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
    put_u16(at, v);
    put_u16(at + 2, v >> 16);
}

}  // namespace

WaveWriter::WaveWriter(const std::string& path, std::uint32_t frames, std::uint32_t rate)
    : WaveWriter(path, frames, rate, OutputFaults{}) {}

WaveWriter::WaveWriter(const std::string& path, std::uint32_t frames, std::uint32_t rate, const OutputFaults& faults)
    : file_(faults), capacity_(frames), rate_(rate) {
    if (frames == 0 || !presentation_rate(rate) || frames > rate * wave_capture_max_seconds)
        fail("WAV capture requires 44100 or 48000 Hz and 1..120 seconds of frames");
    if (file_.create(path_from_utf8(path)) != CreateOutcome::created) fail("Cannot create new WAV capture");
    try {
        header();
        // On disk at once, so a capture cut short still starts with a header.
        if (!file_.flush()) fail("WAV header write failed");
    } catch (...) {
        // A capture that could not start is not left behind.
        file_.remove();
        file_.close();
        throw;
    }
}

void WaveWriter::discard() {
    file_.remove();
    file_.close();
}

WaveWriter::~WaveWriter() {
    if (!file_.is_open()) return;
    try {
        header();
    } catch (const std::runtime_error&) {
        // Best effort only: the file keeps whichever header it had.
    }
    file_.close();
}

// The samples still buffered are handed over first, so that a failure of
// theirs is told as a failed sample write and not as the header's.
void WaveWriter::header() {
    if (!file_.flush()) fail("WAV write failed");
    if (!file_.seek(0)) fail("WAV header seek failed");
    const std::uint32_t data_bytes = bytes_per_frame * written_;
    std::array<std::uint8_t, header_bytes> h{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put_u32(&h[4], 36 + data_bytes);
    put_u32(&h[16], 16);  // format chunk size
    put_u16(&h[20], 1);   // PCM
    put_u16(&h[22], 2);   // channels
    put_u32(&h[24], rate_);
    put_u32(&h[28], rate_ * bytes_per_frame);
    put_u16(&h[32], bytes_per_frame);
    put_u16(&h[34], 16);  // bits per sample
    h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
    put_u32(&h[40], data_bytes);
    if (!file_.write(h.data(), h.size())) fail("WAV header write failed");
}

void WaveWriter::write(std::span<const std::int16_t> samples) {
    if (!file_.is_open() || samples.size() % 2 != 0) fail("Invalid WAV stereo write");
    const std::size_t offered = samples.size() / 2;
    const std::size_t room = capacity_ - written_;
    std::size_t frames = offered < room ? offered : room;
    std::array<std::uint8_t, frames_per_block * bytes_per_frame> block;
    const std::int16_t* sample = samples.data();
    while (frames > 0) {
        const std::size_t n = frames < frames_per_block ? frames : frames_per_block;
        for (std::size_t i = 0; i < n * 2; ++i) put_u16(&block[i * 2], static_cast<std::uint16_t>(sample[i]));
        if (!file_.write(block.data(), n * bytes_per_frame)) fail("WAV write failed");
        written_ += static_cast<std::uint32_t>(n);
        sample += n * 2;
        frames -= n;
    }
    if (offered > room) truncated_ = true;
}

void WaveWriter::finish() {
    if (!file_.is_open()) return;
    header();
    if (!file_.close()) fail("WAV finalization failed");
}

}  // namespace kov
