// The disc of the targets that run a CD unit: a CUE sheet of a 16-sector data
// track (LBA 0-15) and a 40-sector audio track (LBA 166-205) behind a
// two-second pregap, written once per process; and the same disc with raw
// P-W subchannel, for the captured-Q profile.
#pragma once

#include <memory>

#include "cd/sector_provider.hpp"

namespace kov::fuzz {

std::shared_ptr<SectorProvider> guest_disc();

// The subchannel holds, by LBA in turn: a position block (ADR 1) with a
// right CRC, a catalogue block (ADR 2) with a right CRC, a block whose CRC
// fails, and nothing. The last sector's subchannel cannot be read at all.
std::shared_ptr<SectorProvider> guest_disc_with_subchannel();

}  // namespace kov::fuzz
