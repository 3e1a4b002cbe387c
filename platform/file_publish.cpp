// POSIX form of publishing without replacement. rename() would replace a
// file that appeared at the target after our checks, so the move is
// renameat2 with RENAME_NOREPLACE; where the file system lacks it, link()
// gives the same guarantee (it fails when the target exists) and unlink()
// then drops the temporary name.
#include "platform/file_publish.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kov {
namespace {

class PosixFilePublisher final : public FilePublisher {
public:
    ~PosixFilePublisher() override { close(); }

    CreateOutcome create(const std::filesystem::path& path) override {
        if (fd_ >= 0) return CreateOutcome::failed;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? CreateOutcome::name_taken : CreateOutcome::failed;
        fd_ = fd;
        path_ = path;
        return CreateOutcome::created;
    }

    bool write(const void* data, std::size_t size) override {
        if (fd_ < 0) return false;
        ssize_t n;
        do {
            n = ::write(fd_, data, size);
        } while (n < 0 && errno == EINTR);
        return n >= 0 && static_cast<std::size_t>(n) == size;
    }

    bool sync() override { return fd_ >= 0 && ::fsync(fd_) == 0; }

    bool publish(const std::filesystem::path& target) override {
        if (fd_ < 0 || path_.empty()) return false;
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) return false;
            if (::link(path_.c_str(), target.c_str()) != 0) return false;
            // The target now holds the file whatever happens to the old name.
            ::unlink(path_.c_str());
        }
        path_.clear();
        return sync_directory(target.parent_path());
    }

    void remove() override {
        if (path_.empty()) return;
        ::unlink(path_.c_str());
        path_.clear();
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        path_.clear();
    }

    std::uint64_t process_id() override { return static_cast<std::uint64_t>(::getpid()); }

    std::uint64_t milliseconds_since_start_up() override {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
               static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    }

private:
    static bool sync_directory(const std::filesystem::path& directory) {
        const std::filesystem::path name = directory.empty() ? "." : directory;
        const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        return synced;
    }

    int fd_ = -1;
    std::filesystem::path path_;  // the temporary name while it exists
};

}  // namespace

std::unique_ptr<FilePublisher> make_file_publisher() {
    return std::make_unique<PosixFilePublisher>();
}

}  // namespace kov
