// Machines whose devices have state of their own, one for each memory
// profile, for the targets that damage checkpoint payloads and files; each
// is built, run and encoded once per process and then only read.
//
// A payload is over 2 MiB, nearly all of it big blocks in which almost any
// byte decodes (physical memory, VRAM, the two frames, the ROM behind the
// SF2 mapper, Arcade Card RAM, ADPCM RAM, the PCM ring and a few counter
// tables). A target's input holds a payload's skeleton instead: the payload
// without those blocks but the first bytes of every 512 KiB of them, some
// KiB of fields that nearly all have rules. The blocks are found by the
// encoder itself (a byte changed in each block shows where it lies), so the
// skeleton follows the payload layout wherever it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"

namespace kov::fuzz {

enum class PayloadMachine : std::uint8_t {
    raw,           // no memory profile: the raw payload form's banks, CD unit without a disc
    system_card,   // standard System Card, the harness disc, raw 44100 Hz audio
    super_arcade,  // super System Card, Arcade Card, captured Q, filtered 48000 Hz legacy audio
    hucard,        // base HuCard of 384 KiB (aliased banks)
    populous,      // HuCard with the populous RAM window
    sf2,           // HuCard behind the SF2 mapper
};
inline constexpr std::uint8_t payload_machine_count = 6;

struct BusyMachine {
    Cpu cpu;
    Bus bus;
    std::vector<unsigned char> payload;
    // The spans of the big blocks left out of the skeleton, as (offset,
    // bytes) in payload order.
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    std::vector<unsigned char> skeleton;

    // The payload of a skeleton: the blocks go back at their places in the
    // skeleton as far as it reaches; bytes after the last place follow the
    // last block. Valid until the next call.
    std::span<const unsigned char> fill(std::span<const unsigned char> skeleton);

private:
    // The last payload filled. A skeleton of the machine's own length only
    // overwrites the fields: copying megabytes and touching fresh pages for
    // every input would cost more than the decoder.
    std::vector<unsigned char> filled_;
    bool filled_in_place_ = false;
};

// Built on first use; a target builds the machines it uses before its first
// input (LLVMFuzzerInitialize), so that no input seems to leak what they
// hold. The caller only reads a machine, or encodes it (which brings its
// devices up to the processor, where they already are).
BusyMachine& busy_machine(PayloadMachine kind);

}  // namespace kov::fuzz
