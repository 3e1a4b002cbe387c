// Advisory locks that mark a file as being written by a live process. A
// writer holds the lock on its temporary file from creation until the file
// is published; the kernel drops it when the writer ends, however it ends.
// A file whose lock can be taken at once therefore has no writer that keeps
// to this rule, whichever process (or process namespace) created it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kov {

class FileLock {
public:
    enum class Outcome : std::uint8_t {
        // This object holds the lock on the regular file at the path, and
        // the path still names that file.
        locked,
        // Another open file holds the lock, or nothing regular stands at the
        // path (any more): the file is someone else's.
        held,
        // The file cannot be opened for reading or its file system keeps no
        // such locks; nothing is known either way.
        unavailable,
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the regular file at `path` (a link at the path is never
    // followed) and locks it exclusively without waiting. A lock held
    // before is released first.
    Outcome take(const std::filesystem::path& path);
    void release();

private:
    int fd_ = -1;
};

// Removes the regular file at `path` only while holding its lock, so never a
// file a live writer still locks. True when it was removed.
bool remove_unlocked_file(const std::filesystem::path& path);

}  // namespace kov
