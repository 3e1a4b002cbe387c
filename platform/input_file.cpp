// POSIX form of the input file. The path's status is asked first, so that a
// device is refused without being opened (opening some devices acts: a
// watchdog starts, a tape rewinds when closed). The type is asked again on
// the open descriptor, because the name may have been replaced in between.
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is
// cleared again once the file is known to be regular.
#include "platform/input_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kov {

std::optional<InputFile> InputFile::open(const std::filesystem::path& path, Links links) {
    const bool follow = links == Links::follow;
    struct stat named {};
    const int asked = follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
    if (asked != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat opened {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size < 0 || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InputFile(fd, static_cast<std::uint64_t>(opened.st_size));
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> InputFile::read(void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd_, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool InputFile::read_exact(void* buffer, std::size_t size) {
    const std::optional<std::size_t> got = read(buffer, size);
    return got && *got == size;
}

bool InputFile::at_end() {
    unsigned char probe;
    const std::optional<std::size_t> got = read(&probe, 1);
    return got && *got == 0;
}

}  // namespace kov
