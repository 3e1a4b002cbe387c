// Where a run resumed from a developer checkpoint: the file's digest and the
// restored machine's clock, completed frames and step counters. The code
// capture, the bus trace and the title audit stamp it on their files, and the
// run report on its checkpoint section, all in one form.
#pragma once

#include <cstdint>
#include <string>

namespace kov {

struct CheckpointOrigin {
    std::string sha256;  // the whole checkpoint file's digest
    std::uint64_t ticks = 0;
    std::uint64_t frame = 0;  // the restored video output's completed frames
    std::uint64_t native_steps = 0;
    std::uint64_t interpreter_steps = 0;

    bool operator==(const CheckpointOrigin&) const = default;
};

// {"sha256":"...","ticks":..,"frame":..,"native_steps":..,"interpreter_steps":..}
std::string checkpoint_origin_json(const CheckpointOrigin& origin);

}  // namespace kov
