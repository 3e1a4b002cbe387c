// Encoding and decoding the machine payload of a System Card machine in the
// middle of its work: sectors read into ADPCM RAM by DMA, ADPCM and CD audio
// playing from a CUE disc, the sound generator on and the filtered 48000 Hz
// output. The item rate reads payloads per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cd/sector_provider.hpp"
#include "checkpoint/machine_checkpoint.hpp"
#include "core/boot_devices.hpp"
#include "core/bus.hpp"
#include "core/step.hpp"
#include "sound/audio_rates.hpp"

namespace {

// Times kov::encode_checkpoint and kov::decode_checkpoint against one shared machine. The first
// call to fixture() writes a small CUE disc into a temporary directory, sets up a machine with it,
// steps the machine until ADPCM and CD audio overlap, and keeps one encoded payload. The encode
// case then encodes that machine again and again without stepping it, while the decode case reads
// the kept payload against the same bus. A missing guest program, a program that stops early or an
// overlap that never comes throws out of the setup.
std::vector<std::uint8_t> guest(const std::string& name) {
    std::ifstream in(std::string(KOV_GUEST_DIR) + "/" + name + ".bin", std::ios::binary);
    if (!in) throw std::runtime_error("missing guest program " + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The disc of the cd_audio_adpcm program: 16 data sectors, then 75 sectors
// of audio.
std::string write_disc(const std::filesystem::path& dir) {
    std::vector<std::uint8_t> data(16 * 2048);
    // The fixed seed gives the same sector contents on each run, so results from separate runs
    // stay comparable.
    std::mt19937 random(6280);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> pcm;
    // A sector of CD audio holds 588 stereo frames, so 75 sectors make 44100 frames, or 176400
    // bytes at four bytes a frame: one second of sound.
    for (std::uint32_t i = 0; i < 75 * 588; ++i) {
        // A sawtooth that climbs from -8000 to 7600 in steps of 400 and repeats every 40 frames.
        // The largest product, 44099 * 400, still fits in 32 bits. The right channel is a square
        // wave with a period of 100 frames.
        const auto left = static_cast<std::uint16_t>(static_cast<std::int32_t>(i * 400 % 16000) - 8000);
        const auto right = static_cast<std::uint16_t>(i % 100 < 50 ? 6000 : -6000);
        for (const std::uint16_t s : {left, right}) {
            // Samples go out low byte first, left before right, whatever the host's byte order.
            pcm.push_back(static_cast<std::uint8_t>(s));
            pcm.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    }
    write(dir / "data.bin", data);
    write(dir / "audio.bin", pcm);
    const std::string cue = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                            "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    write(dir / "disc.cue", std::vector<std::uint8_t>(cue.begin(), cue.end()));
    return (dir / "disc.cue").string();
}

struct Machine {
    kov::Cpu cpu;
    kov::Bus bus;
};

// Built as the front end builds a raw payload beside a System Card image,
// then run until its CD and audio work is under way.
std::unique_ptr<Machine> busy_machine(const std::string& disc) {
    auto m = std::make_unique<Machine>();
    kov::Bus& bus = m->bus;
    const std::vector<std::uint8_t> bios = guest("run_system_card");
    bus.map_banks(0x00, 0x1F, kov::BankKind::rom);
    bus.load(0, bios.data(), bios.size());
    kov::attach_boot_devices(bus, kov::BootDevices::system_card);
    bus.cd_control.set_sector_provider(kov::open_sector_provider(disc, ""));
    bus.enable_joypad(true, true);
    bus.map_payload_memory();
    const std::vector<std::uint8_t> program = guest("cd_audio_adpcm");
    bus.load(0x100000, program.data(), program.size());
    // Bank $80 starts at physical $80 * $2000 = $100000, where the program was just loaded. It
    // sits in both slot 2 and slot 7, so the image shows at $4000 and at $E000, where execution
    // starts.
    m->cpu.mpr = {0xFF, 0xF8, 0x80, 0x81, 0x82, 0x83, 0x84, 0x80};
    m->cpu.pc = 0xE000;
    bus.enable_audio_output(kov::AudioProfile::filtered, kov::resampled_rate_hz, kov::AudioTiming::legacy);
    // A little past the point where ADPCM and CD audio both play.
    std::uint64_t both = 0;
    // Once the overlap has been seen, each further step counts, even if one of the two sources
    // stops meanwhile. The loop ends 100,000 steps into that stretch, or at the cap of 5,000,000
    // steps, which keeps a program that never gets there from running forever.
    for (std::uint64_t i = 0; i < 5'000'000 && both < 100'000; ++i) {
        if (kov::step(bus, m->cpu, ~std::uint64_t{0}, kov::ExecutionPolicy::interpreter) != kov::Exit::executed) {
            throw std::runtime_error("the CD program stopped");
        }
        // A playing state with a seek deadline still set does not count as audio under way.
        const bool cd_audio = bus.cd_control.audio.state == kov::CdAudio::playing && bus.cd_control.audio.seek_deadline == 0;
        if (both > 0 || (bus.adpcm.playing && cd_audio)) ++both;
    }
    if (both == 0) throw std::runtime_error("ADPCM and CD audio never played together");
    return m;
}

class Fixture {
public:
    // The random suffix keeps benchmark processes running at the same time out of each other's
    // directory.
    Fixture() : dir_(std::filesystem::temp_directory_path() / ("kov-payload-bench-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(dir_);
        machine_ = busy_machine(write_disc(dir_));
        payload_ = kov::encode_checkpoint(machine_->bus, machine_->cpu);
    }
    ~Fixture() {
        // The machine was given the disc in this directory, so it is destroyed before the files
        // are deleted. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        machine_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    Machine& machine() { return *machine_; }
    const std::vector<unsigned char>& payload() const { return payload_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<Machine> machine_;
    std::vector<unsigned char> payload_;
};

Fixture& fixture() {
    // Built on the first call and shared by both cases, which call it ahead of their timed loops
    // so that the setup is not measured.
    static Fixture shared;
    return shared;
}

void BM_EncodeBusySystemCardMachine(benchmark::State& state) {
    Machine& m = fixture().machine();
    for (auto _ : state) {
        // The vector is made and freed inside the loop, so its allocation is part of the measured
        // time.
        std::vector<unsigned char> payload = kov::encode_checkpoint(m.bus, m.cpu);
        benchmark::DoNotOptimize(payload.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fixture().payload().size()));
}
BENCHMARK(BM_EncodeBusySystemCardMachine)->Unit(benchmark::kMillisecond);

void BM_DecodeBusySystemCardMachine(benchmark::State& state) {
    Machine& m = fixture().machine();
    const std::vector<unsigned char>& payload = fixture().payload();
    for (auto _ : state) {
        // The decoded checkpoint is released at the end of each pass, so the time covers building
        // and destroying it.
        std::unique_ptr<kov::MachineCheckpoint> decoded = kov::decode_checkpoint(payload, m.bus);
        benchmark::DoNotOptimize(decoded.get());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_DecodeBusySystemCardMachine)->Unit(benchmark::kMillisecond);

}  // namespace
