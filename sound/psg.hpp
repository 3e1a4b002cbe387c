// Programmable sound generator: six wave-table channels behind $0800-$0BFF.
// The bus delivers register writes; the audio output clocks the generator in
// master ticks and reads its stereo output once per output frame.
#pragma once

#include <array>
#include <cstdint>

#include "platform/field_walk.hpp"

namespace kov {

struct Psg {
    // Sound-generator clocks run at the master clock divided by 6.
    static constexpr std::uint32_t ticks_per_clock = 6;
    static constexpr int channel_count = 6;
    static constexpr int wave_length = 32;
    // R0 keeps three bits (6 and 7 select no channel); samples and DDA data
    // are 5 bits, a period 12 bits (0 standing for the longest, 4096 clocks),
    // the noise register 18 bits.
    static constexpr std::uint8_t select_mask = 0x07;
    static constexpr std::uint8_t sample_mask = 0x1F;
    static constexpr std::uint16_t frequency_mask = 0xFFF;
    static constexpr std::uint32_t longest_period_clocks = frequency_mask + 1;
    static constexpr int noise_bits = 18;
    static constexpr std::uint32_t noise_register_mask = (1u << noise_bits) - 1;
    // The longest a counter is loaded with: a period stretched by the LFO's
    // largest multiplier (256), and the slowest noise step (noise frequency
    // 0: 31 x 64 clocks).
    static constexpr std::uint32_t lfo_longest_multiplier = 256;
    static constexpr std::uint32_t longest_period_counter = longest_period_clocks * lfo_longest_multiplier;
    static constexpr std::uint32_t noise_clocks_per_step = 64;
    static constexpr std::uint32_t longest_noise_counter = 31 * noise_clocks_per_step;

    struct Channel {
        std::uint16_t frequency = 0;  // 12-bit period in PSG clocks per waveform step; 0 stands for 4096
        std::uint8_t control = 0;     // R4: bit 7 on, bit 6 DDA, bits 0-4 volume (31 loudest)
        std::uint8_t balance = 0;     // R5: left level bits 4-7, right level bits 0-3
        std::uint8_t wave_index = 0;  // playback position; also the write position while off
        std::uint8_t wave_data = 0;   // last 5-bit value written to R6
        std::uint8_t dda = 0;         // 5-bit value output in DDA mode
        std::uint8_t noise = 0;       // R7 (channels 4 and 5): bit 7 noise on, bits 0-4 noise frequency
        std::array<std::uint8_t, wave_length> wave{};  // samples, each 0..31
        std::uint32_t frequency_counter = 0;  // PSG clocks to the next waveform step (0 = due now)
        std::uint32_t noise_counter = 0;      // PSG clocks to the next noise step (0 = due now)
        std::uint32_t noise_lfsr = 1;         // 18-bit shift register, bits 0-17
        std::array<std::int16_t, 2> held{};   // {left, right} as of the last refresh

        template <typename F, typename... R>
        static constexpr void walk(F&& f, R&... r) {
            f("frequency", r.frequency...);
            f("control", r.control...);
            f("balance", r.balance...);
            f("wave_index", r.wave_index...);
            f("wave_data", r.wave_data...);
            f("dda", r.dda...);
            f("noise", r.noise...);
            f("wave", r.wave...);
            f("frequency_counter", r.frequency_counter...);
            f("noise_counter", r.noise_counter...);
            f("noise_lfsr", r.noise_lfsr...);
            f("held", r.held...);
        }
        template <typename F> void visit(F&& f) { walk(f, *this); }
        template <typename F> void visit(F&& f) const { walk(f, *this); }
        bool operator==(const Channel& other) const { return same_state(*this, other); }

        // Whether the registers, the playback position and the counters
        // hold values the channel can reach; and every waveform sample.
        bool state_in_range() const {
            return frequency <= frequency_mask && wave_index < wave_length && wave_data <= sample_mask &&
                   dda <= sample_mask && noise_lfsr <= noise_register_mask &&
                   frequency_counter <= longest_period_counter && noise_counter <= longest_noise_counter;
        }
        bool waveform_in_range() const {
            for (const std::uint8_t s : wave) {
                if (s > sample_mask) return false;
            }
            return true;
        }
    };

    bool enabled = false;   // attached to the bus
    bool clocked = false;   // driven by the audio output
    bool unipolar = true;   // sample s maps to 2s (true) or 2s - 31 (false)
    std::uint64_t clock = 0;          // master tick the generator has reached
    std::uint8_t phase = 0;           // master ticks (0..5) counted towards the next PSG clock
    std::uint8_t select = 0;          // R0: selected channel, 6 and 7 select none
    std::uint8_t main_balance = 0;    // R1
    std::uint8_t lfo_frequency = 0;   // R8
    std::uint8_t lfo_control = 0;     // R9: bits 0-1 depth (0 = off), bit 7 halts channel 1
    std::array<Channel, channel_count> channels{};
    std::uint64_t writes = 0;         // register writes of any register

    // The register-write count before the channels, as a checkpoint carries them.
    template <typename F, typename... R>
    static constexpr void walk(F&& f, R&... r) {
        f("enabled", r.enabled...);
        f("clocked", r.clocked...);
        f("unipolar", r.unipolar...);
        f("clock", r.clock...);
        f("phase", r.phase...);
        f("select", r.select...);
        f("main_balance", r.main_balance...);
        f("lfo_frequency", r.lfo_frequency...);
        f("lfo_control", r.lfo_control...);
        f("writes", r.writes...);
        f("channels", r.channels...);
    }
    template <typename F> void visit(F&& f) { walk(f, *this); }
    template <typename F> void visit(F&& f) const { walk(f, *this); }
    bool operator==(const Psg& other) const { return same_state(*this, other); }

    // Power-on register state, as after construction.
    void reset() { *this = Psg{}; }

    // Whether the clock phase and the selected channel hold values the
    // generator can reach (each channel has its own checks).
    bool state_in_range() const { return phase < ticks_per_clock && select <= select_mask; }

    // Register (address & 15) takes value. Never fails.
    void write(std::uint32_t address, std::uint8_t value);

    // Runs the generator up to master tick `tick` and refreshes every held
    // output. Throws std::invalid_argument for a tick below `clock`.
    void advance_to(std::uint64_t tick);

    // Sum of the six channels' outputs evaluated now, {left, right}; silent
    // unless attached and clocked.
    std::array<std::int32_t, 2> sample_sum() const;
    std::array<std::int16_t, 2> sample_pcm() const;
    // Sum of the six outputs stored by the last refresh; silent unless
    // attached and clocked.
    std::array<std::int32_t, 2> held_sum() const;
    std::array<std::int16_t, 2> held_pcm() const;
};

}  // namespace kov
