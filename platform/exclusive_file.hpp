// A file created new for writing: creation fails when anything already
// exists at the path, a symbolic link included (the final component is never
// followed). Writes, flush and close each report failure.
#pragma once

#include <cstddef>
#include <filesystem>

namespace kov {

class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    // False when the file could not be created new.
    bool create(const std::filesystem::path& path);
    // False unless every byte was written.
    bool write(const void* data, std::size_t size);
    // Flushes to the device and closes; false when either fails.
    bool close();

private:
    int fd_ = -1;
};

}  // namespace kov
