// POSIX form: lstat for the entry's own type and link count, pathconf for
// the name limit, and O_TMPFILE (an unnamed file in the directory) for the
// probe of a new file.
#include "platform/file_status.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.hpp"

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

namespace {

// Past this many taken probe names something is planting them: refuse.
constexpr unsigned probe_attempts = 128;

std::filesystem::path directory_or_current(const std::filesystem::path& directory) {
    return directory.empty() ? std::filesystem::path(".") : directory;
}

}  // namespace

bool directory_accepts_new_file(const std::filesystem::path& directory) {
    const std::filesystem::path where = directory_or_current(directory);
    const int fd = ::open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // EISDIR: a kernel without unnamed files took the directory as the file
    // to open; EOPNOTSUPP: this file system has none. Every other error is
    // the directory's own answer.
    if (errno != EISDIR && errno != EOPNOTSUPP) return false;
    return detail::named_probe_accepts_new_file(where, process_id());
}

namespace detail {

bool named_probe_accepts_new_file(const std::filesystem::path& directory, std::uint64_t process_id) {
    const std::filesystem::path where = directory_or_current(directory);
    for (unsigned attempt = 0; attempt < probe_attempts; ++attempt) {
        const std::filesystem::path probe =
            where / (".kov-probe-" + std::to_string(process_id) + "-" + std::to_string(attempt));
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace detail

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
