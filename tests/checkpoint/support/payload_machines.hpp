// Machines for the payload tests, built in the order the front end builds
// each boot form: raw payloads (alone, or beside a System Card image with the
// CD unit and a disc), HuCards of each board, and System Cards with an
// optional Arcade Card. Each runs with the interpreter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cd/cd_control.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/step.hpp"

namespace kov::test {

struct Machine {
    Cpu cpu;
    Bus bus;

    // Steps up to `steps` instructions; returns the first outcome other than
    // "executed", or "executed" when all ran.
    Exit run(std::uint64_t steps);
};

struct AudioSetup {
    bool enabled = true;
    AudioProfile profile = AudioProfile::raw;
    std::uint32_t rate = 44100;
    AudioTiming timing = AudioTiming::vesk;
};

inline constexpr AudioSetup no_audio{.enabled = false};
inline constexpr AudioSetup filtered_legacy_48000{
    .profile = AudioProfile::filtered, .rate = 48000, .timing = AudioTiming::legacy};

// build/guest/NAME.bin at physical $100000 (bank $80, seen at $E000), started
// at its reset vector, with continuous video and the joypad.
std::unique_ptr<Machine> raw_payload_machine(const std::string& program, AudioSetup audio = {});
// The same beside the System Card image run_system_card.bin as plain ROM in
// banks 00-1F, with the CD unit, ADPCM, video, timer and sound generator,
// and `disc` (when not empty) in the drive.
std::unique_ptr<Machine> cd_payload_machine(const std::string& program, const std::string& disc,
                                            AudioSetup audio = {},
                                            CdTimingProfile timing = CdTimingProfile::fixed);
// A HuCard of `rom` on the given board, powered on.
std::unique_ptr<Machine> hucard_machine(const std::vector<std::uint8_t>& rom, HuCardProfile profile,
                                        AudioSetup audio = {});
// run_system_card.bin as a System Card of the given profile, powered on,
// with the CD unit and its devices and no disc.
std::unique_ptr<Machine> system_card_machine(SystemCardProfile profile, bool arcade_card, AudioSetup audio = {});

// The disc of the cd_audio_adpcm program, written into `dir`: a CUE sheet
// with 16 data sectors (LBA 0-15) and a 75-sector audio track of two tones
// (LBA 16-90). Returns the sheet's path.
std::string write_cd_audio_disc(const std::filesystem::path& dir);

}  // namespace kov::test
