// Attaching the audio output: the sound generator comes with it, and every
// sound and CD clock must still stand at zero so that all sources start in
// step with the output's frame schedule.
#include "core/bus.hpp"
#include "platform/fault.hpp"

namespace kov {

void Bus::enable_audio_output(AudioProfile profile, std::uint32_t rate, AudioTiming timing) {
    audio_detail::check_settings(profile, rate, timing);
    if (psg.clock != 0 || adpcm.master_ticks != 0 || cd_control.scsi.master_ticks != 0 ||
        cd_control.audio.cdda_clock != 0) {
        throw Fault("enable audio output before guest clocks advance");
    }
    if (!psg.enabled) enable_psg();
    audio_output.enable(profile, rate, timing);
    psg.clocked = true;
}

}  // namespace kov
