// POSIX form of the exclusive file: O_CREAT | O_EXCL | O_NOFOLLOW.
#include "platform/exclusive_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kov {

// Holds one descriptor, -1 when none is open, through create, write and close; the destructor only
// releases it, without a sync or a result.
ExclusiveFile::~ExclusiveFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ExclusiveFile::create(const std::filesystem::path& path) {
    if (fd_ >= 0) return false;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool ExclusiveFile::write(const void* data, std::size_t size) {
    if (fd_ < 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // A call may take fewer bytes than asked: after 4 of 10, the next pass sends 6.
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ExclusiveFile::close() {
    if (fd_ < 0) return false;
    const bool synced = ::fsync(fd_) == 0;
    // Runs even when the sync failed; the reset below keeps the destructor from closing again.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return synced && closed;
}

}  // namespace kov
