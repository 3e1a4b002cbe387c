// The core payload of a checkpoint ("KOVCORE"): the whole machine, a
// processor and a bus, as one byte string, and a decoded machine that can
// replace the live one. Checkpoint files store and hash the payload; this
// code only makes and reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"

namespace kov {

// A decoded machine, always held by a unique pointer (the bus is large). Its
// CD unit shares the live machine's disc reader until it replaces the live
// machine.
struct MachineCheckpoint {
    Cpu cpu;
    Bus bus;
};

// Brings every device up to the processor's tick, validates the machine and
// returns its payload. Validation failures raise kov::Fault, or
// checkpoint::ArchiveError for the sound and CD rules and the archive's own
// limits; nothing is returned then.
std::vector<unsigned char> encode_checkpoint(Bus& bus, const Cpu& cpu);

// Decodes a payload into a fresh machine, validates it and compares its
// configuration and ROM with `live`, which it only reads. Every failure is a
// kov::Fault.
std::unique_ptr<MachineCheckpoint> decode_checkpoint(std::span<const unsigned char> payload, const Bus& live);

// Decodes against `bus` and, when that succeeds, replaces `bus` and `cpu`
// with the decoded machine.
void restore_checkpoint(Bus& bus, Cpu& cpu, std::span<const unsigned char> payload);

}  // namespace kov
