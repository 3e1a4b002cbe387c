// ADPCM ports, RAM slots, DMA from the drive and the decoder.
#include "cd/adpcm.hpp"

#include <algorithm>

#include "cd/cd_control.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace {

// Step sizes of the Dialogic (OKI) 4-bit ADPCM algorithm.
constexpr std::array<std::uint32_t, Adpcm::step_index_max + 1> widths = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,  50,  55,  60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552,
};

// Step-index movement by the low three bits of a code.
constexpr std::array<int, 8> index_moves = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr std::uint32_t half_length = 32768;
constexpr std::uint32_t event_budget = 1000000;
// Elapsed ticks are multiplied by 65536 to advance the phase; below 2^48 ticks that product still
// fits in 64 bits.
constexpr std::uint64_t playback_span_limit = std::uint64_t{1} << 48;

// Control register bits.
constexpr std::uint8_t set_write_address = 0x02;
constexpr std::uint8_t write_address_exact = 0x01;
constexpr std::uint8_t set_read_address = 0x08;
constexpr std::uint8_t read_address_exact = 0x04;
// While this bit is up, flags() keeps reloading the length from the address latch, and the read
// and write slots leave the length alone.
constexpr std::uint8_t length_from_address = 0x10;
constexpr std::uint8_t play = 0x20;
constexpr std::uint8_t stop_at_end = 0x40;
constexpr std::uint8_t reset_bit = 0x80;

// Drive signals: a data byte is offered with REQ and I/O up, C/D and ACK down.
constexpr std::uint16_t data_offer_mask = Scsi::req | Scsi::cd | Scsi::io | Scsi::ack;
constexpr std::uint16_t data_offer = Scsi::req | Scsi::io;

// The test subtracts so that it cannot wrap itself. A wrapped deadline would lie in the past or
// become 0, which means nothing is pending.
std::uint64_t add_ticks(std::uint64_t tick, std::uint64_t delta) {
    if (tick > UINT64_MAX - delta) throw Fault("ADPCM clock overflow");
    return tick + delta;
}

bool drive_has_response(const CdControl& cd) {
    return cd.scsi.enabled && cd.scsi.response_length != 0 && cd.scsi.response_index < cd.scsi.response_length;
}

}  // namespace

namespace adpcm_detail {

// Reads land on cycle ticks 27-35, writes on 9-26.
std::uint64_t read_slot(std::uint64_t tick) {
    // The result is strictly later than the request, even inside the window: position 10 waits 17
    // ticks, position 30 waits one, and position 35 waits 28 to reach position 27 of the next
    // cycle.
    const std::uint64_t m = tick % Adpcm::memory_cycle_ticks;
    if (m <= 26) return add_ticks(tick, 27 - m);
    if (m <= 34) return add_ticks(tick, 1);
    return add_ticks(tick, 28);
}

std::uint64_t write_slot(std::uint64_t tick) {
    // Also strictly later than the request. Position 26 is the worst case: 45 - 26 = 19 ticks lead
    // to position 9 of the next cycle.
    const std::uint64_t m = tick % Adpcm::memory_cycle_ticks;
    if (m < 9) return add_ticks(tick, 9 - m);
    if (m <= 25) return add_ticks(tick, 1);
    return add_ticks(tick, 45 - m);
}

}  // namespace adpcm_detail

std::uint64_t Adpcm::sample_period() const { return adpcm_sample_period(sample_rate); }

std::uint8_t Adpcm::read(std::uint32_t port) {
    ++reads;
    switch (port) {
        case 9:
            return 0;
        case 10:
            // The byte returned now was fetched for the previous request.
            read_deadline = adpcm_detail::read_slot(master_ticks);
            return read_data;
        case 11:
            return dma;
        case 12:
            // Bits 2 and 7 report a write or read still waiting for its slot. A start that is only
            // pending does not show in bit 3.
            return static_cast<std::uint8_t>((end_irq ? 0x01 : 0) | (write_deadline != 0 ? 0x04 : 0) |
                                             (playing ? 0x08 : 0) | (read_deadline != 0 ? 0x80 : 0));
        case 13:
            return control;
        case 14:
            return sample_rate;
        default:
            throw Fault("unsupported ADPCM read port");
    }
}

void Adpcm::write(std::uint32_t port, std::uint8_t v, CdControl* cd) {
    switch (port) {
        case 8:
            address = static_cast<std::uint16_t>((address & 0xFF00) | v);
            break;
        case 9:
            address = static_cast<std::uint16_t>((address & 0x00FF) | (v << 8));
            break;
        case 10:
            // There is one byte latch and one deadline, so a second write before the slot replaces
            // the byte and restarts the wait.
            write_deadline = adpcm_detail::write_slot(master_ticks);
            write_data = v;
            break;
        case 11:
            if ((v & 3) != 0 && cd == nullptr) throw Fault("ADPCM DMA requires a clocked CD transport source");
            dma = v;
            // Bit 0 does not stay set unless the drive has response bytes left, whereas bit 1 is
            // kept and can wait for data to be offered.
            if (cd == nullptr || !drive_has_response(*cd)) dma &= 0xFE;
            break;
        case 12:
            break;
        case 13: {
            const std::uint8_t old = control;
            // The addresses load on a 0 to 1 change only; writing the same bit again while it is
            // up leaves them where the transfers have moved them.
            const auto rises = [&](std::uint8_t bit) { return (v & bit) != 0 && (old & bit) == 0; };
            if (rises(set_write_address)) {
                // Without the exact bit the pointer starts one below the latch: 0x1000 gives
                // 0x0FFF, and 0 wraps to 0xFFFF.
                write_address = (v & write_address_exact) != 0 ? address : static_cast<std::uint16_t>(address - 1);
            }
            if (rises(set_read_address)) {
                read_address = (v & read_address_exact) != 0 ? address : static_cast<std::uint16_t>(address - 1);
            }
            // Only requests the start; consume_sample() performs it at the next sample time. The
            // flags() call below can still cancel it, so control must be stored first.
            if ((v & play) != 0 && !playing) play_pending = true;
            control = v;
            break;
        }
        case 14:
            sample_rate = v;
            break;
        default:
            throw Fault("unsupported ADPCM write port");
    }
    ++writes;
    flags();
    update_irq(cd);
}

// Runs after each accepted port write and on each pass of advance_to(), so these effects last as
// long as their bits are up. Reset comes after the length reload and therefore wins, leaving the
// length at 0. It does not touch the RAM, the DMA state or the sample phase.
void Adpcm::flags() {
    if ((control & length_from_address) != 0) {
        length = address;
        end_irq = false;
    }
    if ((control & reset_bit) != 0) {
        address = read_address = write_address = 0;
        length = 0;
        play_pending = nibble = end_irq = half_irq = false;
        read_deadline = write_deadline = 0;
        playing = (control & play) != 0;
        value = 2048;
        step_index = 0;
    } else if ((control & play) == 0 || ((control & stop_at_end) != 0 && length == 0)) {
        // Addresses, length and nibble survive a stop, so a later start without new addresses
        // continues from the same half byte.
        playing = play_pending = false;
    }
}

bool Adpcm::events_after_clock() const {
    for (const std::uint64_t deadline : {read_deadline, write_deadline, dma_deadline}) {
        if (deadline != 0 && deadline <= master_ticks) return false;
    }
    return true;
}

bool Adpcm::events_within_waits() const {
    const auto within = [this](std::uint64_t deadline, std::uint64_t longest) {
        // The subtraction is unsigned, so a deadline behind the clock wraps to a huge distance and
        // fails as well.
        return deadline == 0 || deadline - master_ticks <= longest;
    };
    return within(read_deadline, longest_read_wait_ticks) && within(write_deadline, longest_write_wait_ticks) &&
           within(dma_deadline, dma_fetch_delay_ticks);
}

void Adpcm::update_irq(CdControl* cd) const {
    if (cd == nullptr) return;
    // Replaces bits 2 and 3 only, keeping the interrupt bits that belong to other sources.
    cd->irq_active = static_cast<std::uint8_t>((cd->irq_active & ~0x0C) | (half_irq ? 0x04 : 0) | (end_irq ? 0x08 : 0));
}

// Decodes one 4-bit code, high nibble first, and is called by advance_to() when a sample period
// has elapsed. Address and length move only after the low nibble, so the length counts bytes, not
// samples.
void Adpcm::consume_sample() {
    if (!playing && !play_pending) return;
    if ((control & play) == 0 || ((control & stop_at_end) != 0 && length == 0)) {
        playing = play_pending = false;
        return;
    }
    if (play_pending) {
        playing = true;
        play_pending = false;
        value = 2048;
        step_index = 0;
    }
    const std::uint8_t byte = ram[read_address];
    const std::uint8_t code = nibble ? (byte & code_mask) : (byte >> 4);
    const bool low_nibble = nibble;
    nibble = !nibble;

    const std::uint32_t step = widths[step_index];
    // Each fraction is truncated on its own. At index 0 the step is 16, so code 5 gives 2 + 4 + 16
    // = 22: the value goes from 2048 to 2070 and the index to 4. Code 13 has the sign bit too and
    // gives 2026.
    std::uint32_t delta = step / 8;
    if ((code & 1) != 0) delta += step / 4;
    if ((code & 2) != 0) delta += step / 2;
    if ((code & 4) != 0) delta += step;
    // The 12-bit accumulator wraps; the hardware does not saturate.
    value = static_cast<std::uint16_t>(((code & 8) != 0 ? value - delta : value + delta) & value_mask);
    step_index = static_cast<std::uint8_t>(std::clamp(int{step_index} + index_moves[code & 7], 0, int{step_index_max}));
    last_nibble = code;

    if (low_nibble) {
        ++read_address;
        const std::uint32_t old_length = length;
        // With stop_at_end clear, a length of 0 wraps to 0x1FFFF and playback goes on. The end
        // flag is raised on the step from 1 to 0.
        length = (length - 1) & length_mask;
        half_irq = length <= half_length;
        if (old_length == 1) end_irq = true;
    }
    ++samples;
}

std::uint64_t Adpcm::next_event_tick() const {
    std::uint64_t at = ~std::uint64_t{0};
    if (!enabled) return at;
    const auto lower = [&at](std::uint64_t when) {
        if (when != 0) at = std::min(at, when);
    };
    lower(read_deadline);
    lower(write_deadline);
    if ((dma & 3) != 0) lower(dma_deadline);
    if ((control & reset_bit) == 0 && (playing || play_pending)) {
        const std::uint64_t period = sample_period();
        // Whole ticks until the phase reaches the period, rounded up: 100000 units left take 2
        // ticks. A phase already past a shortened period gives 1. This must match the step
        // computed in advance_to().
        const std::uint64_t k = period > sample_phase ? (period - sample_phase + 65535) / 65536 : 1;
        lower(master_ticks > ~std::uint64_t{0} - k ? master_ticks : master_ticks + k);
    }
    return at;
}

// Moves from event to event: each pass settles the flags, picks the nearest deadline, takes unit
// and drive there together, then carries out what is due in the order sample, read, write, DMA.
// The flags are settled before the return test, so events on the final tick reach the interrupt
// status too.
void Adpcm::advance_to(std::uint64_t tick, CdControl* cd) {
    if (!enabled) {
        // A disabled unit only passes the time on to the drive; its own clock stands still.
        if (cd != nullptr) cd->advance_to(tick);
        return;
    }
    if (tick < master_ticks) throw Fault("CPU/ADPCM clock regression");
    if (cd != nullptr && cd->scsi.enabled && cd->scsi.master_ticks > master_ticks) {
        throw Fault("CD advanced ahead of ADPCM event clock");
    }

    // Whether the drive may have a time point due at `master_ticks` that it
    // has not handled: not after it was advanced to this very tick and only
    // a data byte fetch could have touched it since.
    bool drive_behind = true;
    for (std::uint32_t budget = event_budget;;) {
        if (cd != nullptr && drive_behind) cd->advance_to(master_ticks);
        drive_behind = false;
        flags();
        update_irq(cd);

        const bool dma_on = (dma & 3) != 0;
        // A fetch is scheduled only when none is pending, otherwise each pass would push the
        // deadline further away.
        if (dma_on && cd != nullptr && dma_deadline == 0 && cd->scsi.enabled &&
            (cd->scsi.signals & data_offer_mask) == data_offer) {
            dma_deadline = add_ticks(master_ticks, dma_fetch_delay_ticks);
        }

        if (master_ticks == tick) return;
        if (budget == 0) throw Fault("ADPCM event budget exceeded for one clock advance");
        --budget;

        std::uint64_t next = tick;
        const auto lower = [&](std::uint64_t at) {
            if (at != 0) next = std::min(next, at);
        };
        lower(read_deadline);
        lower(write_deadline);
        if (dma_on) lower(dma_deadline);
        if (dma_on && cd != nullptr) {
            // Stop at every drive event so that DMA sees each byte the drive offers.
            const auto lower_drive = [&](std::uint64_t at) {
                // The drive has already been brought to this tick, so only later points count;
                // this also skips a deadline of 0.
                if (at > master_ticks) next = std::min(next, at);
            };
            if (cd->scsi.event != Scsi::no_event) lower_drive(cd->scsi.deadline);
            lower_drive(cd->scsi.auto_ack_deadline);
            lower_drive(cd->scsi.load_deadline);
            if (cd->audio_enabled) lower_drive(cd->audio.deadline);
        }

        const bool playback = (control & reset_bit) == 0 && (playing || play_pending);
        const std::uint64_t period = playback ? sample_period() : 0;
        if (playback) {
            const std::uint64_t k = period > sample_phase ? (period - sample_phase + 65535) / 65536 : 1;
            next = std::min(next, master_ticks + k);
            if (next - master_ticks >= playback_span_limit) throw Fault("ADPCM playback clock overflow");
        }
        const std::uint64_t elapsed = next - master_ticks;
        // With DMA off a pending fetch is frozen: its deadline moves along with the clock, so a
        // fetch 20 ticks away is still 20 away when DMA is enabled again.
        if (!dma_on && dma_deadline != 0) dma_deadline = add_ticks(dma_deadline, elapsed);
        if (playback) sample_phase += elapsed * 65536;

        master_ticks = next;
        if (cd != nullptr) cd->advance_to(next);

        if (playback && sample_phase >= period) {
            // Keeping the remainder stops rounding from building up: with a period of 100000, two
            // ticks add 131072 and 31072 carries into the next sample.
            sample_phase -= period;
            consume_sample();
        }
        if (read_deadline != 0 && read_deadline <= next) {
            read_deadline = 0;
            read_data = ram[read_address++];
            if ((control & length_from_address) == 0) {
                if (length == 0) {
                    end_irq = true;
                    half_irq = false;
                } else {
                    // Uses the length before the decrement, whereas consume_sample() tests it
                    // after.
                    half_irq = length <= half_length;
                    --length;
                }
            }
        }
        if (write_deadline != 0 && write_deadline <= next) {
            write_deadline = 0;
            ram[write_address++] = write_data;
            // Tested before the increment and with a strict comparison, so a length of exactly
            // 32768 clears the flag here but sets it on a read.
            half_irq = length < half_length;
            if (length == 0) end_irq = true;
            if ((control & length_from_address) == 0) length = (length + 1) & length_mask;
        }
        if ((dma & 3) != 0 && dma_deadline != 0 && dma_deadline <= next) {
            dma_deadline = 0;
            if (write_deadline != 0) {
                // The previous byte still waits for its slot; try again next tick.
                dma_deadline = add_ticks(next, 1);
            } else {
                if (cd == nullptr) throw Fault("ADPCM DMA source detached during transfer");
                write_deadline = adpcm_detail::write_slot(next);
                write_data = cd->transport_read(8);
                // Taking the byte can change what the drive has due at this same tick, so the next
                // pass must advance it again before looking for another offer.
                drive_behind = true;
                ++dma_bytes;
                if (!drive_has_response(*cd)) dma &= 0xFE;
            }
        }
    }
}

}  // namespace kov
