// A file written under a temporary name and then given its final name without
// ever replacing what stands there, even a file that appeared a moment ago.
// The interface is small so that tests can put a recording fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace kov {

enum class CreateOutcome : std::uint8_t {
    created,     // the file is new and open for writing
    name_taken,  // something (a file, a link, a dangling link) has the name
    failed,      // any other reason
};

// One file at a time: create, write, sync, then publish or remove, then close.
class FilePublisher {
public:
    virtual ~FilePublisher() = default;

    // Creates `path` new and keeps it open; never follows a link at the
    // name and never opens what is already there.
    virtual CreateOutcome create(const std::filesystem::path& path) = 0;
    // Hands all `size` bytes to one write; true only when every byte went.
    virtual bool write(const void* data, std::size_t size) = 0;
    // Flushes the open file's data to the device.
    virtual bool sync() = 0;
    // Moves the open file from its temporary name to `target`, failing when
    // anything stands at `target`, then flushes the directory so the new
    // name survives a power loss. True when the file stands under `target`
    // and the temporary name is gone.
    virtual bool publish(const std::filesystem::path& target) = 0;
    // Removes the open file's temporary name; the file vanishes on close.
    virtual void remove() = 0;
    // Closes the open file, if any.
    virtual void close() = 0;

    // Parts of a temporary name that another process does not share.
    virtual std::uint64_t process_id() = 0;
    virtual std::uint64_t milliseconds_since_start_up() = 0;
};

// The real file system's publisher.
std::unique_ptr<FilePublisher> make_file_publisher();

}  // namespace kov
