// Audio output: mixes the sound generator, CD audio and ADPCM into stereo
// frames on the master clock.
// (Placeholder record; the full output replaces it.)
#pragma once

#include <cstdint>

namespace kov {

struct Adpcm;
struct CdControl;
struct Psg;

struct AudioOutput {
    bool enabled = false;
    std::uint64_t master_ticks = 0;

    void advance_to(std::uint64_t tick, CdControl& cd, Adpcm& adpcm, Psg& psg) {
        (void)cd; (void)adpcm; (void)psg;
        master_ticks = tick;
    }
    void reset_adpcm_filter() {}
};

}  // namespace kov
