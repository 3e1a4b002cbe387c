// A file the user names as an input (a ROM, a firmware image, a descriptor, a
// script or a profile), opened for reading only when it is a regular file.
// Each reader refuses what this does not open with its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kov {

class InputFile {
public:
    // Whether a symbolic link at the name's last component is followed to its
    // file, or refused as if nothing were there (for names in a directory
    // someone else may write, where a link could point the read anywhere).
    enum class Links { follow, refuse };

    // Opens `path` for reading. None when nothing can be opened there or what
    // is there is not a regular file: a directory, a device, a FIFO or a
    // socket. The open never waits, so a FIFO that no program writes cannot
    // hold the run before it starts.
    static std::optional<InputFile> open(const std::filesystem::path& path, Links links = Links::follow);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // The file's size when it was opened; it may grow or shrink afterwards.
    std::uint64_t size() const { return size_; }

    // Reads until `size` bytes have arrived or the file ends, continuing
    // short and interrupted reads. Returns the count (below `size` only at
    // the end of the file); none when the OS refuses a read.
    std::optional<std::size_t> read(void* buffer, std::size_t size);

    // Exactly `size` bytes, or false when the file ends first or a read fails.
    bool read_exact(void* buffer, std::size_t size);

    // True when the next read finds the end of the file (it consumes a byte
    // otherwise): a reader that has taken what it expects learns whether the
    // file grew under it.
    bool at_end();

private:
    InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace kov
