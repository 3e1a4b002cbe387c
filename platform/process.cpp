// POSIX form: getpid.
#include "platform/process.hpp"

#include <unistd.h>

namespace kov {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace kov
