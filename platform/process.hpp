// The running process as other processes see it: its identifier, which
// keeps the temporary file names of two runs in one directory apart, whether
// the process a file name names still runs, and the set-up the entry point
// makes once before anything else.
#pragma once

#include <cstdint>

namespace kov {

std::uint64_t process_id();

enum class ProcessPresence : std::uint8_t {
    running,
    absent,
    unknown,  // an identifier no process can have, or the system would not say
};

// Whether a process with this identifier exists as this process sees the
// system. An identifier is only unique within its process namespace and is
// reused once its process has ended, so "running" may be another process
// and "absent" may be a process of another namespace.
ProcessPresence process_presence(std::uint64_t id);

// Makes a write past the process's file-size limit (a lowered `ulimit -f`)
// fail like a write to a full device, so that the output that met it reports
// its own message and leaves no partial file under the user's name. By
// default the system kills the process there instead (SIGXFSZ), with no
// message and with every output half-written. A standard descriptor the
// parent left closed is held open for reading, so that a write to it fails:
// left free, it would go to the next file the program opens, and the report
// into that file.
void set_up_process();

}  // namespace kov
