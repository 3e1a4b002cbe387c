// WAV capture: a 44-byte RIFF header, then the frames, little-endian.
#include "desktop/wave_writer.hpp"

#include <stdexcept>

namespace kov {

namespace {

constexpr std::uint32_t max_capture_seconds = 120;
constexpr std::uint32_t bytes_per_frame = 4;  // two 16-bit channels

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

void put_byte(std::FILE* f, unsigned value) {
    if (std::fputc(static_cast<int>(value & 0xFFu), f) == EOF) fail("WAV write failed");
}

void put_u16(std::FILE* f, std::uint32_t v) {
    put_byte(f, v);
    put_byte(f, v >> 8);
}

void put_u32(std::FILE* f, std::uint32_t v) {
    put_u16(f, v);
    put_u16(f, v >> 16);
}

void put_tag(std::FILE* f, const char* tag, std::size_t size) {
    if (std::fwrite(tag, 1, size, f) != size) fail("WAV header write failed");
}

}  // namespace

WaveWriter::WaveWriter(const std::string& path, std::uint32_t frames, std::uint32_t rate)
    : capacity_(frames), rate_(rate) {
    if (frames == 0 || (rate != 44100 && rate != 48000) || frames > rate * max_capture_seconds)
        fail("WAV capture requires 44100 or 48000 Hz and 1..120 seconds of frames");
    file_ = std::fopen(path.c_str(), "wbx");
    if (!file_) fail("Cannot create new WAV capture");
    try {
        header();
        // On disk at once, so a capture cut short still starts with a header.
        if (std::fflush(file_) != 0) fail("WAV header write failed");
    } catch (...) {
        std::fclose(file_);
        file_ = nullptr;
        throw;
    }
}

WaveWriter::~WaveWriter() {
    if (!file_) return;
    try {
        header();
    } catch (const std::runtime_error&) {
        // Best effort only: the file keeps whichever header it had.
    }
    std::fclose(file_);
}

void WaveWriter::header() {
    if (std::fseek(file_, 0, SEEK_SET) != 0) fail("WAV header seek failed");
    const std::uint32_t data_bytes = bytes_per_frame * written_;
    put_tag(file_, "RIFF", 4);
    put_u32(file_, 36 + data_bytes);
    put_tag(file_, "WAVEfmt ", 8);
    put_u32(file_, 16);  // format chunk size
    put_u16(file_, 1);   // PCM
    put_u16(file_, 2);   // channels
    put_u32(file_, rate_);
    put_u32(file_, rate_ * bytes_per_frame);
    put_u16(file_, bytes_per_frame);
    put_u16(file_, 16);  // bits per sample
    put_tag(file_, "data", 4);
    put_u32(file_, data_bytes);
}

void WaveWriter::write(std::span<const std::int16_t> samples) {
    if (!file_ || samples.size() % 2 != 0) fail("Invalid WAV stereo write");
    const std::size_t offered = samples.size() / 2;
    const std::size_t room = capacity_ - written_;
    const std::size_t frames = offered < room ? offered : room;
    for (std::size_t i = 0; i < frames * 2; ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        put_byte(file_, v);
        put_byte(file_, v >> 8u);
        if (i % 2 == 1) ++written_;
    }
    if (offered > room) truncated_ = true;
}

void WaveWriter::finish() {
    if (!file_) return;
    header();
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) fail("WAV finalization failed");
}

}  // namespace kov
