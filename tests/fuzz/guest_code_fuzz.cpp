// Random guest code: the input, repeated to fill the ROM, boots as a HuCard
// or as a System Card with the CD unit (a CUE disc of a data and an audio
// track), ADPCM and the audio output attached, and runs under every
// execution policy for a bounded number of instructions and a bounded number
// of master-clock ticks (a block transfer alone may take 67,000 cycles). The
// only outcomes are the run loop's named stop reasons: a step outcome, or a
// kov::Fault ("bus_fault"). With the empty translated module the hybrid
// policy interprets every instruction after a guard miss, so it must leave
// the same processor and memory as the interpreter.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

namespace {

using namespace kov;

constexpr std::uint64_t max_steps = 8000;
constexpr std::uint64_t max_ticks = 1200000;      // a little over three frames
constexpr std::uint64_t service_ticks = 20000;    // the run loop's host-service interval
constexpr std::size_t system_card_bytes = 0x40000;

// The options byte: HuCard board (bits 0-1), super System Card (bit 2),
// Arcade Card (bit 3), filtered audio (bit 4), 48000 Hz when filtered
// (bit 5), immediate VDC access (bit 6), legacy audio timing (bit 7).
struct Options {
    HuCardProfile board;
    bool super;
    bool arcade;
    AudioProfile audio;
    std::uint32_t rate;
    bool immediate;
    AudioTiming timing;
    std::uint8_t pad;
    CdUnknownCommandPolicy unknown;

    Options(std::uint8_t bits, std::uint8_t pad_bits, std::uint8_t policy)
        : board(bits % 4 == 1 ? HuCardProfile::populous : bits % 4 == 2 ? HuCardProfile::sf2 : HuCardProfile::base),
          super(bits & 4),
          arcade((bits & 12) == 12),
          audio(bits & 16 ? AudioProfile::filtered : AudioProfile::raw),
          rate((bits & 48) == 48 ? 48000 : 44100),
          immediate(bits & 64),
          timing(bits & 128 ? AudioTiming::legacy : AudioTiming::vesk),
          pad(pad_bits),
          unknown(static_cast<CdUnknownCommandPolicy>(policy % 3)) {}
};

// A disc of a 16-sector data track and a 40-sector audio track behind a
// two-second pregap, written once per process.
std::shared_ptr<SectorProvider> disc() {
    static const std::shared_ptr<SectorProvider> reader = [] {
        const auto directory = fuzz::scratch() / "guest-disc";
        std::filesystem::create_directories(directory);
        std::vector<std::uint8_t> data(16 * 2048);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + (i >> 11));
        std::vector<std::uint8_t> audio(40 * 2352);
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>((i & 2) ? i >> 3 : ~i);
        fuzz::write_file(directory / "data.bin", data);
        fuzz::write_file(directory / "audio.bin", audio);
        fuzz::write_file(directory / "disc.cue",
                         "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                         "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                         "    INDEX 01 00:00:00\n");
        return open_sector_provider((directory / "disc.cue").string(), "");
    }();
    return reader;
}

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
    bus.cd_control.set_sector_provider(disc());
    common_devices(bus, cpu, o, true);
}

struct Machine {
    Bus bus;
    Cpu cpu;
    std::optional<Exit> exit;  // none: a kov::Fault ended the run
    std::string fault;
};

std::unique_ptr<Machine> boot(bool system_card, std::span<const std::uint8_t> code, const Options& o) {
    auto machine = std::make_unique<Machine>();
    if (system_card) {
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
        for (std::uint64_t n = 0; n < max_steps && exit == Exit::executed; ++n) {
            exit = step(m.bus, m.cpu, max_ticks, policy);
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

}  // namespace

// The input: the options byte, a pad byte, a byte whose bit 7 chooses the
// System Card and whose low bits choose the CD drive's answer to unknown
// commands, then the code.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return -1;
    const Options options(data[0], data[1], data[2] & 0x7F);
    const bool system_card = data[2] & 0x80;
    const std::span<const std::uint8_t> code(data + 3, size - 3);

    // Under the native policy the run ends at its first step, whose guard
    // miss changes nothing but the miss count: that machine then serves the
    // hybrid run, which saves building a third.
    const std::unique_ptr<Machine> hybrid = boot(system_card, code, options);
    Cpu expected = hybrid->cpu;
    ++expected.guard_misses;
    Machine& native = *hybrid;
    run(native, ExecutionPolicy::native);
    fuzz::require(native.exit == Exit::guard_miss && native.cpu == expected,
                  "the empty module did more than miss under the native policy");
    native.exit.reset();
    run(*hybrid, ExecutionPolicy::hybrid);

    const std::unique_ptr<Machine> interpreter = boot(system_card, code, options);
    run(*interpreter, ExecutionPolicy::interpreter);
    compare(*hybrid, *interpreter);
    return 0;
}
