// POSIX form: lstat for the entry's own type, pathconf for the name limit.
#include "platform/file_status.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kov {

bool is_redirecting_entry(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::optional<std::size_t> file_name_limit(const std::filesystem::path& directory) {
    errno = 0;
    const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (limit <= 0) return std::nullopt;  // -1 with errno 0: no limit
    return static_cast<std::size_t>(limit);
}

}  // namespace kov
