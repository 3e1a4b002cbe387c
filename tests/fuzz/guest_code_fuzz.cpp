// Random guest code: the input, repeated to fill the ROM, boots as a HuCard
// or as a System Card with the CD unit (the harness disc of a data and an
// audio track, with or without raw subchannel), ADPCM and the audio output
// attached, and runs for a bounded number of instructions and a bounded
// number of master-clock ticks. The only outcomes are the run loop's named
// stop reasons: a step outcome, or a kov::Fault ("bus_fault").
// The short budget, a little over three frames (a block transfer alone may
// take 67,000 cycles), runs under every execution policy: with the empty
// translated module the hybrid policy interprets every instruction after a
// guard miss, so it must leave the same processor and memory as the
// interpreter. The long budget, over a third of a second, leaves room for a
// selection, a seek and a few sectors or an audio search; it costs seconds
// under the sanitizers, so it runs under the interpreter alone (the devices
// are the same under every policy).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "cd/sector_provider.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/hucard.hpp"
#include "core/step.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"
#include "tests/fuzz/support/guest_disc.hpp"

namespace {

using namespace kov;

struct Budget {
    std::uint64_t steps;
    std::uint64_t ticks;
};
constexpr Budget short_budget{8000, 1200000};
constexpr Budget long_budget{2000000, 8000000};
constexpr std::uint64_t service_ticks = 20000;    // the run loop's host-service interval
constexpr std::size_t system_card_bytes = 0x40000;

// The options byte: HuCard board (bits 0-1), super System Card (bit 2),
// Arcade Card (bit 3), filtered audio (bit 4), 48000 Hz when filtered
// (bit 5), immediate VDC access (bit 6), legacy audio timing (bit 7). The
// machine byte: System Card (bit 7), long budget (bit 6), captured
// subchannel Q (bit 5), distance seek timing (bit 4), and the CD drive's
// answer to unknown commands (low nibble modulo 3).
struct Options {
    HuCardProfile board;
    bool super;
    bool arcade;
    AudioProfile audio;
    std::uint32_t rate;
    bool immediate;
    AudioTiming timing;
    std::uint8_t pad;
    bool system_card;
    bool long_run;
    CdSubchannelProfile subchannel;
    CdTimingProfile seek;
    CdUnknownCommandPolicy unknown;

    Options(std::uint8_t bits, std::uint8_t pad_bits, std::uint8_t machine)
        : board(bits % 4 == 1 ? HuCardProfile::populous : bits % 4 == 2 ? HuCardProfile::sf2 : HuCardProfile::base),
          super(bits & 4),
          arcade((bits & 12) == 12),
          audio(bits & 16 ? AudioProfile::filtered : AudioProfile::raw),
          rate((bits & 48) == 48 ? 48000 : 44100),
          immediate(bits & 64),
          timing(bits & 128 ? AudioTiming::legacy : AudioTiming::vesk),
          pad(pad_bits),
          system_card(machine & 0x80),
          long_run(machine & 0x40),
          subchannel(machine & 0x20 ? CdSubchannelProfile::captured_q : CdSubchannelProfile::synthesized),
          seek(machine & 0x10 ? CdTimingProfile::vesk_distance : CdTimingProfile::fixed),
          unknown(static_cast<CdUnknownCommandPolicy>((machine & 0x0F) % 3)) {}
};

std::vector<std::uint8_t> tiled(std::span<const std::uint8_t> code, std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    const std::size_t first = std::min(bytes, code.size());
    std::memcpy(out.data(), code.data(), first);
    for (std::size_t done = first; done < bytes;) {
        const std::size_t piece = std::min(done, bytes - done);
        std::memcpy(out.data() + done, out.data(), piece);
        done += piece;
    }
    return out;
}

void common_devices(Bus& bus, Cpu& cpu, const Options& o, bool cd) {
    bus.vdc.queued_access = !o.immediate;
    bus.enable_joypad(false, cd);
    for (std::uint32_t slot = 0; slot < 5; ++slot) bus.joypad.set_pressed(slot, (o.pad << slot) & 0x0FFF);
    bus.power_on_cpu(cpu, 0, 0);
    bus.enable_audio_output(o.audio, o.audio == AudioProfile::raw ? 44100 : o.rate, o.timing);
}

void build_hucard(Bus& bus, Cpu& cpu, std::span<const std::uint8_t> code, const Options& o) {
    std::size_t bytes = std::min<std::size_t>((code.size() + 0x1FFF) / 0x2000 * 0x2000, hucard_max_base_bytes);
    if (o.board == HuCardProfile::sf2) bytes = hucard_sf2_bytes;
    if (o.board == HuCardProfile::populous) bytes = hucard_populous_bytes;
    const std::vector<std::uint8_t> rom = tiled(code, bytes);
    bus.configure_hucard(o.board, rom, 0);
    bus.enable_continuous_video();
    bus.enable_interrupts();
    bus.enable_psg();
    common_devices(bus, cpu, o, false);
}

void build_system_card(Bus& bus, Cpu& cpu, std::span<const std::uint8_t> code, const Options& o) {
    bus.configure_system_card(o.super ? SystemCardProfile::super : SystemCardProfile::standard,
                              tiled(code, system_card_bytes), 0);
    if (o.arcade) bus.configure_arcade_card_duo(0);
    bus.enable_cd_transport();
    bus.enable_continuous_video();
    bus.enable_interrupts();
    bus.enable_psg();
    bus.enable_adpcm();
    bus.cd_control.unknown_policy = o.unknown;
    bus.cd_control.timing = o.seek;
    const bool captured = o.subchannel == CdSubchannelProfile::captured_q;
    bus.cd_control.set_sector_provider(captured ? fuzz::guest_disc_with_subchannel() : fuzz::guest_disc());
    bus.cd_control.set_subchannel_profile(o.subchannel);
    common_devices(bus, cpu, o, true);
}

struct Machine {
    Bus bus;
    Cpu cpu;
    Budget budget;
    std::optional<Exit> exit;  // none: a kov::Fault ended the run
    std::string fault;
};

std::unique_ptr<Machine> boot(std::span<const std::uint8_t> code, const Options& o) {
    auto machine = std::make_unique<Machine>();
    machine->budget = o.long_run ? long_budget : short_budget;
    if (o.system_card) {
        build_system_card(machine->bus, machine->cpu, code, o);
    } else {
        build_hucard(machine->bus, machine->cpu, code, o);
    }
    return machine;
}

// Steps like the run loop: the same tick deadline for every step, the
// finished audio taken at every host-service point, and the run's end at
// the first outcome other than "executed" or at a kov::Fault.
void run(Machine& m, ExecutionPolicy policy) {
    try {
        Exit exit = Exit::executed;
        std::uint64_t service = service_ticks;
        for (std::uint64_t n = 0; n < m.budget.steps && exit == Exit::executed; ++n) {
            exit = step(m.bus, m.cpu, m.budget.ticks, policy);
            if (m.cpu.ticks >= service) {
                m.bus.audio_output.drain();
                service = m.cpu.ticks + service_ticks;
            }
        }
        m.exit = exit;
    } catch (const Fault& fault) {
        // The drive turns a sector error of this unchanged disc into sense
        // data for the guest; none may reach the run loop.
        if (typeid(fault) != typeid(Fault)) fuzz::finding(std::string("a fault subclass left a step: ") + fault.what());
        m.fault = fault.what();
        fuzz::require(!m.fault.empty(), "a bus fault without a message");
    } catch (const std::exception& error) {
        fuzz::finding(std::string("guest code ended the program with ") + typeid(error).name() + ": " + error.what());
    }
}

void compare(const Machine& hybrid, const Machine& interpreter) {
    fuzz::require(hybrid.exit == interpreter.exit && hybrid.fault == interpreter.fault,
                  "hybrid and interpreter runs end differently");
    // Every hybrid step is a guard miss followed by the interpreter.
    fuzz::require(hybrid.cpu.native_steps == 0, "the empty module retired an instruction");
    Cpu cpu = hybrid.cpu;
    cpu.guard_misses = interpreter.cpu.guard_misses;
    fuzz::require(cpu == interpreter.cpu, "hybrid and interpreter leave different processors");
    fuzz::require(std::memcmp(hybrid.bus.memory.get(), interpreter.bus.memory.get(), physical_bytes) == 0,
                  "hybrid and interpreter leave different memory");
}

// With KOV_FUZZ_TRACE set: how a run ended and what the CD drive did.
void trace(const Machine& m) {
    const CdControl& cd = m.bus.cd_control;
    fuzz::trace("exit " + std::to_string(m.exit ? static_cast<int>(*m.exit) : -1) + " " + m.fault + " ticks " +
                std::to_string(m.cpu.ticks) + " reads " + std::to_string(cd.read_commands) + "/" +
                std::to_string(cd.sectors_read) + "/" + std::to_string(cd.read_errors) + " toc " +
                std::to_string(cd.toc_replies) + " sense " + std::to_string(cd.sense_commands) + " audio " +
                std::to_string(cd.audio.commands) + "/" + std::to_string(cd.audio.sectors_played) + " q " +
                std::to_string(cd.subchannel.samples) + " unknown " + std::to_string(cd.accepted_responses) +
                "/" + std::to_string(cd.invalid_responses));
}

}  // namespace

// The input: the options byte, a pad byte, the machine byte, then the code.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return -1;
    const Options options(data[0], data[1], data[2]);
    const std::span<const std::uint8_t> code(data + 3, size - 3);

    // Under the native policy the run ends at its first step, whose guard
    // miss changes nothing but the miss count: that machine then serves the
    // next run, which saves building a third.
    const std::unique_ptr<Machine> first = boot(code, options);
    Cpu expected = first->cpu;
    ++expected.guard_misses;
    run(*first, ExecutionPolicy::native);
    fuzz::require(first->exit == Exit::guard_miss && first->cpu == expected,
                  "the empty module did more than miss under the native policy");
    first->exit.reset();
    if (options.long_run) {
        run(*first, ExecutionPolicy::interpreter);
        trace(*first);
        return 0;
    }
    run(*first, ExecutionPolicy::hybrid);

    const std::unique_ptr<Machine> interpreter = boot(code, options);
    run(*interpreter, ExecutionPolicy::interpreter);
    compare(*first, *interpreter);
    trace(*interpreter);
    return 0;
}
