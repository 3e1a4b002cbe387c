// POSIX form: getpid, and SIGXFSZ ignored so that write() returns EFBIG.
#include "platform/process.hpp"

#include <csignal>
#include <unistd.h>

namespace kov {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

void set_up_process() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace kov
