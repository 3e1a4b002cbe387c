// What every disc reader that exists must answer consistently, whatever the
// image: its table is valid and carries the image's identity; data reads
// deliver, or refuse with a sector error for that very LBA whose reason
// agrees with where the LBA lies; audio the reader calls playable can be
// read; and nothing but the allowed failures leaves an operation.
#pragma once

#include <set>
#include <string>

#include "cd/sector_provider.hpp"

namespace kov::fuzz {

struct ProbeRules {
    // Plain kov::Fault texts an operation may raise on an unchanged image
    // (a decoder that cannot decode a hunk, a cooked subchannel).
    std::set<std::string> operation_faults;
};

// Asks the reader about the LBAs around the starts of its first eight and
// last two tracks, around the leadout, at the CD's range limit and at the
// ends of the 32-bit range; `disc` is the path it was opened from.
void probe_disc(SectorProvider& reader, const std::string& disc, const ProbeRules& rules);

}  // namespace kov::fuzz
