// Linux names the running executable through the /proc/self/exe link; the
// link's target is the file the process was started from.
#include "platform/executable_path.hpp"

#include <unistd.h>

#include <string>
#include <vector>

namespace kov {

std::optional<std::filesystem::path> executable_path() {
    std::vector<char> buffer(executable_path_limit);
    // readlink does not terminate the text and silently cuts a longer
    // target to the buffer's size, so a full buffer counts as a failure.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

}  // namespace kov
