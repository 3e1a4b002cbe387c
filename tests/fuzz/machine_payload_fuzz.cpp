// The machine payload decoder on damaged payloads. A good payload of a busy
// System Card machine (CD unit, ADPCM, timer, sound, video mid-frame) is
// made once; each input is an edit script over it: bytes set in its small
// fields before and after the big memory blocks, and an optional cut. A
// refusal is a kov::Fault; an accepted payload is a machine that encodes
// back to the same bytes and survives a second round unchanged; the live
// machine is never touched.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "checkpoint/machine_checkpoint.hpp"
#include "core/memory_map.hpp"
#include "core/step.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;
using Bytes = std::vector<unsigned char>;

struct Live {
    Cpu cpu;
    Bus bus;
};

// Starts the timer and a sound channel, then counts in work RAM for ever:
// enough that the devices have state of their own when the payload is made.
constexpr std::uint8_t program[] = {
    0xD4,                    // CSH
    0xA9, 0x10, 0x8D, 0x00, 0x0C,  // timer reload 16
    0xA9, 0x01, 0x8D, 0x01, 0x0C,  // timer on
    0xA9, 0x00, 0x8D, 0x00, 0x08,  // sound channel 0
    0xA9, 0x80, 0x8D, 0x04, 0x08,  // channel on
    0xA9, 0xFF, 0x8D, 0x01, 0x08,  // full balance
    0xEE, 0x00, 0x20,              // loop: INC $2000
    0x80, 0xFB,                    // BRA loop
};

std::unique_ptr<Live> make_live() {
    auto m = std::make_unique<Live>();
    std::vector<std::uint8_t> rom(0x2000, 0xEA);
    std::copy(std::begin(program), std::end(program), rom.begin());
    rom[0x1FFE] = 0x00;
    rom[0x1FFF] = 0xE0;
    m->bus.bank_kind[0] = BankKind::rom;
    m->bus.load(0, rom.data(), rom.size());
    m->bus.bank_kind[work_ram_bank] = BankKind::ram;
    m->bus.bank_kind[io_bank] = BankKind::io;
    m->bus.enable_work_ram_mirrors();
    m->bus.enable_cd_transport();
    m->bus.enable_continuous_video();
    m->bus.enable_interrupts();
    m->bus.enable_psg();
    m->bus.enable_adpcm();
    m->bus.enable_joypad(true, true);
    m->bus.enable_audio_output(AudioProfile::filtered, 44100, AudioTiming::vesk);
    m->cpu.mpr = {0xFF, 0xF8, 0, 0, 0, 0, 0, 0};
    m->cpu.pc = 0xE000;
    for (int i = 0; i < 40000; ++i) {
        if (step(m->bus, m->cpu, ~std::uint64_t{0}, ExecutionPolicy::interpreter) != Exit::executed) {
            kov::fuzz::finding("the live machine's program stopped");
        }
    }
    return m;
}

struct Setup {
    std::unique_ptr<Live> live = make_live();
    Bytes good = encode_checkpoint(live->bus, live->cpu);
};

Setup& setup() {
    static Setup s;
    return s;
}

// The small fields: the processor and bus registers with the bank table and
// generations before physical memory, and everything after it (VRAM and the
// device records). Inside physical memory any byte decodes.
constexpr std::size_t head_size = 1147 + 2048;
constexpr std::size_t memory_end = head_size + physical_bytes;

Bytes damaged(std::span<const std::uint8_t> script, const Bytes& good) {
    Bytes payload = good;
    std::size_t cut = payload.size();
    const std::size_t tail_size = good.size() - memory_end;
    for (std::size_t i = 0; i + 4 <= script.size(); i += 4) {
        const std::uint8_t flags = script[i];
        const std::size_t where =
            std::size_t{script[i + 1]} | std::size_t{script[i + 2]} << 8 | std::size_t{flags} >> 2 << 16;
        const std::size_t at = (flags & 1) ? memory_end + where % tail_size : where % head_size;
        if (flags & 2) {
            cut = std::min(cut, at);
        } else {
            payload[at] = script[i + 3];
        }
    }
    payload.resize(cut);
    return payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Setup& s = setup();
    const Bytes payload = damaged(std::span(data, size), s.good);
    std::unique_ptr<MachineCheckpoint> decoded;
    const bool ok = fuzz::accepted<Fault>([&] { decoded = decode_checkpoint(payload, s.live->bus); });
    // The decoder only reads the live machine; an encode of it is the slowest
    // part of an input, so every 64th input checks that it stayed as it was.
    static unsigned inputs = 0;
    if (++inputs % 64 == 0 && encode_checkpoint(s.live->bus, s.live->cpu) != s.good) {
        fuzz::finding("the decoder changed the live machine");
    }
    if (!ok) return 0;

    // A decoded machine passed every rule, so it encodes; the encoding is
    // canonical, so it gives back the accepted bytes.
    const Bytes again = encode_checkpoint(decoded->bus, decoded->cpu);
    if (again != payload) fuzz::finding("an accepted payload encodes again differently");
    std::unique_ptr<MachineCheckpoint> second;
    if (!fuzz::accepted<Fault>([&] { second = decode_checkpoint(again, s.live->bus); })) {
        fuzz::finding("a payload encoded from a decoded machine is refused");
    }
    if (encode_checkpoint(second->bus, second->cpu) != again) fuzz::finding("a second round changed the payload");
    return 0;
}
