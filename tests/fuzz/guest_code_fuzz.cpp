// Random guest code: the input, repeated to fill the ROM, boots as a HuCard
// or as a System Card with the CD unit (the harness disc of a data and an
// audio track, with or without raw subchannel), ADPCM and the audio output
// attached, and runs for a bounded number of instructions and master-clock
// ticks, or until the guest has gone quiet (see `run`). The only outcomes
// are the run loop's named stop reasons: a step outcome, or a kov::Fault
// ("bus_fault").
// The short budget, a little over three frames (a block transfer alone may
// take 67,000 cycles), runs under every execution policy: with the empty
// translated module the hybrid policy interprets every instruction after a
// guard miss, so it must leave the same processor and memory as the
// interpreter. The long budget, over a third of a second, leaves room for a
// selection, a seek and a few sectors or an audio search; it runs under the
// interpreter alone (the devices are the same under every policy).
// No machine is built for an input, which under the sanitizers would cost
// more than running most inputs: each memory layout's machine is built once
// with a blank ROM, and an input runs on copies of it that take its ROM.
// One input in 64, chosen by its bytes, and every input while KOV_FUZZ_FRESH
// is set, runs again on a machine built for it alone, which must end the
// same: no input's run depends on those before it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "cd/sector_provider.hpp"
#include "checkpoint/checkpoint_file.hpp"
#include "core/boot_devices.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/hucard.hpp"
#include "core/step.hpp"
#include "core/vdc.hpp"
#include "platform/fault.hpp"
#include "sound/audio_rates.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"
#include "tests/fuzz/support/guest_disc.hpp"
#include "tests/fuzz/support/state_copy.hpp"
#include "tests/support/layout_edit.hpp"
#include "tests/support/machine_state.hpp"

namespace {

using namespace kov;

struct Budget {
    std::uint64_t steps;
    std::uint64_t ticks;
};
constexpr Budget short_budget{8000, 1200000};
constexpr Budget long_budget{2000000, 8000000};
constexpr std::size_t system_card_bytes = 0x40000;
// How long a run goes on without news (see `run`): a quarter of a frame.
// Most runs end by going quiet, so this is much of what a run costs; a
// whole frame, in which every vertical blank and the timer at its longest
// period would come round, ran about half as many inputs a second.
constexpr std::uint64_t quiet_ticks = 64 * ticks_per_line;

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
          rate((bits & 48) == 48 ? resampled_rate_hz : cd_sample_rate_hz),
          immediate(bits & 64),
          timing(bits & 128 ? AudioTiming::legacy : AudioTiming::vesk),
          pad(pad_bits),
          system_card(machine & 0x80),
          long_run(machine & 0x40),
          subchannel(machine & 0x20 ? CdSubchannelProfile::captured_q : CdSubchannelProfile::synthesized),
          seek(machine & 0x10 ? CdTimingProfile::vesk_distance : CdTimingProfile::fixed),
          unknown(static_cast<CdUnknownCommandPolicy>((machine & 0x0F) % 3)) {}
};

// The code repeated to fill `out`.
void tile(std::span<const std::uint8_t> code, std::span<std::uint8_t> out) {
    const std::size_t first = std::min(out.size(), code.size());
    std::memcpy(out.data(), code.data(), first);
    for (std::size_t done = first; done < out.size();) {
        const std::size_t piece = std::min(done, out.size() - done);
        std::memcpy(out.data() + done, out.data(), piece);
        done += piece;
    }
}

std::vector<std::uint8_t> tiled(std::span<const std::uint8_t> code, std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    tile(code, out);
    return out;
}

// What a machine is built from before its ROM's bytes matter: the memory
// profile, the ROM's size and the disc. Everything else an input chooses is
// set on a copy.
struct Layout {
    bool system_card;
    HuCardProfile board;
    SystemCardProfile card;
    bool arcade;
    CdSubchannelProfile subchannel;
    std::uint32_t rom_bytes;

    auto operator<=>(const Layout&) const = default;

    Layout(const Options& o, std::size_t code_bytes)
        : system_card(o.system_card),
          board(o.system_card ? HuCardProfile::none : o.board),
          card(!o.system_card ? SystemCardProfile::none
               : o.super      ? SystemCardProfile::super
                              : SystemCardProfile::standard),
          arcade(o.system_card && o.arcade),
          subchannel(o.system_card ? o.subchannel : CdSubchannelProfile::synthesized),
          rom_bytes(static_cast<std::uint32_t>(rom_size(o, code_bytes))) {}

    static std::size_t rom_size(const Options& o, std::size_t code_bytes) {
        if (o.system_card) return system_card_bytes;
        if (o.board == HuCardProfile::sf2) return hucard_sf2_bytes;
        if (o.board == HuCardProfile::populous) return hucard_populous_bytes;
        return std::min<std::size_t>((code_bytes + 0x1FFF) / 0x2000 * 0x2000, hucard_max_base_bytes);
    }
};

// The memory profile and every device that does not depend on an input's
// later choices, on a machine not yet powered on.
void configure(Bus& bus, const Layout& l, const std::vector<std::uint8_t>& rom) {
    if (!l.system_card) {
        bus.configure_hucard(l.board, rom, 0);
        attach_boot_devices(bus, BootDevices::hucard);
        return;
    }
    bus.configure_system_card(l.card, rom, 0);
    if (l.arcade) bus.configure_arcade_card_duo(0);
    attach_boot_devices(bus, BootDevices::system_card);
    const bool captured = l.subchannel == CdSubchannelProfile::captured_q;
    bus.cd_control.set_sector_provider(captured ? fuzz::guest_disc_with_subchannel() : fuzz::guest_disc());
    bus.cd_control.set_subchannel_profile(l.subchannel);
}

// The rest, up to power-on and the audio output, which must come after it.
void power_on(Bus& bus, Cpu& cpu, const Options& o) {
    if (o.system_card) {
        bus.cd_control.unknown_policy = o.unknown;
        bus.cd_control.timing = o.seek;
    }
    bus.vdc.queued_access = !o.immediate;
    bus.enable_joypad(false, o.system_card);
    for (std::uint32_t slot = 0; slot < 5; ++slot) bus.joypad.set_pressed(slot, (o.pad << slot) & 0x0FFF);
    bus.power_on_cpu(cpu, 0, 0);
    bus.enable_audio_output(o.audio, o.audio == AudioProfile::raw ? cd_sample_rate_hz : o.rate, o.timing);
}

struct Machine {
    Bus bus;
    Cpu cpu;
    Budget budget{};
    std::optional<Exit> exit;  // none: a kov::Fault ended the run
    std::string fault;
    bool quiet = false;  // the run ended because the guest went quiet
};

// The machines of one layout: one configured with a blank ROM, built once,
// and the two an input runs on, reset from it. Both memory profiles keep
// the ROM image at the start of physical memory (the SF2 board its whole
// image beside it as well) and read none of its bytes while they are set up,
// so a copy of the blank machine takes an input's ROM there and is then the
// machine a build with that ROM would give. A layout keeps machines of its
// own so that a reset never allocates: what a machine holds is then the
// same from input to input, and libFuzzer sees no memory kept that could
// be a leak.
struct LayoutMachines {
    Bus blank;
    Machine first;
    Machine second;
};

LayoutMachines& machines_for(const Layout& layout) {
    static std::map<Layout, std::unique_ptr<LayoutMachines>> machines;
    // Far more layouts than the seeds' sizes give only inputs past the
    // corpus's size limit: those start the collection afresh.
    if (machines.size() >= 16 && !machines.contains(layout)) machines.clear();
    std::unique_ptr<LayoutMachines>& entry = machines[layout];
    if (!entry) {
        entry = std::make_unique<LayoutMachines>();
        configure(entry->blank, layout, std::vector<std::uint8_t>(layout.rom_bytes));
    }
    return *entry;
}

void boot(Machine& m, const Bus& blank, std::span<const std::uint8_t> code, const Options& o) {
    const Layout layout(o, code.size());
    fuzz::copy_state(m.bus, blank);
    m.cpu = Cpu{};
    tile(code, {m.bus.memory.get(), std::min<std::size_t>(layout.rom_bytes, hucard_max_base_bytes)});
    if (layout.board == HuCardProfile::sf2) tile(code, test::LayoutEdit(m.bus).sf2_rom());
    power_on(m.bus, m.cpu, o);
    m.budget = o.long_run ? long_budget : short_budget;
    m.exit.reset();
    m.fault.clear();
}

// The machine as it was built before machines were reset: from nothing,
// with the input's ROM.
void build_afresh(Machine& m, std::span<const std::uint8_t> code, const Options& o) {
    const Layout layout(o, code.size());
    configure(m.bus, layout, tiled(code, layout.rom_bytes));
    power_on(m.bus, m.cpu, o);
    m.budget = o.long_run ? long_budget : short_budget;
}

// Code addresses a run has executed, by physical address.
class CodeSeen {
public:
    void clear() { std::fill(bits_.begin(), bits_.end(), 0); }
    // Whether the instruction at the processor's PC is the first there.
    bool first(const Cpu& cpu) {
        const std::uint32_t at = std::uint32_t{cpu.mpr[cpu.pc >> 13]} << 13 | (cpu.pc & 0x1FFFu);
        std::uint64_t& word = bits_[at / 64];
        const std::uint64_t bit = std::uint64_t{1} << (at % 64);
        const bool fresh = (word & bit) == 0;
        word |= bit;
        return fresh;
    }

private:
    std::vector<std::uint64_t> bits_ = std::vector<std::uint64_t>(physical_bytes / 64);
};

// What the drive has done that a guest may wait for: a phase change, a
// request, a sector read or refused, audio played. Lines the guest drives
// itself (ACK, the reset) are not in it, so a guest that only toggles
// them makes no news.
struct DriveMark {
    std::uint32_t phase = 0;
    bool request = false;
    std::uint64_t sectors_read = 0;
    std::uint64_t read_errors = 0;
    std::uint64_t sectors_played = 0;

    bool operator==(const DriveMark&) const = default;

    explicit DriveMark(const CdControl& cd)
        : phase(cd.scsi.phase),
          request((cd.scsi.signals & Scsi::req) != 0),
          sectors_read(cd.sectors_read),
          read_errors(cd.read_errors),
          sectors_played(cd.audio.sectors_played) {}
};

// The tick of the last step the drive has under way of its own, 0 for
// none: a transport event, the ACK a $1808 read holds, a sector to load
// into an empty buffer, or, while a play holds the bus until its end
// position, the next sector played. A sector due while the host still
// holds part of the last one only waits again, as long as the host leaves
// it there.
std::uint64_t drive_due(const CdControl& cd) {
    const Scsi& scsi = cd.scsi;
    if (!scsi.enabled) return 0;
    std::uint64_t due = 0;
    if (scsi.event != Scsi::no_event) due = std::max(due, scsi.deadline);
    due = std::max(due, scsi.auto_ack_deadline);
    if (scsi.response_index >= scsi.response_length) due = std::max(due, scsi.load_deadline);
    if (scsi.phase == Scsi::busy && cd.audio_enabled) due = std::max(due, cd.audio.deadline);
    return due;
}

// Steps like the run loop: the same tick deadline for every step, the
// finished audio taken at every host-service point, and the run's end at
// the first outcome other than "executed" or at a kov::Fault. The run also
// ends, as at its budget, once the guest has gone quiet: quiet_ticks after
// the last news (an instruction at an address new to the run, or a step of
// the drive), or after the last step the drive had under way at that news
// if that is later. A guest that goes round code it has run has all but
// stopped: only the drive, an interrupt or a count of its own could still
// lead it somewhere new. The drive's steps count as they were due at the
// last news, so a guest that keeps starting a command over, putting them
// off, has gone quiet too.
void run(Machine& m, ExecutionPolicy policy) {
    static CodeSeen seen;
    seen.clear();
    m.quiet = false;
    try {
        Exit exit = Exit::executed;
        std::uint64_t service = service_interval_ticks;
        std::uint64_t quiet_at = m.cpu.ticks + quiet_ticks;
        DriveMark drive(m.bus.cd_control);
        for (std::uint64_t n = 0; n < m.budget.steps && exit == Exit::executed; ++n) {
            const bool fresh = seen.first(m.cpu);
            exit = step(m.bus, m.cpu, m.budget.ticks, policy);
            const DriveMark now(m.bus.cd_control);
            if (fresh || now != drive) {
                drive = now;
                // From the end of the step: a block transfer may take longer
                // than the quiet time.
                quiet_at = std::max(m.cpu.ticks, drive_due(m.bus.cd_control)) + quiet_ticks;
            }
            if (m.cpu.ticks >= quiet_at) {
                m.quiet = true;
                break;
            }
            if (m.cpu.ticks >= service) {
                m.bus.audio_output.drain();
                service = m.cpu.ticks + service_interval_ticks;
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
    fuzz::require(hybrid.exit == interpreter.exit && hybrid.fault == interpreter.fault &&
                      hybrid.quiet == interpreter.quiet,
                  "hybrid and interpreter runs end differently");
    // Every hybrid step is a guard miss followed by the interpreter.
    fuzz::require(hybrid.cpu.native_steps == 0, "the empty module retired an instruction");
    Cpu cpu = hybrid.cpu;
    cpu.guard_misses = interpreter.cpu.guard_misses;
    fuzz::require(cpu == interpreter.cpu, "hybrid and interpreter leave different processors");
    fuzz::require(std::memcmp(hybrid.bus.memory.get(), interpreter.bus.memory.get(), physical_bytes) == 0,
                  "hybrid and interpreter leave different memory");
}

// The input run again on a machine built for it alone, from nothing, which
// must end exactly as the reset machine did. The runs are those the reset
// machine has had: the first step under the native policy when
// `native_first`, then `policy`.
void compare_with_fresh(const Machine& reset, std::span<const std::uint8_t> code, const Options& o,
                        ExecutionPolicy policy, bool native_first) {
    const auto fresh = std::make_unique<Machine>();
    build_afresh(*fresh, code, o);
    if (native_first) {
        run(*fresh, ExecutionPolicy::native);
        fresh->exit.reset();
    }
    run(*fresh, policy);
    const std::string difference = test::first_difference(fresh->bus, reset.bus, "bus");
    if (!difference.empty()) fuzz::finding("a reset machine ends otherwise than a fresh one: " + difference);
    fuzz::require(fresh->cpu == reset.cpu && fresh->exit == reset.exit && fresh->fault == reset.fault &&
                      fresh->quiet == reset.quiet,
                  "a reset machine's run ends otherwise than a fresh one's");
}

// Whether this input is one of those run again on a fresh machine.
bool checked_afresh(std::span<const std::uint8_t> input) {
    static const bool every = std::getenv("KOV_FUZZ_FRESH") != nullptr;
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t byte : input) hash = (hash ^ byte) * 16777619u;
    return every || hash % 64 == 0;
}

// With KOV_FUZZ_TRACE set: how a run ended, what the CD drive did, and a
// digest of the machine it left.
void trace(const Machine& m) {
    if (!fuzz::tracing()) return;
    const CdControl& cd = m.bus.cd_control;
    fuzz::trace("exit " + std::to_string(m.exit ? static_cast<int>(*m.exit) : -1) + (m.quiet ? " quiet " : " ") +
                m.fault + " ticks " + std::to_string(m.cpu.ticks) + " irq " + std::to_string(m.cpu.irq_entries) +
                " reads " + std::to_string(cd.read_commands) + "/" + std::to_string(cd.sectors_read) + "/" +
                std::to_string(cd.read_errors) + " toc " + std::to_string(cd.toc_replies) + " sense " +
                std::to_string(cd.sense_commands) + " audio " + std::to_string(cd.audio.commands) + "/" +
                std::to_string(cd.audio.sectors_played) + " q " + std::to_string(cd.subchannel.samples) +
                " unknown " + std::to_string(cd.accepted_responses) + "/" + std::to_string(cd.invalid_responses) +
                " state " + std::to_string(test::state_digest(m.bus) ^ test::state_digest(m.cpu)));
}

}  // namespace

// The input: the options byte, a pad byte, the machine byte, then the code.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return -1;
    const Options options(data[0], data[1], data[2]);
    const std::span<const std::uint8_t> code(data + 3, size - 3);
    LayoutMachines& machines = machines_for(Layout(options, code.size()));
    Machine& first = machines.first;
    Machine& second = machines.second;

    // Under the native policy the run ends at its first step, whose guard
    // miss changes nothing but the miss count: that machine then serves the
    // next run, which saves a reset.
    boot(first, machines.blank, code, options);
    Cpu expected = first.cpu;
    ++expected.guard_misses;
    run(first, ExecutionPolicy::native);
    fuzz::require(first.exit == Exit::guard_miss && first.cpu == expected,
                  "the empty module did more than miss under the native policy");
    first.exit.reset();
    if (options.long_run) {
        run(first, ExecutionPolicy::interpreter);
        trace(first);
        if (checked_afresh({data, size})) compare_with_fresh(first, code, options, ExecutionPolicy::interpreter, true);
        return 0;
    }
    run(first, ExecutionPolicy::hybrid);

    boot(second, machines.blank, code, options);
    run(second, ExecutionPolicy::interpreter);
    compare(first, second);
    trace(second);
    if (checked_afresh({data, size})) compare_with_fresh(second, code, options, ExecutionPolicy::interpreter, false);
    return 0;
}
