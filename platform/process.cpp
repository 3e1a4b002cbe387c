// POSIX form: getpid; kill with signal 0, which sends nothing and only
// checks that the process exists (identifiers 0 and below stand for process
// groups there, so only positive ones are asked); SIGXFSZ ignored so that
// write() returns EFBIG; and /dev/null opened read-only in a closed standard
// descriptor's place, so that write() there returns EBADF.
#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

namespace kov {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

ProcessPresence process_presence(std::uint64_t id) {
    if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
        return ProcessPresence::unknown;
    }
    if (::kill(static_cast<pid_t>(id), 0) == 0) return ProcessPresence::running;
    // EPERM: it exists but belongs to someone this process may not signal.
    if (errno == EPERM) return ProcessPresence::running;
    return errno == ESRCH ? ProcessPresence::absent : ProcessPresence::unknown;
}

void set_up_process() {
    std::signal(SIGXFSZ, SIG_IGN);
    // open() takes the lowest free descriptor, so going upwards each closed
    // one is filled in its own place.
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (held >= 0 && held != standard) ::close(held);
    }
}

}  // namespace kov
