// Sound generator: register writes, gains and outputs worked by hand, the
// clocking edge cases, and the closed-form advance against a reference that
// walks one master tick and one sound-generator clock at a time.
#include "sound/psg.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/machine_state.hpp"

namespace {

using kov::Psg;
using kov::test::first_difference;
using Stereo16 = std::array<std::int16_t, 2>;
using Stereo32 = std::array<std::int32_t, 2>;

constexpr std::uint32_t R0 = 0x0800, R1 = 0x0801, R2 = 0x0802, R3 = 0x0803, R4 = 0x0804,
                        R5 = 0x0805, R6 = 0x0806, R7 = 0x0807, R8 = 0x0808, R9 = 0x0809;

Psg running() {
    Psg psg;
    psg.enabled = true;
    psg.clocked = true;
    return psg;
}

// Selects channel `index` and writes the given registers in order.
void program(Psg& psg, int index, std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> writes) {
    psg.write(R0, static_cast<std::uint8_t>(index));
    for (const auto& [reg, value] : writes) psg.write(reg, value);
}

// Loads a waveform through R6 while the channel is off, as a guest does.
void load_wave(Psg& psg, int index, const std::array<std::uint8_t, 32>& wave) {
    program(psg, index, {{R4, 0x00}});
    for (std::uint8_t s : wave) psg.write(R6, s);
}

// ---------------------------------------------------------------------------
// Reference: the generator's rules taken one master tick and one PSG clock at
// a time, written apart from the closed form it checks.
namespace reference {

constexpr std::uint32_t gain_table[32] = {341, 287, 241, 203, 171, 143, 121, 101, 85, 72, 60,
                                          51,  42,  36,  30,  25,  21,  18,  15,  12, 10, 9,
                                          7,   6,   5,   4,   3,   3,   2,   2,   1,  0};

std::uint32_t level(std::uint32_t nibble) {
    if (nibble == 0) return 31;
    if (nibble == 8) return 15;
    return 30 - 2 * nibble;
}

std::int32_t gain(const Psg& p, int ch, int side) {
    const int shift = side == 0 ? 4 : 0;
    std::uint32_t a = 31 - (p.channels[ch].control & 31) + level((p.main_balance >> shift) & 15) +
                      level((p.channels[ch].balance >> shift) & 15);
    if (a > 31) a = 31;
    return static_cast<std::int32_t>(gain_table[a]);
}

bool on(const Psg& p, int ch) { return p.channels[ch].control & 0x80; }
bool dda(const Psg& p, int ch) { return p.channels[ch].control & 0x40; }
bool coupled(const Psg& p) { return (p.lfo_control & 3) && on(p, 0) && on(p, 1); }

Stereo16 output(const Psg& p, int ch) {
    const Psg::Channel& c = p.channels[ch];
    if (!on(p, ch)) return {0, 0};
    int sample;
    if (ch >= 4 && (c.noise & 0x80)) {
        sample = (c.noise_lfsr & 1) ? 31 : 0;
    } else if (dda(p, ch)) {
        sample = c.dda;
    } else if (c.frequency >= 1 && c.frequency <= 5 && !(ch <= 1 && coupled(p)) &&
               !(ch == 1 && (p.lfo_control & 0x80))) {
        int total = 0;
        for (int s : c.wave) total += s;
        const int v = p.unipolar ? 2 * total : 2 * total - 992;
        Stereo16 out{};
        for (int side = 0; side < 2; ++side) {
            const double exact = gain(p, ch, side) * v / 32.0;
            const double rounded = exact >= 0 ? static_cast<int>(exact + 0.5) : -static_cast<int>(-exact + 0.5);
            out[side] = static_cast<std::int16_t>(rounded);
        }
        return out;
    } else {
        sample = c.wave[c.wave_index];
    }
    const int v = p.unipolar ? 2 * sample : 2 * sample - 31;
    return {static_cast<std::int16_t>(gain(p, ch, 0) * v), static_cast<std::int16_t>(gain(p, ch, 1) * v)};
}

std::uint32_t lfsr_step(std::uint32_t r) {
    const std::uint32_t bit = ((r >> 0) ^ (r >> 1) ^ (r >> 11) ^ (r >> 12) ^ (r >> 17)) & 1;
    return (r >> 1) | (bit << 17);
}

std::uint32_t period(std::uint32_t f) { return f == 0 ? 4096 : f; }

// One clock of a counter: an event already due fires first, then the clock
// passes, then an event that came due on it fires.
template <typename Fire>
void tick_counter(std::uint32_t& counter, Fire fire) {
    if (counter == 0) counter = fire();
    --counter;
    if (counter == 0) counter = fire();
}

void one_clock(Psg& p) {
    for (int ch = 4; ch < 6; ++ch) {
        Psg::Channel& c = p.channels[ch];
        const std::uint32_t f = c.noise & 31;
        const std::uint32_t noise_period = f == 31 ? 32 : (31 - f) * 64;
        tick_counter(c.noise_counter, [&] {
            c.noise_lfsr = lfsr_step(c.noise_lfsr);
            return noise_period;
        });
    }
    auto plain = [&](int ch) {
        Psg::Channel& c = p.channels[ch];
        tick_counter(c.frequency_counter, [&] {
            c.wave_index = (c.wave_index + 1) & 31;
            return period(c.frequency);
        });
    };
    if (coupled(p)) {
        Psg::Channel& car = p.channels[0];
        Psg::Channel& mod = p.channels[1];
        const bool mod_runs = !dda(p, 1) && !(p.lfo_control & 0x80);
        const bool car_runs = !dda(p, 0);
        const std::uint32_t lfo = p.lfo_frequency == 0 ? 256 : p.lfo_frequency;
        auto fire_mod = [&] {
            mod.wave_index = (mod.wave_index + 1) & 31;
            mod.frequency_counter = lfo * period(mod.frequency);
        };
        auto fire_car = [&] {
            car.wave_index = (car.wave_index + 1) & 31;
            int scale = 1;
            for (int i = 1; i < (p.lfo_control & 3); ++i) scale *= 4;
            int next = car.frequency + (mod.wave[mod.wave_index] - 16) * scale;
            while (next < 0) next += 4096;
            next %= 4096;
            car.frequency_counter = next == 0 ? 4096 : next;
        };
        if (mod_runs && mod.frequency_counter == 0) fire_mod();
        if (car_runs && car.frequency_counter == 0) fire_car();
        if (mod_runs) --mod.frequency_counter;
        if (car_runs) --car.frequency_counter;
        if (mod_runs && mod.frequency_counter == 0) fire_mod();
        if (car_runs && car.frequency_counter == 0) fire_car();
    } else {
        if (on(p, 0) && !dda(p, 0)) plain(0);
        if (on(p, 1) && !dda(p, 1) && !(p.lfo_control & 0x80)) plain(1);
    }
    for (int ch = 2; ch < 6; ++ch) {
        if (on(p, ch) && !dda(p, ch)) plain(ch);
    }
}

void advance_to(Psg& p, std::uint64_t tick) {
    bool stepped = false;
    for (; p.clock < tick; ++p.clock) {
        if (!p.clocked) continue;
        if (++p.phase == 6) {
            p.phase = 0;
            one_clock(p);
            stepped = true;
        }
    }
    if (!p.clocked) p.phase = 0;
    if (stepped) {
        for (int ch = 0; ch < 6; ++ch) p.channels[ch].held = output(p, ch);
    }
}

}  // namespace reference

// ---------------------------------------------------------------------------

TEST(PsgPowerOn, ConstructionAndResetGiveTheSameState) {
    Psg psg;
    EXPECT_FALSE(psg.enabled);
    EXPECT_FALSE(psg.clocked);
    EXPECT_TRUE(psg.unipolar);
    for (const auto& c : psg.channels) {
        EXPECT_EQ(c.noise_lfsr, 1u);
        EXPECT_EQ(c.frequency_counter, 0u);
    }
    Psg used = running();
    program(used, 4, {{R2, 7}, {R4, 0x9F}, {R7, 0x80}});
    used.advance_to(1000);
    used.reset();
    EXPECT_EQ(used, Psg{});
}

TEST(PsgRegisters, GlobalAndChannelRegistersTakeTheirValues) {
    Psg psg;
    // Only address bits 0-3 select the register: the page mirrors them.
    psg.write(0x0BF0, 0xFA);  // R0: only the low three bits select
    EXPECT_EQ(psg.select, 2);
    psg.write(0x0A01, 0x9C);
    EXPECT_EQ(psg.main_balance, 0x9C);
    psg.write(R2, 0x34);
    psg.write(R3, 0xF1);  // high nibble of the value is dropped
    EXPECT_EQ(psg.channels[2].frequency, 0x134);
    psg.write(R2, 0xAB);
    EXPECT_EQ(psg.channels[2].frequency, 0x1AB);
    psg.write(R3, 0x0E);
    EXPECT_EQ(psg.channels[2].frequency, 0xEAB);
    psg.write(R5, 0x5A);
    EXPECT_EQ(psg.channels[2].balance, 0x5A);
    psg.write(R8, 0x42);
    EXPECT_EQ(psg.lfo_frequency, 0x42);
    psg.write(R9, 0x03);
    EXPECT_EQ(psg.lfo_control, 0x03);
    EXPECT_EQ(psg.writes, 9u);
}

TEST(PsgRegisters, IgnoredWritesAreStillCounted) {
    Psg psg;
    program(psg, 3, {{R7, 0x9F}});  // channels 0-3 have no noise
    EXPECT_EQ(psg.channels[3].noise, 0);
    program(psg, 5, {{R7, 0x9F}});
    EXPECT_EQ(psg.channels[5].noise, 0x9F);
    for (std::uint32_t reg = 10; reg < 16; ++reg) psg.write(0x0800 | reg, 0xFF);
    // Select 6 and 7 reach no channel.
    const Psg before_unselected = psg;
    for (std::uint8_t sel : {6, 7}) {
        psg.write(R0, sel);
        for (std::uint32_t reg = 2; reg <= 7; ++reg) psg.write(0x0800 | reg, 0xFF);
    }
    Psg expected = before_unselected;
    expected.select = 7;
    expected.writes = before_unselected.writes + 14;
    EXPECT_EQ(psg, expected);
    EXPECT_EQ(before_unselected.writes, 4u + 6u);
}

TEST(PsgRegisters, UnclockedGeneratorStoresAndCountsButIsSilent) {
    Psg psg;
    psg.enabled = true;
    psg.write(R1, 0xFF);
    load_wave(psg, 0, {31, 31, 31, 31});
    program(psg, 0, {{R2, 1}, {R5, 0xFF}, {R4, 0x9F}});
    psg.advance_to(13);
    EXPECT_EQ(psg.clock, 13u);
    EXPECT_EQ(psg.phase, 0);
    EXPECT_EQ(psg.channels[0].wave_index, 0);
    EXPECT_EQ(psg.channels[0].frequency_counter, 0u);
    EXPECT_EQ(psg.channels[4].noise_lfsr, 1u);
    EXPECT_EQ(psg.sample_sum(), (Stereo32{0, 0}));
    EXPECT_EQ(psg.held_sum(), (Stereo32{0, 0}));
    EXPECT_EQ(psg.writes, 1u + 2u + 32u + 4u);
    // A clocked generator that is not attached is silent too.
    psg.enabled = false;
    psg.clocked = true;
    EXPECT_EQ(psg.sample_sum(), (Stereo32{0, 0}));
    psg.enabled = true;
    EXPECT_NE(psg.sample_sum(), (Stereo32{0, 0}));
}

TEST(PsgWaveData, WritePositionMovesOnlyWhileTheChannelIsOff) {
    Psg psg = running();
    psg.write(R1, 0xFF);
    program(psg, 1, {{R5, 0xFF}, {R4, 0x1F}});
    psg.write(R6, 0xE5);  // reduced to 5 bits
    psg.write(R6, 7);
    EXPECT_EQ(psg.channels[1].wave[0], 5);
    EXPECT_EQ(psg.channels[1].wave[1], 7);
    EXPECT_EQ(psg.channels[1].wave_index, 2);
    EXPECT_EQ(psg.channels[1].wave_data, 7);
    EXPECT_EQ(psg.channels[1].held, (Stereo16{0, 0})) << "an off channel keeps its output";

    // On: the sample lands at the playing position, which stays, and is heard at once.
    psg.write(R4, 0x9F);
    psg.write(R6, 31);
    EXPECT_EQ(psg.channels[1].wave[2], 31);
    EXPECT_EQ(psg.channels[1].wave_index, 2);
    EXPECT_EQ(psg.channels[1].held, (Stereo16{341 * 62, 341 * 62}));

    // The write position wraps after 32 samples.
    Psg wrap = running();
    load_wave(wrap, 0, {});
    EXPECT_EQ(wrap.channels[0].wave_index, 0);
}

TEST(PsgWaveData, DdaWritesGoToTheDirectValueOnly) {
    Psg psg = running();
    psg.write(R1, 0xFF);
    program(psg, 0, {{R5, 0xFF}, {R4, 0xDF}});
    psg.write(R6, 0x3A);
    const auto& c = psg.channels[0];
    EXPECT_EQ(c.dda, 0x1A);
    EXPECT_EQ(c.wave_data, 0x1A);
    EXPECT_EQ(c.wave, (std::array<std::uint8_t, 32>{}));
    EXPECT_EQ(c.held, (Stereo16{0, 0})) << "the direct value is heard from the next refresh";
    EXPECT_EQ(psg.sample_sum(), (Stereo32{341 * 52, 341 * 52}));
    psg.advance_to(6);
    EXPECT_EQ(c.held, (Stereo16{341 * 52, 341 * 52}));
}

TEST(PsgControl, DdaBitResetsPositionAndLeavingItReloadsOnlyWhileClocked) {
    for (bool clocked : {true, false}) {
        SCOPED_TRACE(clocked ? "clocked" : "unclocked");
        Psg psg;
        psg.enabled = true;
        psg.clocked = clocked;
        psg.write(R1, 0xFF);
        program(psg, 2, {{R2, 0x21}, {R3, 0x01}, {R5, 0xFF}, {R6, 9}, {R6, 0}, {R6, 0}});
        Psg::Channel& c = psg.channels[2];
        ASSERT_EQ(c.wave_index, 3);
        c.frequency_counter = 77;

        psg.write(R4, 0x9F);  // neither old nor new in DDA: nothing moves
        EXPECT_EQ(c.wave_index, 3);
        psg.write(R4, 0xDF);  // entering DDA
        EXPECT_EQ(c.wave_index, 0);
        EXPECT_EQ(c.frequency_counter, 77u);
        c.wave_index = 5;
        psg.write(R4, 0xDE);  // staying in DDA still rewinds
        EXPECT_EQ(c.wave_index, 0);
        c.wave_index = 5;
        psg.write(R4, 0x9F);  // leaving DDA
        EXPECT_EQ(c.wave_index, 0);
        EXPECT_EQ(c.control, 0x9F);
        EXPECT_EQ(c.frequency_counter, clocked ? 0x121u : 77u);
        EXPECT_EQ(c.held, (Stereo16{341 * 18, 341 * 18}));
    }
    // Leaving DDA with a period of 0 reloads the longest period.
    Psg psg = running();
    program(psg, 0, {{R4, 0xC0}, {R4, 0x80}});
    EXPECT_EQ(psg.channels[0].frequency_counter, 4096u);
}

TEST(PsgLfoControl, HaltBitRewindsChannelOne) {
    struct Row {
        const char* name;
        std::uint8_t old_control;
        std::uint8_t lfo_frequency;
        bool clocked;
        std::uint32_t counter;
    };
    const Row rows[] = {
        {"no depth before: one period", 0x00, 5, true, 0x0A3},
        {"depth before: lfo times period", 0x02, 5, true, 5 * 0x0A3},
        {"lfo frequency 0 stands for 256", 0x01, 0, true, 256 * 0x0A3},
        {"unclocked: counter kept", 0x03, 5, false, 1234},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Psg psg;
        psg.clocked = row.clocked;
        std::array<std::uint8_t, 32> wave{};
        wave[0] = 17;
        load_wave(psg, 1, wave);
        program(psg, 1, {{R2, 0xA3}, {R8, row.lfo_frequency}, {R9, row.old_control}});
        psg.channels[1].wave_index = 9;
        psg.channels[1].frequency_counter = 1234;
        psg.write(R9, 0x81);
        EXPECT_EQ(psg.channels[1].frequency_counter, row.counter);
        EXPECT_EQ(psg.channels[1].wave_index, 0);
        EXPECT_EQ(psg.channels[1].dda, 17);
        EXPECT_EQ(psg.lfo_control, 0x81);
    }
    // Without bit 7 only the register changes.
    Psg psg = running();
    psg.channels[1].wave_index = 9;
    psg.write(R9, 0x02);
    EXPECT_EQ(psg.channels[1].wave_index, 9);
}

TEST(PsgGain, VolumeAndBalancesPickTheAttenuation) {
    // held = gain[a] x 62 for sample 31, a = 31 - volume + level(main) + level(channel),
    // level(0) = 31, level(8) = 15, level(n) = 30 - 2n, a capped at 31.
    struct Row {
        std::uint8_t volume, main, balance;
        std::int16_t left, right;
    };
    const Row rows[] = {
        {31, 0xFF, 0xFF, 341 * 62, 341 * 62},  // a = 0
        {31, 0xF8, 0xFF, 341 * 62, 25 * 62},   // right: level(8) = 15
        {31, 0xF7, 0xFF, 341 * 62, 21 * 62},   // right: level(7) = 16
        {30, 0xFE, 0xFF, 287 * 62, 203 * 62},  // a = 1 and a = 1 + 2
        {20, 0xCF, 0xF9, 18 * 62, 6 * 62},     // left 11 + 6 = 17, right 11 + 12 = 23
        {31, 0x0F, 0xFF, 0, 341 * 62},         // main nibble 0 silences the side
        {31, 0xFF, 0xF0, 341 * 62, 0},         // so does a channel nibble 0
        {0, 0xFF, 0xFF, 0, 0},                 // volume 0: a = 31
        {16, 0x1F, 0x1F, 0, 25 * 62},          // left 15 + 28 + 28 caps at 31; right a = 15
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "volume " << int(row.volume) << " main " << int(row.main)
                                        << " balance " << int(row.balance));
        Psg psg = running();
        psg.write(R1, row.main);
        program(psg, 3, {{R5, row.balance}, {R4, static_cast<std::uint8_t>(0x80 | row.volume)}, {R6, 31}});
        EXPECT_EQ(psg.channels[3].held, (Stereo16{row.left, row.right}));
    }
}

TEST(PsgOutput, ShortPeriodsOutputTheRoundedWaveformAverage) {
    // Each side: gain x V / 32, halves away from zero; V = 2S, or 2S - 992
    // for centred samples, S the sum of the waveform.
    struct Row {
        const char* name;
        bool unipolar;
        std::uint16_t frequency;
        std::uint8_t first_sample;  // the rest of the waveform is `others`
        std::uint8_t others;
        std::int32_t left, right;  // balance 0xFE: left gain 341, right 241
    };
    const Row rows[] = {
        {"sum 1", true, 1, 1, 0, 21, 15},              // 682/32 = 21.3, 482/32 = 15.06
        {"half rounds up", true, 5, 8, 0, 171, 121},  // 5456/32 = 170.5, 3856/32 = 120.5
        {"centred half rounds down", false, 3, 8, 0, -10401, -7351},  // -332816/32, -235216/32
        {"centred full", false, 2, 31, 31, 10571, 7471},              // 341 x 992 / 32, 241 x 992 / 32
        {"period 6 plays the sample", true, 6, 8, 0, 341 * 16, 241 * 16},
        {"period 0 plays the sample", true, 0, 8, 0, 341 * 16, 241 * 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Psg psg = running();
        psg.unipolar = row.unipolar;
        psg.write(R1, 0xFF);
        std::array<std::uint8_t, 32> wave;
        wave.fill(row.others);
        wave[0] = row.first_sample;
        load_wave(psg, 2, wave);
        program(psg, 2, {{R2, static_cast<std::uint8_t>(row.frequency)}, {R5, 0xFE}, {R4, 0x9F}});
        EXPECT_EQ(psg.sample_sum(), (Stereo32{row.left, row.right}));
        if (row.frequency >= 1 && row.frequency <= 5) {
            psg.advance_to(6 * 7);  // the position moves; the average does not
            EXPECT_EQ(psg.channels[2].held, (Stereo16{static_cast<std::int16_t>(row.left),
                                                      static_cast<std::int16_t>(row.right)}));
        }
    }
}

TEST(PsgOutput, LfoPairPlaysSamplesEvenWithShortPeriods) {
    Psg psg = running();
    psg.write(R1, 0xFF);
    std::array<std::uint8_t, 32> wave{};
    wave[0] = 8;
    for (int ch : {0, 1}) {
        load_wave(psg, ch, wave);
        program(psg, ch, {{R2, 3}, {R5, 0xFF}, {R4, 0x9F}});
    }
    const std::int32_t sample = 341 * 16;
    const std::int32_t average = 171;
    EXPECT_EQ(psg.sample_sum(), (Stereo32{2 * average, 2 * average}));
    psg.write(R9, 0x01);  // coupled: both play their current sample
    EXPECT_EQ(psg.sample_sum(), (Stereo32{2 * sample, 2 * sample}));
    psg.write(R9, 0x80);  // halted, not coupled: only channel 1 is exempt
    EXPECT_EQ(psg.sample_sum(), (Stereo32{average + sample, average + sample}));
    program(psg, 1, {{R4, 0x1F}});  // modulator off: the carrier alone, averaged
    psg.write(R9, 0x01);
    EXPECT_EQ(psg.sample_sum(), (Stereo32{average, average}));
}

TEST(PsgOutput, SixLoudChannelsClampAndHalvingTruncatesTowardZero) {
    Psg psg = running();
    psg.write(R1, 0xFF);
    for (int ch = 0; ch < 6; ++ch) program(psg, ch, {{R5, 0xFF}, {R4, 0xDF}, {R6, 31}});
    psg.advance_to(6);
    EXPECT_EQ(psg.held_sum(), (Stereo32{6 * 341 * 62, 6 * 341 * 62}));
    EXPECT_EQ(psg.held_pcm(), (Stereo16{32767, 32767}));
    EXPECT_EQ(psg.sample_pcm(), (Stereo16{32767, 32767}));

    // Volume 1 at full balance: gain 1; centred samples give -31 and +31.
    Psg quiet = running();
    quiet.unipolar = false;
    quiet.write(R1, 0xFF);
    program(quiet, 0, {{R5, 0xFF}, {R4, 0xC1}, {R6, 0}});
    quiet.advance_to(6);
    EXPECT_EQ(quiet.held_sum(), (Stereo32{-31, -31}));
    EXPECT_EQ(quiet.held_pcm(), (Stereo16{-15, -15}));
    program(quiet, 0, {{R6, 31}});
    EXPECT_EQ(quiet.sample_pcm(), (Stereo16{15, 15}));
}

TEST(PsgOutput, HeldOutputWaitsForTheRefreshAnalyticFollowsWrites) {
    Psg psg = running();
    psg.write(R1, 0xFF);
    program(psg, 0, {{R5, 0xFF}, {R4, 0xDF}, {R6, 10}});
    psg.advance_to(6);
    EXPECT_EQ(psg.held_sum(), (Stereo32{341 * 20, 341 * 20}));
    psg.write(R5, 0xF0);  // right side silenced: only the analytic output sees it yet
    EXPECT_EQ(psg.sample_sum(), (Stereo32{341 * 20, 0}));
    EXPECT_EQ(psg.held_sum(), (Stereo32{341 * 20, 341 * 20}));
    psg.advance_to(11);  // 5 more ticks: no clock, no refresh
    EXPECT_EQ(psg.held_sum(), (Stereo32{341 * 20, 341 * 20}));
    psg.advance_to(12);
    EXPECT_EQ(psg.held_sum(), (Stereo32{341 * 20, 0}));
}

TEST(PsgClock, TicksGatherIntoSixTickClocks) {
    struct Row {
        std::uint8_t phase;
        std::uint64_t ticks;
        std::uint32_t clocks;
        std::uint8_t phase_after;
    };
    const Row rows[] = {
        {0, 5, 0, 5}, {5, 1, 1, 0}, {0, 6, 1, 0}, {5, 7, 2, 0}, {3, 2, 0, 5},
        {3, 3, 1, 0}, {4, 13, 2, 5}, {1, 600, 100, 1}, {0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "phase " << int(row.phase) << " + " << row.ticks);
        Psg psg = running();
        program(psg, 3, {{R4, 0x80}});  // period 4096
        psg.phase = row.phase;
        psg.clock = 1000;
        psg.channels[3].frequency_counter = 4000;
        psg.advance_to(1000 + row.ticks);
        EXPECT_EQ(psg.clock, 1000 + row.ticks);
        EXPECT_EQ(psg.phase, row.phase_after);
        EXPECT_EQ(psg.channels[3].frequency_counter, 4000 - row.clocks);
    }
}

TEST(PsgClock, FiveTicksLeaveHeldOutputsAndTheSixthSteps) {
    Psg psg = running();
    psg.write(R1, 0xFF);
    std::array<std::uint8_t, 32> wave{};
    wave[1] = 31;
    load_wave(psg, 2, wave);
    program(psg, 2, {{R2, 10}, {R5, 0xFF}, {R4, 0x9F}});
    psg.advance_to(5);
    EXPECT_EQ(psg.channels[2].wave_index, 0);
    EXPECT_EQ(psg.channels[2].held, (Stereo16{0, 0}));
    psg.advance_to(6);
    // A counter of 0 is a step due at once: one clock steps and leaves 9.
    EXPECT_EQ(psg.channels[2].wave_index, 1);
    EXPECT_EQ(psg.channels[2].frequency_counter, 9u);
    EXPECT_EQ(psg.channels[2].held, (Stereo16{341 * 62, 341 * 62}));
}

TEST(PsgClock, PeriodZeroStepsEvery4096Clocks) {
    Psg psg = running();
    program(psg, 5, {{R4, 0x80}});
    const Psg::Channel& c = psg.channels[5];
    psg.advance_to(6);
    EXPECT_EQ(c.wave_index, 1);
    EXPECT_EQ(c.frequency_counter, 4095u);
    psg.advance_to(6 * 4095);
    EXPECT_EQ(c.wave_index, 1);
    EXPECT_EQ(c.frequency_counter, 1u);
    psg.advance_to(6 * 4096);
    EXPECT_EQ(c.wave_index, 2);
    EXPECT_EQ(c.frequency_counter, 4096u);
    // Whole turns of the 32-step waveform bring the state back, however many.
    const Psg before = psg;
    psg.advance_to(psg.clock + 6ull * 4096 * 32 * 1000000007ull);
    EXPECT_EQ(c.wave_index, before.channels[5].wave_index);
    EXPECT_EQ(c.frequency_counter, before.channels[5].frequency_counter);
}

TEST(PsgClock, PeriodChangeWaitsForTheNextStep) {
    Psg psg = running();
    program(psg, 2, {{R2, 100}, {R4, 0x80}});
    psg.advance_to(6);  // steps at once, counter 99
    psg.write(R2, 7);
    EXPECT_EQ(psg.channels[2].frequency_counter, 99u);
    psg.advance_to(6 * 100);  // 99 clocks: the step, then the new period
    EXPECT_EQ(psg.channels[2].wave_index, 2);
    EXPECT_EQ(psg.channels[2].frequency_counter, 7u);
}

TEST(PsgClock, BackwardsTargetThrowsAndChangesNothing) {
    Psg psg = running();
    program(psg, 4, {{R2, 3}, {R4, 0x9F}, {R7, 0x9F}});
    psg.advance_to(1001);
    const Psg before = psg;
    try {
        psg.advance_to(1000);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "PSG clock cannot move backwards");
    }
    EXPECT_EQ(psg, before);
    psg.advance_to(1001);  // the same tick is not backwards
    EXPECT_EQ(psg, before);

    Psg idle;  // unclocked generators check too
    idle.advance_to(50);
    EXPECT_THROW(idle.advance_to(49), std::invalid_argument);
}

TEST(PsgNoise, PeriodFollowsTheNoiseFrequency) {
    struct Row {
        std::uint8_t frequency;
        std::uint32_t period;
    };
    const Row rows[] = {{31, 32}, {30, 64}, {0, 1984}, {15, 1024}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "noise frequency " << int(row.frequency));
        Psg psg = running();
        program(psg, 4, {{R7, row.frequency}});  // channel off, noise off
        program(psg, 5, {{R4, 0x9F}, {R2, 50}, {R7, static_cast<std::uint8_t>(0x80 | row.frequency)}});
        psg.advance_to(6);
        for (int ch : {4, 5}) {
            // One step at once: 1 -> feedback 1 into bit 17.
            EXPECT_EQ(psg.channels[ch].noise_lfsr, 0x20000u);
            EXPECT_EQ(psg.channels[ch].noise_counter, row.period - 1);
        }
        psg.advance_to(6 * (row.period - 1));
        EXPECT_EQ(psg.channels[4].noise_counter, 1u);
        EXPECT_EQ(psg.channels[4].noise_lfsr, 0x20000u);
        psg.advance_to(6 * row.period);
        // 0x20000 -> feedback from bit 17 -> 0x30000.
        EXPECT_EQ(psg.channels[4].noise_lfsr, 0x30000u);
        EXPECT_EQ(psg.channels[4].noise_counter, row.period);
    }
}

TEST(PsgNoise, NoiseChannelOutputsFullOrNothing) {
    Psg psg = running();
    psg.write(R1, 0xFF);
    program(psg, 4, {{R5, 0xFF}, {R4, 0x9F}, {R7, 0x9F}});
    EXPECT_EQ(psg.sample_sum(), (Stereo32{341 * 62, 341 * 62}));  // register 1: bit 0 set
    psg.write(R6, 5);  // the waveform is stored but not heard
    EXPECT_EQ(psg.channels[4].held, (Stereo16{0, 0}));
    psg.advance_to(6);  // 0x20000: bit 0 clear
    EXPECT_EQ(psg.held_sum(), (Stereo32{0, 0}));
    EXPECT_EQ(psg.channels[4].wave_index, 1) << "noise mode keeps the waveform position moving";
    // Channels 0-3 ignore their noise register entirely.
    program(psg, 4, {{R4, 0x1F}});
    program(psg, 3, {{R5, 0xFF}, {R4, 0xDF}, {R6, 0}});
    EXPECT_EQ(psg.sample_sum(), (Stereo32{0, 0}));
}

// The orbit of the 18-bit register through `start`, by single steps; the
// step is invertible, so every state lies on a cycle.
std::vector<std::uint32_t> orbit(std::uint32_t start) {
    std::vector<std::uint32_t> states{start};
    for (std::uint32_t r = reference::lfsr_step(start); r != start; r = reference::lfsr_step(r)) {
        states.push_back(r);
        if (states.size() > (1u << 18)) throw std::logic_error("not a cycle");
    }
    return states;
}

TEST(PsgNoise, JumpsMatchSingleStepsForAnyCount) {
    // Noise frequency 31 (period 32) from a fresh counter, due at once:
    // 32 (k - 1) + 1 clocks take exactly k steps and leave 31 to the next.
    const std::vector<std::uint32_t> cycle = orbit(1);
    std::mt19937_64 random(0x5eed);
    std::vector<std::uint64_t> counts = {1, 2, 30, 31, 32, 33, 63, 64, 65, 1000, cycle.size(), cycle.size() + 1};
    for (int i = 0; i < 200; ++i) counts.push_back(1 + random() % 100000);
    for (int i = 0; i < 200; ++i) counts.push_back(1 + (random() >> 8));  // up to 2^56
    for (std::uint64_t k : counts) {
        SCOPED_TRACE(testing::Message() << k << " steps");
        Psg psg = running();
        program(psg, 4, {{R7, 31}});
        psg.advance_to(6 * (32 * (k - 1) + 1));
        EXPECT_EQ(psg.channels[4].noise_lfsr, cycle[k % cycle.size()]);
        EXPECT_EQ(psg.channels[4].noise_counter, 31u);
    }
}

TEST(PsgNoise, ChainedJumpsFromEveryStartMatchSingleSteps) {
    std::mt19937_64 random(77);
    for (int trial = 0; trial < 300; ++trial) {
        std::uint32_t start = static_cast<std::uint32_t>(random() & 0x3FFFF);
        if (start == 0) start = 1;
        Psg psg = running();
        Psg slow = psg;
        const std::uint8_t f = static_cast<std::uint8_t>(random() % 32);
        for (Psg* p : {&psg, &slow}) {
            program(*p, 5, {{R7, f}});
            p->channels[5].noise_lfsr = start;
        }
        for (int leg = 0; leg < 3; ++leg) {
            const std::uint64_t target = psg.clock + random() % (6 * 1984 * 40);
            psg.advance_to(target);
            reference::advance_to(slow, target);
            ASSERT_EQ(first_difference(slow, psg, "psg"), "") << "trial " << trial << " leg " << leg;
        }
    }
}

TEST(PsgLfo, CarrierReloadWrapsInTwelveBits) {
    // Carrier 0 at frequency F, modulator 1 at period 1 with LFO frequency 1,
    // both counters due. The first clock steps the modulator to sample 1,
    // then the carrier reloads F + (sample - 16) x 4^(depth - 1) mod 4096
    // (0 meaning 4096), then the clock passes: counter = reload - 1.
    struct Row {
        const char* name;
        std::uint16_t frequency;
        std::uint8_t depth;
        std::uint8_t sample;
        std::uint32_t counter;
    };
    const Row rows[] = {
        {"depth 1 up", 10, 1, 20, 13},           // 10 + 4 = 14
        {"depth 1 down", 10, 1, 0, 4089},        // 10 - 16 = -6 -> 4090
        {"depth 2 below zero", 10, 2, 0, 4041},  // 10 - 64 = -54 -> 4042
        {"depth 3 below zero", 10, 3, 0, 3849},  // 10 - 256 = -246 -> 3850
        {"depth 3 to zero", 256, 3, 0, 4095},    // 0 stands for 4096
        {"depth 3 over the top", 4090, 3, 31, 233},  // 4090 + 240 = 4330 -> 234
        {"centre sample", 0, 2, 16, 4095},       // 0 + 0 -> 4096
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Psg psg = running();
        std::array<std::uint8_t, 32> wave{};
        wave[0] = 16;
        wave[1] = row.sample;
        load_wave(psg, 1, wave);
        program(psg, 1, {{R2, 1}, {R4, 0x9F}});
        program(psg, 0, {{R2, static_cast<std::uint8_t>(row.frequency & 0xFF)},
                         {R3, static_cast<std::uint8_t>(row.frequency >> 8)}, {R4, 0x9F}});
        psg.write(R8, 1);
        psg.write(R9, row.depth);
        psg.advance_to(6);
        EXPECT_EQ(psg.channels[0].wave_index, 1);
        EXPECT_EQ(psg.channels[0].frequency_counter, row.counter);
        // The modulator stepped at once and again when its 1-clock period ran out.
        EXPECT_EQ(psg.channels[1].wave_index, 2);
        EXPECT_EQ(psg.channels[1].frequency_counter, 1u);
    }
}

TEST(PsgLfo, HaltedOrDdaModulatorHoldsItsSample) {
    Psg psg = running();
    std::array<std::uint8_t, 32> wave{};
    wave[0] = 18;  // +2 at depth 1
    load_wave(psg, 1, wave);
    program(psg, 1, {{R2, 1}, {R4, 0x9F}});
    program(psg, 0, {{R2, 5}, {R4, 0x9F}});
    psg.write(R9, 0x81);  // depth 1, halted
    psg.advance_to(6 * 22);  // carrier period 7: steps at 0, 7, 14, 21
    EXPECT_EQ(psg.channels[1].wave_index, 0);
    EXPECT_EQ(psg.channels[0].wave_index, 4);
    EXPECT_EQ(psg.channels[0].frequency_counter, 6u);

    // Carrier in DDA and modulator halted: the pair stands still.
    program(psg, 0, {{R4, 0xDF}});
    const Psg before = psg;
    psg.advance_to(psg.clock + 6 * 1000);
    EXPECT_EQ(psg.channels[0], before.channels[0]);
    EXPECT_EQ(psg.channels[1].wave_index, before.channels[1].wave_index);
    EXPECT_EQ(psg.channels[1].frequency_counter, before.channels[1].frequency_counter);
}

TEST(PsgLfo, CoupledPairMatchesTheReferenceOverLongRuns) {
    struct Row {
        std::uint16_t carrier, modulator;
        std::uint8_t lfo_frequency, depth;
    };
    const Row rows[] = {{10, 1, 1, 3}, {300, 3, 0, 2}, {1, 1, 2, 1}, {4095, 7, 5, 3}, {0, 0, 1, 1}};
    std::array<std::uint8_t, 32> wave{};
    for (int i = 0; i < 32; ++i) wave[i] = static_cast<std::uint8_t>((i * 13) % 32);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.carrier << "/" << row.modulator << " lfo "
                                        << int(row.lfo_frequency) << " depth " << int(row.depth));
        Psg psg = running();
        psg.write(R1, 0xFF);
        for (int ch : {0, 1}) {
            load_wave(psg, ch, wave);
            const std::uint16_t f = ch == 0 ? row.carrier : row.modulator;
            program(psg, ch, {{R2, static_cast<std::uint8_t>(f & 0xFF)},
                              {R3, static_cast<std::uint8_t>(f >> 8)}, {R5, 0xFF}, {R4, 0x9F}});
        }
        psg.write(R8, row.lfo_frequency);
        psg.write(R9, row.depth);
        Psg slow = psg;
        std::uint64_t tick = 0;
        for (int frame = 0; frame < 300; ++frame) {
            tick += 487;
            psg.advance_to(tick);
            reference::advance_to(slow, tick);
            ASSERT_EQ(first_difference(slow, psg, "psg"), "") << "frame " << frame;
        }
    }
}

// Random register traffic between random advances: the closed form and the
// clock-by-clock reference must agree field by field.
TEST(PsgAdvance, ClosedFormMatchesSteppingUnderRandomTraffic) {
    std::mt19937_64 random(20240601);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    for (int run = 0; run < 60; ++run) {
        Psg psg = running();
        psg.unipolar = pick(4) != 0;
        Psg slow = psg;
        std::uint64_t tick = 0;
        for (int round = 0; round < 150; ++round) {
            const int writes = static_cast<int>(pick(4));
            for (int w = 0; w < writes; ++w) {
                const std::uint32_t reg = pick(12);
                std::uint8_t value = static_cast<std::uint8_t>(random());
                switch (reg) {
                case 0: value = static_cast<std::uint8_t>(pick(8)); break;
                case 2: value = pick(3) == 0 ? static_cast<std::uint8_t>(pick(7)) : value; break;
                case 3: value = pick(2) == 0 ? 0 : value; break;
                case 4: value = static_cast<std::uint8_t>(0x80 * (pick(4) != 0) | 0x40 * (pick(4) == 0) | pick(32)); break;
                case 7: value = static_cast<std::uint8_t>(0x80 * pick(2) | (pick(2) ? 28 + pick(4) : pick(32))); break;
                case 8: value = static_cast<std::uint8_t>(pick(4)); break;
                case 9: value = static_cast<std::uint8_t>((pick(5) == 0 ? 0x80 : 0) | pick(4)); break;
                default: break;
                }
                psg.write(0x0800 | reg, value);
                slow.write(0x0800 | reg, value);
            }
            tick += pick(2) == 0 ? pick(12) : pick(3000);
            psg.advance_to(tick);
            reference::advance_to(slow, tick);
            ASSERT_EQ(first_difference(slow, psg, "psg"), "") << "run " << run << " round " << round;
            ASSERT_EQ(psg.sample_sum(), slow.sample_sum());
        }
    }
}

// Two channels set up through the I/O page as a guest program would, then
// read once per output frame (487 master ticks). Expected sums from a short
// independent script that steps one PSG clock at a time:
//   channel 0: ramp 0..31, period 0x123, volume 31, balance 0xFF
//   channel 1: 16 x 31 then 16 x 0, period 0x040, volume 26, balance 0xF9
//   gain[min(31, 31 - volume + level(main) + level(balance))] x 2 x sample,
//   counters start due, each clock: fire if due, count down, fire if due.
TEST(PsgScenario, TwoChannelsThroughTheIoPageMatchIndependentValues) {
    Psg psg = running();
    psg.write(0x0801, 0xFF);
    std::array<std::uint8_t, 32> ramp{};
    std::array<std::uint8_t, 32> square{};
    for (int i = 0; i < 32; ++i) {
        ramp[i] = static_cast<std::uint8_t>(i);
        square[i] = i < 16 ? 31 : 0;
    }
    // The second channel goes through a mirror of the register page.
    const struct {
        int channel;
        std::uint32_t base;
        const std::array<std::uint8_t, 32>& wave;
        std::uint16_t period;
        std::uint8_t volume, balance;
    } setups[] = {{0, 0x0800, ramp, 0x123, 31, 0xFF}, {1, 0x0A30, square, 0x040, 26, 0xF9}};
    for (const auto& s : setups) {
        psg.write(s.base + 0, static_cast<std::uint8_t>(s.channel));
        psg.write(s.base + 4, 0x00);
        for (std::uint8_t v : s.wave) psg.write(s.base + 6, v);
        psg.write(s.base + 2, static_cast<std::uint8_t>(s.period & 0xFF));
        psg.write(s.base + 3, static_cast<std::uint8_t>(s.period >> 8));
        psg.write(s.base + 5, s.balance);
        psg.write(s.base + 4, static_cast<std::uint8_t>(0x80 | s.volume));
    }
    struct Expected {
        int frame;
        std::int32_t left, right;
    };
    const Expected expected[] = {
        {1, 9548, 1798},     {2, 9548, 1798},     {3, 9548, 1798},    {4, 10230, 2480},
        {10, 10912, 3162},   {57, 19778, 12028},  {100, 19096, 19096}, {333, 28644, 20894},
        {1000, 15686, 15686}, {4410, 10230, 10230},
    };
    std::size_t next = 0;
    for (int frame = 1; frame <= 4410; ++frame) {
        psg.advance_to(static_cast<std::uint64_t>(frame) * 487);
        if (next < std::size(expected) && expected[next].frame == frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            EXPECT_EQ(psg.held_sum(), (Stereo32{expected[next].left, expected[next].right}));
            EXPECT_EQ(psg.sample_sum(), psg.held_sum());
            ++next;
        }
    }
    EXPECT_EQ(next, std::size(expected));
    EXPECT_EQ(psg.writes, 1u + 2 * (2 + 32 + 4));
}

}  // namespace
