// POSIX form of the output file. O_CREAT | O_EXCL refuses any name that
// exists, a dangling symbolic link included, and O_NOFOLLOW keeps a link from
// being followed on systems that would. rename() would replace a file that
// appeared at the target after our checks, so the move is renameat2 with
// RENAME_NOREPLACE; where the file system lacks it, link() gives the same
// guarantee (it fails when the target exists) and unlink() then drops the
// old name.
#include "platform/output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kov {
namespace {

constexpr std::size_t buffer_bytes = 64 * 1024;

bool sync_directory(const std::filesystem::path& directory) {
    const std::filesystem::path name = directory.empty() ? "." : directory;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    errno = error;
    return result == 0;
}

}  // namespace

OutputFile::OutputFile(OutputFaults faults) : faults_(std::move(faults)) {}

OutputFile::~OutputFile() {
    if (fd_ < 0) return;
    if (!failed_) drain();
    ::close(fd_);
}

bool OutputFile::fail(int error) {
    if (!failed_) failure_ = std::system_category().message(error);
    failed_ = true;
    return false;
}

CreateOutcome OutputFile::create(const std::filesystem::path& path) {
    if (fd_ >= 0) return CreateOutcome::failed;
    failed_ = false;
    failure_.clear();
    path_.clear();
    if (faults_.create) {
        fail(EACCES);
        return CreateOutcome::failed;
    }
    if (faults_.before_create) faults_.before_create(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        fail(error);
        return error == EEXIST ? CreateOutcome::name_taken : CreateOutcome::failed;
    }
    fd_ = fd;
    path_ = path;
    struct stat created {};
    identified_ = ::fstat(fd, &created) == 0;
    device_ = static_cast<std::uint64_t>(created.st_dev);
    inode_ = static_cast<std::uint64_t>(created.st_ino);
    if (!buffer_) buffer_ = std::make_unique<char[]>(buffer_bytes);
    buffered_ = 0;
    return CreateOutcome::created;
}

long OutputFile::os_write(const char* data, std::size_t size) {
    if (faults_.interrupt && !interrupted_) {
        interrupted_ = true;
        errno = EINTR;
        return -1;
    }
    interrupted_ = false;
    if (faults_.chunk != 0) size = std::min(size, faults_.chunk);
    if (handed_ >= faults_.capacity) {
        errno = ENOSPC;
        return -1;
    }
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, faults_.capacity - handed_));
    const ssize_t n = ::write(fd_, data, size);
    if (n > 0) handed_ += static_cast<std::uint64_t>(n);
    return static_cast<long>(n);
}

// A write may take fewer bytes than asked (a signal arrived part way, the
// disk filled up); the rest is offered again until the OS refuses outright.
bool OutputFile::write_through(const char* data, std::size_t size) {
    while (size > 0) {
        const long n = os_write(data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) return fail(EIO);  // no progress and no reason: never spin
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::drain() {
    const std::size_t pending = buffered_;
    buffered_ = 0;
    return write_through(buffer_.get(), pending);
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (fd_ < 0 || failed_) return false;
    const auto* bytes = static_cast<const char*>(data);
    if (size <= buffer_bytes - buffered_) {
        std::memcpy(buffer_.get() + buffered_, bytes, size);
        buffered_ += size;
        return true;
    }
    if (!drain()) return false;
    if (size >= buffer_bytes) return write_through(bytes, size);
    std::memcpy(buffer_.get(), bytes, size);
    buffered_ = size;
    return true;
}

bool OutputFile::flush() {
    if (fd_ < 0 || failed_) return false;
    return drain();
}

bool OutputFile::seek(std::uint64_t offset) {
    if (!flush()) return false;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno);
    return true;
}

bool OutputFile::sync() {
    if (!flush()) return false;
    if (faults_.sync) return fail(EIO);
    int result;
    do {
        result = ::fsync(fd_);
    } while (result != 0 && errno == EINTR);
    return result == 0 || fail(errno);
}

bool OutputFile::publish(const std::filesystem::path& target) {
    if (path_.empty() || failed_ || (fd_ >= 0 && !drain())) return false;
    if (faults_.before_publish) faults_.before_publish(target);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return fail(errno);
        if (::link(path_.c_str(), target.c_str()) != 0) return fail(errno);
        // The target now holds the file whatever happens to the old name.
        ::unlink(path_.c_str());
    }
    path_.clear();
    return sync_directory(target.parent_path()) || fail(errno);
}

// The name is compared with the file created just before it is removed. A
// file another process puts there in the instant between the two would
// still go; no POSIX call removes a name only if it holds a given file.
void OutputFile::remove() {
    if (path_.empty()) return;
    struct stat named {};
    if (identified_ && ::lstat(path_.c_str(), &named) == 0 && static_cast<std::uint64_t>(named.st_dev) == device_ &&
        static_cast<std::uint64_t>(named.st_ino) == inode_) {
        ::unlink(path_.c_str());
    }
    path_.clear();
}

bool OutputFile::close() {
    if (fd_ < 0) return false;
    const bool drained = !failed_ && drain();
    int result = ::close(fd_);
    fd_ = -1;
    if (faults_.close) {
        result = -1;
        errno = EIO;
    }
    // Linux releases the descriptor even when a signal interrupts close, and
    // the interruption itself loses no data; the write errors close reports
    // come as EIO, ENOSPC or EDQUOT.
    if (result != 0 && errno != EINTR) return fail(errno);
    return drained;
}

}  // namespace kov
