// The one way the program writes a file: created new (never through a link
// at its name, never over what is there), written through a buffer, and
// each step (write, flush, sync, close, publish) checked, with the OS reason
// of the first failure kept for the caller's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace kov {

enum class CreateOutcome : std::uint8_t {
    created,     // the file is new and open for writing
    name_taken,  // something (a file, a link, a dangling link) has the name
    failed,      // any other reason
};

// Failures a test makes an output file meet, the way a full or failing disk
// would cause them. A run of the program sets none of them.
struct OutputFaults {
    static constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

    bool create = false;  // creation is refused ("Permission denied")
    // Runs just before the file is created, with the name it is created
    // under: where a test makes a file appear at the target or takes the
    // directory away, as another process could between the checks made at
    // start-up and the creation.
    std::function<void(const std::filesystem::path& name)> before_create = nullptr;
    // Bytes the disk accepts in all; the write that would pass them stores
    // what fits and then fails with "No space left on device".
    std::uint64_t capacity = unlimited;
    // When not zero, the OS takes at most this many bytes per call, so every
    // larger write comes back short and has to be continued.
    std::size_t chunk = 0;
    // Every OS write is first interrupted by a signal once.
    bool interrupt = false;
    bool sync = false;   // the sync to the device fails ("Input/output error")
    bool close = false;  // the close fails ("Input/output error"); the file is closed all the same
    // Runs just before the move to the target, with the target: where a test
    // makes a file appear there, as another process could.
    std::function<void(const std::filesystem::path& target)> before_publish = nullptr;
};

class OutputFile {
public:
    explicit OutputFile(OutputFaults faults = {});
    // Closes the file if it is still open, hands over what the buffer holds,
    // and reports nothing. A name not published stays; remove() drops it.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `path` exclusively for writing; refused while a file is open.
    CreateOutcome create(const std::filesystem::path& path);
    bool is_open() const { return fd_ >= 0; }

    // Buffered: true unless the bytes could not be handed to the OS. A file
    // that failed once refuses every later write, flush, sync and publish.
    bool write(const void* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // Hands the buffer to the OS.
    bool flush();
    // Flushes, then moves the write position to `offset` from the start.
    bool seek(std::uint64_t offset);
    // Flushes, then waits until the file's data is on the device.
    bool sync();
    // Flushes a file still open, then moves the file from the name it was
    // created under to `target`, failing when anything stands at `target` (a
    // dangling link included), and syncs the target's directory so that the
    // new name survives a power loss. True when the file stands under
    // `target`, the old name is gone and the directory was synced. A file
    // closed without failure can be published too, so that a failing close
    // is known while nothing stands at the target yet.
    bool publish(const std::filesystem::path& target);
    // Removes the name the last file was created under unless it was
    // published; also after close. Only while the name still holds the file
    // created: one that another process put there since is left alone. The
    // test is exact while the file is open; once it is closed and its name
    // gone, a file made later may be given its inode number and taken for it,
    // so a caller that can removes before it closes.
    void remove();
    // Flushes and closes; true only when every byte written since creation
    // reached the OS and the close succeeded.
    bool close();

    // The OS text of the first failure ("No space left on device"), or "".
    const std::string& failure() const { return failure_; }

private:
    bool fail(int error);
    bool drain();
    bool write_through(const char* data, std::size_t size);
    long os_write(const char* data, std::size_t size);

    OutputFaults faults_;
    int fd_ = -1;
    std::filesystem::path path_;  // the name created, until published or removed
    // The file created, as the file system knows it (device and inode), so
    // that remove() can tell it from a file put at its name later.
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool identified_ = false;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t handed_ = 0;  // bytes the OS took, for the injected capacity
    bool interrupted_ = false;  // the pending OS write has had its injected signal
    bool failed_ = false;
    std::string failure_;
};

// A file written under a temporary name: until it is published (or kept),
// leaving the scope closes it and removes that name, so that a failure on
// any path leaves nothing behind.
class TemporaryOutput {
public:
    explicit TemporaryOutput(OutputFile& file) : file_(file) {}
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() {
        if (remove_) file_.remove();
        file_.close();
    }
    // Leaves the file under its temporary name.
    void keep() { remove_ = false; }

private:
    OutputFile& file_;
    bool remove_ = true;
};

}  // namespace kov
