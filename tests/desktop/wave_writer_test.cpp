// The WAV capture: headers before and after finish written out by hand,
// capacity and truncation, refusals, an abandoned capture, and each step's
// message when the disk fails it.
#include "desktop/wave_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "support/host_fixture.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

std::vector<std::uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 44-byte header for n frames at 44100 Hz, written out by hand.
std::vector<std::uint8_t> header_44100(std::uint32_t n) {
    const std::uint32_t data = 4 * n, riff = 36 + data;
    return {'R', 'I', 'F', 'F',
            std::uint8_t(riff), std::uint8_t(riff >> 8), std::uint8_t(riff >> 16), std::uint8_t(riff >> 24),
            'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
            16, 0, 0, 0,            // format chunk size
            1, 0, 2, 0,             // PCM, two channels
            0x44, 0xAC, 0, 0,       // 44100
            0x10, 0xB1, 0x02, 0,    // 176400 bytes per second
            4, 0, 16, 0,            // 4 bytes per frame, 16 bits
            'd', 'a', 't', 'a',
            std::uint8_t(data), std::uint8_t(data >> 8), std::uint8_t(data >> 16), std::uint8_t(data >> 24)};
}

std::string error_of(const std::string& path, std::uint32_t frames, std::uint32_t rate) {
    return test::fault_text<std::runtime_error>([&] { WaveWriter w(path, frames, rate); });
}

TEST(WaveWriter, HeaderBeforeAndAfterFinish) {
    test::ScratchDir dir;
    const std::string path = (dir / "a.wav").string();
    WaveWriter w(path, 10, 44100);
    const std::vector<std::int16_t> samples = {1, -1, 0x1234, -32768};
    w.write(samples);
    w.write({});
    EXPECT_EQ(w.written(), 2u);
    std::vector<std::uint8_t> bytes = read_all(path);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 44), header_44100(0));
    w.finish();
    std::vector<std::uint8_t> expected = header_44100(2);
    for (std::uint8_t b : {0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00, 0x80}) expected.push_back(b);
    EXPECT_EQ(read_all(path), expected);
    EXPECT_THROW(w.write(samples), std::runtime_error);
    w.finish();  // a second finish does nothing
}

TEST(WaveWriter, CapacityAndTruncation) {
    test::ScratchDir dir;
    const std::string path = (dir / "t.wav").string();
    WaveWriter w(path, 3, 44100);
    w.write(std::vector<std::int16_t>(4, 5));
    EXPECT_FALSE(w.truncated());
    w.write(std::vector<std::int16_t>(4, 6));  // room for one of the two frames
    EXPECT_EQ(w.written(), 3u);
    EXPECT_TRUE(w.truncated());
    w.write(std::vector<std::int16_t>(2, 7));
    EXPECT_EQ(w.written(), 3u);
    EXPECT_TRUE(w.truncated());
    try {
        w.write(std::vector<std::int16_t>(3, 0));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid WAV stereo write");
    }
    w.finish();
    EXPECT_EQ(read_all(path).size(), 44u + 12u);
}

TEST(WaveWriter, Refusals) {
    test::ScratchDir dir;
    const char* range = "WAV capture requires 44100 or 48000 Hz and 1..120 seconds of frames";
    EXPECT_EQ(error_of((dir / "0.wav").string(), 0, 44100), range);
    EXPECT_EQ(error_of((dir / "1.wav").string(), 44100 * 120 + 1, 44100), range);
    EXPECT_EQ(error_of((dir / "2.wav").string(), 100, 32000), range);
    EXPECT_EQ(error_of((dir / "3.wav").string(), 48000 * 120, 48000), test::no_fault);
    EXPECT_EQ(error_of((dir / "4.wav").string(), 44100 * 120, 44100), test::no_fault);
    const std::string existing = (dir / "existing.wav").string();
    std::ofstream(existing) << "untouched";
    EXPECT_EQ(error_of(existing, 10, 44100), "Cannot create new WAV capture");
    const auto kept = read_all(existing);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "untouched");
    EXPECT_EQ(error_of((dir / "missing/dir.wav").string(), 10, 44100), "Cannot create new WAV capture");
}

TEST(WaveWriter, UnfinishedCaptureKeepsAHeaderForWhatItHolds) {
    // A run that ends on an error destroys the writer without finish.
    test::ScratchDir dir;
    const std::string path = (dir / "abandoned.wav").string();
    {
        WaveWriter w(path, 100, 44100);
        w.write(std::vector<std::int16_t>(10, 3));
    }
    const auto bytes = read_all(path);
    ASSERT_EQ(bytes.size(), 44u + 20u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 44), header_44100(5));
}

TEST(WaveWriter, ALongBatchArrivesSampleForSampleLowByteFirst) {
    test::ScratchDir dir;
    const std::string path = (dir / "long.wav").string();
    std::vector<std::int16_t> samples(2 * 1000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 331 - 30000);
    WaveWriter w(path, 1000, 44100);
    w.write(samples);
    w.finish();
    std::vector<std::uint8_t> expected = header_44100(1000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint16_t>(i * 331 - 30000);
        expected.push_back(static_cast<std::uint8_t>(v & 0xFF));
        expected.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    EXPECT_TRUE(read_all(path) == expected);
}

TEST(WaveWriter, AFailingDiskIsReportedByTheStepItStops) {
    struct Case {
        const char* name;
        OutputFaults faults;
        std::uint32_t frames;  // offered after construction
        bool finish;
        const char* message;
        bool kept;  // the file stays: only a capture that never started goes
    };
    // Samples wait in the writer's buffer: a full disk shows when the header
    // is written at construction, when a long batch passes the buffer, or
    // when finish hands the last samples over.
    const Case cases[] = {
        {"header", {.capacity = 20}, 0, false, "WAV header write failed", false},
        {"long batch", {.capacity = 1000}, 44100, false, "WAV write failed", true},
        {"last samples", {.capacity = 50}, 4, true, "WAV write failed", true},
        {"close", {.close = true}, 4, true, "WAV finalization failed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        std::string message;
        try {
            WaveWriter w((dir / "f.wav").string(), 44100, 44100, c.faults);
            w.write(std::vector<std::int16_t>(2 * c.frames, 1));
            if (c.finish) w.finish();
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(std::filesystem::exists(dir / "f.wav"), c.kept);
    }
}

}  // namespace
}  // namespace kov
