// POSIX form: flock on a descriptor of its own. A flock belongs to the open
// file, not to the process, so a second open of the same file (in this
// process or another) cannot take it while the first holds it, and closing
// the descriptor, or the end of the process, releases it. The file is asked
// about with lstat before it is opened, so a link, a pipe or a device at the
// name is never opened; O_NONBLOCK keeps a pipe swapped in meanwhile from
// blocking the open.
#include "platform/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kov {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The entry at the path, a link not followed; false when there is none or it
// is not a regular file.
bool regular_entry(const std::filesystem::path& path, struct stat& info) {
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

FileLock::Outcome FileLock::take(const std::filesystem::path& path) {
    release();
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT ? Outcome::held : Outcome::unavailable;
    if (!S_ISREG(named.st_mode)) return Outcome::held;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? Outcome::held : Outcome::unavailable;
    fd_ = fd;
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) {
        release();
        return Outcome::unavailable;
    }
    if (!same_file(named, opened)) {
        release();
        return Outcome::held;
    }
    int result;
    do {
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool busy = errno == EWOULDBLOCK;
        release();
        return busy ? Outcome::held : Outcome::unavailable;
    }
    // The name may have been removed, or given to another file, between the
    // open and the lock; then the lock guards nothing at the path.
    struct stat now {};
    if (!regular_entry(path, now) || !same_file(now, opened)) {
        release();
        return Outcome::held;
    }
    return Outcome::locked;
}

bool remove_unlocked_file(const std::filesystem::path& path) {
    FileLock lock;
    if (lock.take(path) != FileLock::Outcome::locked) return false;
    // Still locked here, so no writer that keeps to the rule can have it.
    return ::unlink(path.c_str()) == 0;
}

}  // namespace kov
