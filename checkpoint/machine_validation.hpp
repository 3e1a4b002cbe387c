// The consistency rules a machine must meet before a payload is written from
// it and after one is decoded into it, and the comparison of a decoded
// machine with the live machine it is to replace.
#pragma once

#include "core/bus.hpp"
#include "core/cpu.hpp"

namespace kov::checkpoint {

// Runs the rules in their fixed order and throws with the first that fails:
// kov::Fault for the machine's rules, checkpoint::ArchiveError (or the
// device's own kov::Fault) for the sound and CD rules, which come last.
void validate(const Bus& bus, const Cpu& cpu);

// Throws kov::Fault unless `decoded` has the configuration of `live`: memory
// profiles, attached devices, controllers, the mapper ROM, every ROM byte,
// and the sound and CD setup. Counters, clocks and RAM may differ freely.
void compare_configuration(const Bus& decoded, const Bus& live);

}  // namespace kov::checkpoint
