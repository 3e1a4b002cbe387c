// The audio host on SDL's dummy audio driver: the rates and sample format it
// opens, the submissions it refuses, a full queue cleared before more is
// added, and what a pause drops and counts.
#include "desktop/audio_host.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kov {
namespace {

// The dummy audio device plays its queue in real time while running, so
// figures that depend on how much it pulled are checked as bounds.

TEST(AudioHostConstruction, RateAndFormats) {
    EXPECT_THROW(AudioHost(22050), std::invalid_argument);
    try {
        AudioHost host(44101);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Audio input rate requires 44100 or 48000");
    }
    AudioHost host(48000);
    const AudioHostStats& s = host.stats();
    EXPECT_EQ(s.input_rate, 48000u);
    EXPECT_EQ(s.input_channels, 2u);
    EXPECT_EQ(s.input_format, 0x8010u);
    EXPECT_GT(s.device_rate, 0u);
    EXPECT_GT(s.device_channels, 0u);
    EXPECT_GE(s.device_sample_frames, 0);
    EXPECT_EQ(s.submitted_frames, 0u);
}

TEST(AudioHostSubmit, RefusesOddAndOversizedSubmissions) {
    AudioHost host(44100);
    std::vector<std::int16_t> samples(8822, 100);
    try {
        host.submit(std::span(samples).first(8821));  // odd is refused before oversized
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Audio submission requires complete stereo frames");
    }
    try {
        host.submit(samples);
        ADD_FAILURE();
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "Audio submission exceeds bounded queue");
    }
    EXPECT_EQ(host.stats().submitted_frames, 0u);
    host.submit(std::span(samples).first(8820));
    EXPECT_EQ(host.stats().submitted_frames, 4410u);
    EXPECT_LE(host.stats().queued_frames, 4410u);
    host.submit({});
    EXPECT_EQ(host.stats().submitted_frames, 4410u);
    EXPECT_EQ(host.stats().clears, 0u);
}

TEST(AudioHostSubmit, FullQueueIsClearedBeforeMoreIsAdded) {
    AudioHost host(44100);
    std::vector<std::int16_t> samples(8820, 7);
    host.submit(samples);  // 17,640 bytes: exactly the bound, no clear
    EXPECT_EQ(host.stats().clears, 0u);
    host.submit(samples);  // would pass the bound: cleared first
    const AudioHostStats& s = host.stats();
    EXPECT_EQ(s.clears, 1u);
    EXPECT_EQ(s.submitted_frames, 8820u);
    EXPECT_GT(s.dropped_frames, 0u);
    EXPECT_LE(s.dropped_frames, 4410u);
    EXPECT_LE(s.queued_frames, 4410u);
    EXPECT_LE(s.peak_queue_frames, 4410u);
    EXPECT_GT(s.peak_queue_frames, 0u);
}

TEST(AudioHostPause, PausedSubmissionsAreDroppedAndPausesCountOnce) {
    AudioHost host(44100);
    std::vector<std::int16_t> samples(1000, 1);
    host.submit(samples);
    host.set_paused(true);
    host.set_paused(true);
    EXPECT_EQ(host.stats().pauses, 1u);
    EXPECT_EQ(host.stats().clears, 1u);
    EXPECT_EQ(host.stats().queued_frames, 0u);
    const auto dropped = host.stats().dropped_frames;
    host.submit(samples);
    EXPECT_EQ(host.stats().submitted_frames, 1000u);
    EXPECT_EQ(host.stats().dropped_frames, dropped + 500u);
    EXPECT_EQ(host.stats().queued_frames, 0u);
    host.set_paused(false);
    EXPECT_EQ(host.stats().clears, 2u);
    host.set_paused(false);
    EXPECT_EQ(host.stats().clears, 2u);
    EXPECT_EQ(host.stats().pauses, 1u);
    host.submit(samples);
    EXPECT_EQ(host.stats().submitted_frames, 1500u);
}

}  // namespace
}  // namespace kov
