// The last group of the machine payload: the CD unit (transport, subchannel,
// unknown-command bookkeeping, CD audio and table of contents), the sound
// generator, ADPCM and the audio output with its presentation processing,
// with the bounds and clock rules of that state. Disc readers are never
// carried: references to one travel as bound flags.
#pragma once

#include "checkpoint/archive.hpp"
#include "core/bus.hpp"

namespace kov::checkpoint {

// Validates the sound and CD state, then writes it.
void write_audio(Writer& out, const Bus& bus);
// Reads the group into a decoded machine whose CD unit already holds the live
// machine's disc reader, then validates it.
void read_audio(Reader& in, Bus& bus);
// Throws with the first failed rule: checkpoint::ArchiveError, or kov::Fault
// for an unsupported output profile or a table of contents that fails its own
// validation.
void validate_audio(const Bus& bus);
// Throws kov::Fault unless the two machines share their sound and CD setup.
void validate_audio_configuration(const Bus& decoded, const Bus& live);

}  // namespace kov::checkpoint
