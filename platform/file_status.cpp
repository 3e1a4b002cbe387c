// POSIX form: lstat for the entry's own type and link count, pathconf for
// the name limit.
#include "platform/file_status.hpp"

#include <cerrno>
#include <system_error>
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

PrefixWalk walk_path_prefixes(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return PrefixWalk::unreadable;
    std::filesystem::path prefix = absolute.root_path();
    const std::filesystem::path rest = absolute.relative_path();
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0) return PrefixWalk::unreadable;
    if (S_ISLNK(info.st_mode)) return PrefixWalk::link;
    for (const std::filesystem::path& element : rest) {
        if (element == "..") return PrefixWalk::parent_element;
        prefix /= element;
        if (::lstat(prefix.c_str(), &info) != 0) return PrefixWalk::unreadable;
        if (S_ISLNK(info.st_mode)) return PrefixWalk::link;
    }
    return PrefixWalk::ordinary;
}

bool is_singly_linked_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

}  // namespace kov
