// The 44100 -> 48000 Hz resampler with its Q30 kernel, and the presentation
// filters. Expected values come from tests/cd/reference/audio_reference.py.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "sound/audio_filters.hpp"
#include "sound/stereo_resampler.hpp"

namespace kov {
namespace {

// Pins the exact integer output of the resampler and of two presentation filters, either value by
// value or through one hash. The fnv helper folds a frame list into 64 bits, left before right and
// low byte before high, so order counts as well as values. These objects carry state from call to
// call, so inputs must be fed in sequence and each test builds its own. Tests also read that state
// directly, or compare a reset object with a fresh one.
std::uint64_t fnv(const std::vector<AudioFrame>& frames) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const AudioFrame& f : frames) {
        const auto l = static_cast<std::uint16_t>(f.left);
        const auto r = static_cast<std::uint16_t>(f.right);
        for (unsigned b : {l & 0xFFu, unsigned(l >> 8), r & 0xFFu, unsigned(r >> 8)}) h = (h ^ b) * 0x100000001b3ull;
    }
    return h;
}

TEST(ResamplerKernel, MatchesTheReferenceTapsAndEveryRowSumsToUnity) {
    const auto& k = audio_detail::kernel;
    EXPECT_EQ(k[0][31], 973916112);
    EXPECT_EQ(k[80][31], 675622705);
    EXPECT_EQ(k[80][32], 675622707);
    EXPECT_EQ(k[159][0], 0);
    EXPECT_EQ(k[159][1], 3357);
    EXPECT_EQ(k[159][2], -24242);
    EXPECT_EQ(k[159][3], 76756);
    EXPECT_EQ(k[37][40], -4162421);
    // Taps are scaled so that 1 << 30 is unity; a row with another sum would change the level of a
    // constant input at that phase.
    for (std::size_t r = 0; r < k.size(); ++r) {
        std::int64_t sum = 0;
        for (std::int32_t tap : k[r]) sum += tap;
        EXPECT_EQ(sum, std::int64_t{1} << 30) << "row " << r;
    }
}

TEST(Resampler, OnlyTheTwoRatesAreAccepted) {
    for (std::uint32_t rate : {0u, 22050u, 44101u, 96000u}) {
        EXPECT_THROW(StereoResampler{rate}, std::invalid_argument) << rate;
    }
    try {
        StereoResampler r(32000);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "audio output rate must be 44100 or 48000");
    }
}

TEST(Resampler, At44100FramesPassUnchanged) {
    StereoResampler r(44100);
    const auto out = r.push({-5, 32767});
    ASSERT_EQ(out.count, 1u);
    EXPECT_EQ(out.frames[0], (AudioFrame{-5, 32767}));
    // Phase and write index stay at zero because this rate has nothing to interpolate, yet the
    // output count still advances.
    EXPECT_EQ(r.phase, 0u);
    EXPECT_EQ(r.write_index, 0u);
    EXPECT_EQ(r.output_frames, 1u);
}

TEST(Resampler, EveryHundredFortySevenInputsGiveOneHundredSixtyOutputs) {
    StereoResampler r(48000);
    std::uint64_t produced = 0;
    for (std::uint64_t n = 1; n <= 147 * 3 + 5; ++n) {
        produced += r.push({1, 1}).count;
        // The total is the floor of 160n/147, checked after each push. At n = 11 it is 11 and at n
        // = 12 it is 13, so the twelfth push must give two frames.
        ASSERT_EQ(produced, 160 * n / 147) << n;
        ASSERT_EQ(r.output_frames, produced);
        // The phase is the remainder of that same division: 13 after one push, 9 after twelve.
        ASSERT_EQ(r.phase, 160 * n % 147);
        ASSERT_EQ(r.write_index, n % 64);
    }
    r.reset();
    EXPECT_EQ(r, StereoResampler(48000));
}

TEST(Resampler, MatchesTheReferenceOutput) {
    StereoResampler r(48000);
    std::vector<AudioFrame> out;
    for (int i = 0; i < 300; ++i) {
        const AudioFrame in = {static_cast<std::int16_t>(static_cast<int>(30000 * std::sin(i * 0.3))),
                               static_cast<std::int16_t>((i * 977) % 65536 - 32768)};
        const auto o = r.push(in);
        for (std::uint32_t j = 0; j < o.count; ++j) out.push_back(o.frames[j]);
    }
    // 300 inputs give 48000 / 147 = 326 whole frames, with a remainder of 78 left in the phase.
    ASSERT_EQ(out.size(), 326u);
    EXPECT_EQ(out[0], (AudioFrame{0, 0}));
    EXPECT_EQ(out[1], (AudioFrame{0, 1}));
    EXPECT_EQ(out[2], (AudioFrame{0, -2}));
    EXPECT_EQ(out[100], (AudioFrame{-17221, 25362}));
    EXPECT_EQ(fnv(out), 3049666181422556573ull);
}

TEST(PresentationFilters, PsgDcBlockerMatchesTheReference) {
    // Steps up, down and past the range show the slow decay and the clamp. A held 1000 starts at
    // 500 and sinks; the return to zero undershoots to -149; 123457 would pass 16 bits even when
    // halved, so 32767 is expected.
    const std::vector<std::array<std::int32_t, 2>> in = {
        {1000, -2000}, {1000, -2000}, {1000, -2000}, {1000, -2000}, {1000, -2000}, {65000, -65000}, {65000, -65000},
        {65000, -65000}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {123457, -7}};
    const std::vector<std::array<std::int16_t, 2>> expected = {
        {500, -1000},     {499, -998},      {498, -997}, {497, -995}, {497, -994}, {32496, -32492}, {32447, -32443},
        {32398, -32395},  {-149, 153},      {-149, 153}, {-149, 153}, {-149, 152}, {32767, 149}};
    PsgPresentationFilter f;
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(f.process(in[i][0], in[i][1]), expected[i]) << "frame " << i;
    }
    f.reset();
    EXPECT_EQ(f, PsgPresentationFilter{});
}

TEST(PresentationFilters, AdpcmFilterMatchesTheReference) {
    const std::vector<std::uint16_t> values = {4095, 4095, 4095, 4095, 0, 0, 0, 0, 2048, 3000, 1000, 2500};
    // The gain changes while samples run, to show that it is smoothed: the ninth sample has gain 0
    // and still yields -9314.
    const std::vector<float> gains = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.25f, 0.0f, 1.0f, 0.75f, 0.1f};
    const std::vector<std::int16_t> expected = {8188,  13076, 15984, 17705, 2333,  -6864,
                                                -12340, -15572, -9314, -1804, -5253, -1351};
    AdpcmPresentationFilter f;
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(f.process(values[i], gains[i]), expected[i]) << "sample " << i;
    }
    f.reset();
    EXPECT_EQ(f, AdpcmPresentationFilter{});
    EXPECT_EQ(f.smoothed_gain, 1.0f);
}

TEST(PresentationFilters, AdpcmFilterRefusesBadInputAndKeepsItsState) {
    AdpcmPresentationFilter f;
    // Moves the filter off its initial state first, so that a refused call which reset it would be
    // noticed too.
    f.process(3000, 0.5f);
    const AdpcmPresentationFilter before = f;
    const float inf = std::numeric_limits<float>::infinity();
    // Each pair has one bad half. 4096 is the first value beyond 12 bits, and NaN needs its own
    // case because ordered comparisons with it are false.
    for (const auto& [value, gain] : std::vector<std::pair<std::uint16_t, float>>{
             {4096, 1.0f}, {0, std::nanf("")}, {0, inf}, {0, -inf}, {0, -0.25f}, {0, 1.0001f}}) {
        SCOPED_TRACE(testing::Message() << value << " " << gain);
        try {
            f.process(value, gain);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "ADPCM presentation requires 12-bit input and gain in [0,1]");
        }
        EXPECT_EQ(f, before);
    }
    // Negative zero compares equal to zero, so it lies within [0,1] despite its sign bit.
    EXPECT_NO_THROW(f.process(4095, -0.0f));
}

}  // namespace
}  // namespace kov
