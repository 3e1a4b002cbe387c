// Programmable sound generator: register writes, catch-up in closed form,
// and the per-channel stereo output. Mixing and resampling belong to the
// audio output.
#include "sound/psg.hpp"

#include <algorithm>
#include <stdexcept>

namespace kov {
namespace {

using Channel = Psg::Channel;

constexpr std::uint8_t control_on = 0x80;
constexpr std::uint8_t control_dda = 0x40;
constexpr std::uint8_t noise_on = 0x80;
constexpr std::uint8_t lfo_halt = 0x80;
constexpr std::uint8_t lfo_depth_mask = 0x03;

// Attenuation in steps of about 1.5 dB from full scale down to silence.
constexpr std::array<std::uint32_t, 32> gain = {
    341, 287, 241, 203, 171, 143, 121, 101, 85, 72, 60, 51, 42, 36, 30, 25,
    21,  18,  15,  12,  10,  9,   7,   6,   5,  4,  3,  3,  2,  2,  1,  0,
};

enum class Side { left, right };

bool is_on(const Channel& c) { return (c.control & control_on) != 0; }
bool is_dda(const Channel& c) { return (c.control & control_dda) != 0; }
bool plays_noise(int index, const Channel& c) {
    return index >= 4 && (c.noise & noise_on) != 0;
}

// A 12-bit period of 0 stands for the longest one.
std::uint32_t period_of(std::uint16_t frequency) { return frequency == 0 ? Psg::longest_period_clocks : frequency; }

// Channel 1 modulates channel 0 when a depth is set and both are on.
bool lfo_couples(const Psg& psg) {
    return (psg.lfo_control & lfo_depth_mask) != 0 && is_on(psg.channels[0]) &&
           is_on(psg.channels[1]);
}

// Attenuation contributed by a 4-bit balance level: 30 - 2n, except that 0
// is silence and level 8 costs one step more than that line gives.
constexpr std::array<std::uint8_t, 16> balance_attenuation = {
    31, 28, 26, 24, 22, 20, 18, 16, 15, 12, 10, 8, 6, 4, 2, 0,
};

std::uint32_t channel_gain(const Psg& psg, int index, Side side) {
    const Channel& c = psg.channels[index];
    const std::uint32_t shift = side == Side::left ? 4 : 0;
    const std::uint32_t volume = c.control & 31u;
    const std::uint32_t a = (31 - volume) + balance_attenuation[(psg.main_balance >> shift) & 15u] +
                            balance_attenuation[(c.balance >> shift) & 15u];
    return gain[std::min<std::uint32_t>(31, a)];
}

std::int32_t sample_level(const Psg& psg, std::uint32_t sample) {
    const std::int32_t doubled = 2 * static_cast<std::int32_t>(sample);
    return psg.unipolar ? doubled : doubled - 31;
}

std::array<std::int16_t, 2> scaled(const Psg& psg, int index, std::int32_t level) {
    return {static_cast<std::int16_t>(static_cast<std::int32_t>(channel_gain(psg, index, Side::left)) * level),
            static_cast<std::int16_t>(static_cast<std::int32_t>(channel_gain(psg, index, Side::right)) * level)};
}

// A write reaches the output at once, before the next refresh, unless the
// channel is silent or its output comes from the noise register.
void update_wave_write(Psg& psg, int index, std::uint32_t sample) {
    Channel& c = psg.channels[index];
    if (!is_on(c) || plays_noise(index, c)) return;
    c.held = scaled(psg, index, sample_level(psg, sample));
}

// x / 32 rounded to the nearest integer, halves away from zero.
std::int32_t divide_by_32_rounded(std::int32_t x) {
    return x >= 0 ? (x + 16) / 32 : -((-x + 16) / 32);
}

std::array<std::int16_t, 2> analytical_output(const Psg& psg, int index) {
    const Channel& c = psg.channels[index];
    if (!is_on(c)) return {0, 0};
    std::uint32_t sample;
    if (plays_noise(index, c)) {
        sample = (c.noise_lfsr & 1u) != 0 ? 31 : 0;
    } else if (is_dda(c)) {
        sample = c.dda;
    } else {
        // Periods of 1 to 5 clocks step the waveform faster than any output
        // rate can follow; what is heard is its average. The LFO pair is
        // exempt because its real period is not the register's.
        const bool lfo_period = ((index == 0 || index == 1) && lfo_couples(psg)) ||
                                (index == 1 && (psg.lfo_control & lfo_halt) != 0);
        if (c.frequency >= 1 && c.frequency <= 5 && !lfo_period) {
            std::int32_t sum = 0;
            for (std::uint8_t s : c.wave) sum += s;
            const std::int32_t v = psg.unipolar ? 2 * sum : 2 * sum - 31 * Psg::wave_length;
            const auto side = [&](Side s) {
                return static_cast<std::int16_t>(divide_by_32_rounded(
                    static_cast<std::int32_t>(channel_gain(psg, index, s)) * v));
            };
            return {side(Side::left), side(Side::right)};
        }
        sample = c.wave[c.wave_index];
    }
    return scaled(psg, index, sample_level(psg, sample));
}

// One step of the 18-bit noise register: taps at bits 0, 1, 11, 12 and 17
// feed bit 17 as the register shifts right.
std::uint32_t noise_step(std::uint32_t r) {
    const std::uint32_t feedback = (r ^ (r >> 1) ^ (r >> 11) ^ (r >> 12) ^ (r >> 17)) & 1u;
    return (r >> 1) | (feedback << 17);
}

// The noise step is linear over GF(2), so 2^k steps are one 18x18 matrix:
// column i is the image of a register holding only bit i.
using NoiseMatrix = std::array<std::uint32_t, Psg::noise_bits>;
using NoisePowers = std::array<NoiseMatrix, 64>;

std::uint32_t apply_matrix(const NoiseMatrix& m, std::uint32_t r) {
    std::uint32_t out = 0;
    for (int i = 0; i < Psg::noise_bits; ++i) {
        if ((r >> i) & 1u) out ^= m[i];
    }
    return out;
}

NoisePowers build_powers() {
    NoisePowers powers{};
    for (int i = 0; i < Psg::noise_bits; ++i) powers[0][i] = noise_step(1u << i);
    for (std::size_t k = 1; k < powers.size(); ++k) {
        for (int i = 0; i < Psg::noise_bits; ++i) powers[k][i] = apply_matrix(powers[k - 1], powers[k - 1][i]);
    }
    return powers;
}

// Built once on first use; the static guard makes that safe across threads.
const NoisePowers& powers() {
    static const NoisePowers table = build_powers();
    return table;
}

std::uint32_t noise_jump(std::uint32_t r, std::uint64_t steps) {
    const NoisePowers& table = powers();
    for (int k = 0; steps != 0; ++k, steps >>= 1) {
        if (steps & 1u) r = apply_matrix(table[k], r);
    }
    return r;
}

// Beyond this many steps one matrix per set bit is cheaper than stepping.
constexpr std::uint64_t noise_single_steps = 31;

std::uint32_t noise_period(const Channel& c) {
    const std::uint32_t f = c.noise & 31u;
    return f == 31 ? 32 : (31 - f) * Psg::noise_clocks_per_step;
}

void advance_noise(Channel& c, std::uint64_t clocks) {
    if (clocks < c.noise_counter) {
        c.noise_counter -= static_cast<std::uint32_t>(clocks);
        return;
    }
    const std::uint64_t period = noise_period(c);
    const std::uint64_t r = clocks - c.noise_counter;
    const std::uint64_t steps = r / period + 1;
    c.noise_counter = static_cast<std::uint32_t>(period - r % period);
    if (steps <= noise_single_steps) {
        for (std::uint64_t i = 0; i < steps; ++i) c.noise_lfsr = noise_step(c.noise_lfsr);
    } else {
        c.noise_lfsr = noise_jump(c.noise_lfsr, steps);
    }
}

void plain_steps(Channel& c, std::uint64_t clocks) {
    if (clocks < c.frequency_counter) {
        c.frequency_counter -= static_cast<std::uint32_t>(clocks);
        return;
    }
    const std::uint64_t period = period_of(c.frequency);
    const std::uint64_t r = clocks - c.frequency_counter;
    const std::uint64_t steps = r / period + 1;
    c.wave_index = static_cast<std::uint8_t>((c.wave_index + steps % Psg::wave_length) % Psg::wave_length);
    c.frequency_counter = static_cast<std::uint32_t>(period - r % period);
}

// The carrier's next period: its own, shifted by the modulator's current
// sample centred on 16 and scaled by the depth. The sum can fall below zero
// and wraps in 12 bits like the hardware's adder; 0 stands for 4096.
std::uint32_t carrier_period(const Psg& psg) {
    const Channel& modulator = psg.channels[1];
    const std::int32_t offset = static_cast<std::int32_t>(modulator.wave[modulator.wave_index]) - 16;
    const std::int32_t scale = 1 << (2 * ((psg.lfo_control & lfo_depth_mask) - 1));
    const std::int32_t sum = static_cast<std::int32_t>(psg.channels[0].frequency) + offset * scale;
    const std::uint32_t wrapped = static_cast<std::uint32_t>(sum) & Psg::frequency_mask;
    return wrapped == 0 ? Psg::longest_period_clocks : wrapped;
}

std::uint32_t lfo_multiplier(std::uint8_t lfo_frequency) {
    return lfo_frequency == 0 ? Psg::lfo_longest_multiplier : lfo_frequency;
}

// Channels 0 and 1 under the LFO: the carrier's period depends on the
// modulator's position, so the pair moves from event to event.
void coupled_steps(Psg& psg, std::uint64_t clocks) {
    Channel& carrier = psg.channels[0];
    Channel& modulator = psg.channels[1];
    const bool modulator_runs = !is_dda(modulator) && (psg.lfo_control & lfo_halt) == 0;
    const bool carrier_runs = !is_dda(carrier);
    if (!modulator_runs && !carrier_runs) return;
    const std::uint32_t modulator_period =
        lfo_multiplier(psg.lfo_frequency) * period_of(modulator.frequency);
    std::uint64_t left = clocks;
    for (;;) {
        std::uint64_t pass = left;
        if (modulator_runs) pass = std::min<std::uint64_t>(pass, modulator.frequency_counter);
        if (carrier_runs) pass = std::min<std::uint64_t>(pass, carrier.frequency_counter);
        left -= pass;
        if (modulator_runs) modulator.frequency_counter -= static_cast<std::uint32_t>(pass);
        if (carrier_runs) carrier.frequency_counter -= static_cast<std::uint32_t>(pass);
        if (modulator_runs && modulator.frequency_counter == 0) {
            modulator.wave_index = (modulator.wave_index + 1) % Psg::wave_length;
            modulator.frequency_counter = modulator_period;
        }
        if (carrier_runs && carrier.frequency_counter == 0) {
            carrier.wave_index = (carrier.wave_index + 1) % Psg::wave_length;
            carrier.frequency_counter = carrier_period(psg);
        }
        if (left == 0) return;
    }
}

void write_control(Psg& psg, int index, std::uint8_t value) {
    Channel& c = psg.channels[index];
    const std::uint8_t old = c.control;
    if (((old | value) & control_dda) == 0) {
        c.control = value;
        return;
    }
    c.wave_index = 0;
    if ((old & control_dda) != 0 && (value & control_dda) == 0) {
        // Leaving DDA restarts the waveform from a full period.
        if (psg.clocked) c.frequency_counter = period_of(c.frequency);
        c.control = value;
        update_wave_write(psg, index, c.wave[0]);
    } else {
        c.control = value;
    }
}

void write_data(Psg& psg, int index, std::uint8_t value) {
    Channel& c = psg.channels[index];
    const std::uint8_t sample = value & Psg::sample_mask;
    c.wave_data = sample;
    if (is_dda(c)) {
        c.dda = sample;
        return;
    }
    c.wave[c.wave_index] = sample;
    // Only a stopped channel moves its write position; a playing one keeps
    // its playback position.
    if (!is_on(c)) c.wave_index = (c.wave_index + 1) % Psg::wave_length;
    update_wave_write(psg, index, sample);
}

void write_lfo_control(Psg& psg, std::uint8_t value) {
    if ((value & lfo_halt) != 0) {
        Channel& modulator = psg.channels[1];
        if (psg.clocked) {
            const std::uint32_t m =
                (psg.lfo_control & lfo_depth_mask) != 0 ? lfo_multiplier(psg.lfo_frequency) : 1;
            modulator.frequency_counter = period_of(modulator.frequency) * m;
        }
        modulator.wave_index = 0;
        modulator.dda = modulator.wave[0];
    }
    psg.lfo_control = value;
}

std::array<std::int16_t, 2> halve_and_clamp(std::array<std::int32_t, 2> sum) {
    std::array<std::int16_t, 2> out{};
    for (int side = 0; side < 2; ++side) {
        out[side] = static_cast<std::int16_t>(std::clamp<std::int32_t>(sum[side] / 2, -32768, 32767));
    }
    return out;
}

}  // namespace

void Psg::write(std::uint32_t address, std::uint8_t value) {
    ++writes;
    const std::uint32_t reg = address & 15u;
    switch (reg) {
    case 0: select = value & select_mask; return;
    case 1: main_balance = value; return;
    case 8: lfo_frequency = value; return;
    case 9: write_lfo_control(*this, value); return;
    default: break;
    }
    if (reg > 7 || select >= channel_count) return;
    const int index = select;
    Channel& c = channels[index];
    switch (reg) {
    // A new period takes effect at the next waveform step; no counter reloads.
    case 2: c.frequency = static_cast<std::uint16_t>((c.frequency & 0xF00u) | value); break;
    case 3: c.frequency = static_cast<std::uint16_t>((c.frequency & 0x0FFu) | ((value & 15u) << 8)); break;
    case 4: write_control(*this, index, value); break;
    case 5: c.balance = value; break;
    case 6: write_data(*this, index, value); break;
    case 7:
        if (index >= 4) c.noise = value;
        break;
    default: break;
    }
}

void Psg::advance_to(std::uint64_t tick) {
    if (tick < clock) throw std::invalid_argument("PSG clock cannot move backwards");
    const std::uint64_t d = tick - clock;
    clock = tick;
    if (!clocked) {
        phase = 0;
        return;
    }
    const std::uint64_t partial = phase + d % ticks_per_clock;
    const std::uint64_t clocks = d / ticks_per_clock + partial / ticks_per_clock;
    phase = static_cast<std::uint8_t>(partial % ticks_per_clock);
    if (clocks == 0) return;

    // The noise registers run whatever their channel is doing.
    advance_noise(channels[4], clocks);
    advance_noise(channels[5], clocks);

    if (lfo_couples(*this)) {
        coupled_steps(*this, clocks);
    } else {
        Channel& c0 = channels[0];
        Channel& c1 = channels[1];
        if (is_on(c0) && !is_dda(c0)) plain_steps(c0, clocks);
        if (is_on(c1) && !is_dda(c1) && (lfo_control & lfo_halt) == 0) plain_steps(c1, clocks);
    }
    for (int i = 2; i < channel_count; ++i) {
        Channel& c = channels[i];
        if (is_on(c) && !is_dda(c)) plain_steps(c, clocks);
    }
    for (int i = 0; i < channel_count; ++i) channels[i].held = analytical_output(*this, i);
}

std::array<std::int32_t, 2> Psg::sample_sum() const {
    std::array<std::int32_t, 2> sum{};
    if (!clocked || !enabled) return sum;
    for (int i = 0; i < channel_count; ++i) {
        const auto out = analytical_output(*this, i);
        sum[0] += out[0];
        sum[1] += out[1];
    }
    return sum;
}

std::array<std::int16_t, 2> Psg::sample_pcm() const { return halve_and_clamp(sample_sum()); }

std::array<std::int32_t, 2> Psg::held_sum() const {
    std::array<std::int32_t, 2> sum{};
    if (!clocked || !enabled) return sum;
    for (const Channel& c : channels) {
        sum[0] += c.held[0];
        sum[1] += c.held[1];
    }
    return sum;
}

std::array<std::int16_t, 2> Psg::held_pcm() const { return halve_and_clamp(held_sum()); }

}  // namespace kov
