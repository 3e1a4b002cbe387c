// The running process as other processes see it: its identifier, which
// keeps the temporary file names of two runs in one directory apart, and the
// set-up the entry point makes once before anything else.
#pragma once

#include <cstdint>

namespace kov {

std::uint64_t process_id();

// Makes a write past the process's file-size limit (a lowered `ulimit -f`)
// fail like a write to a full device, so that the output that met it reports
// its own message and leaves no partial file under the user's name. By
// default the system kills the process there instead (SIGXFSZ), with no
// message and with every output half-written.
void set_up_process();

}  // namespace kov
