// The drive hands the CD audio opcodes ($D8 search, $D9 play, $DA pause, $DD
// subchannel Q) and the due CD audio time points to CD audio here.
#include "cd/cd_control.hpp"
#include "platform/fault.hpp"

namespace kov {

void CdControl::audio_command() { throw Fault("unsupported CD audio command"); }

void CdControl::audio_event() { audio.reschedule(); }

}  // namespace kov
