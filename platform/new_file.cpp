// The publish of a whole new file: the same steps as the checkpoint save,
// for outputs that hold no state of their own beyond their bytes.
#include "platform/new_file.hpp"

#include <string>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

bool nothing_at(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

}  // namespace

fs::path temporary_output_name(const fs::path& target, std::string_view marker, std::uint64_t process_id,
                               std::uint64_t milliseconds, std::uint32_t attempt) {
    fs::path name = target;
    name += std::string(marker) + std::to_string(process_id) + "-" + std::to_string(milliseconds) + "-" +
            std::to_string(attempt);
    return name;
}

NewFileOutcome publish_new_file(const fs::path& target, std::string_view marker,
                                const std::function<bool(OutputFile&)>& write, const OutputFaults& faults) {
    // Anything at the name, a dangling link included, is refused before any
    // work; the publish below refuses what appears there later.
    if (!nothing_at(target)) return NewFileOutcome::target_taken;
    for (std::uint32_t attempt = 0; attempt < temporary_output_attempts; ++attempt) {
        const fs::path temporary =
            temporary_output_name(target, marker, process_id(), milliseconds_since_start_up(), attempt);
        OutputFile file(faults);
        const CreateOutcome created = file.create(temporary);
        if (created == CreateOutcome::name_taken) continue;
        if (created != CreateOutcome::created) return NewFileOutcome::not_created;
        // Held until the file is published (released after the guard below
        // has removed a failed file), so no sweep takes it for a dead run's
        // leftover. Where the file system keeps no locks, no sweep can take
        // one either, and the file is written unlocked.
        FileLock lock;
        TemporaryOutput guard(file);
        if (lock.take(temporary) == FileLock::Outcome::held) {
            // A sweep took the name away in the moment before the lock: it is
            // no longer this file's to remove.
            guard.keep();
            continue;
        }
        // Closed before it is published, so that a failing close is known
        // while nothing stands under the target yet.
        if (!write(file) || !file.sync() || !file.close()) return NewFileOutcome::write_failed;
        if (file.publish(target)) return NewFileOutcome::published;
        // Either the move was refused (the temporary name is still ours and
        // the guard removes it) or the directory could not be synced after
        // it, and the new name may not survive: then the file is withdrawn.
        if (nothing_at(temporary)) {
            std::error_code error;
            fs::remove(target, error);
            return NewFileOutcome::write_failed;
        }
        return nothing_at(target) ? NewFileOutcome::write_failed : NewFileOutcome::target_taken;
    }
    return NewFileOutcome::names_taken;
}

}  // namespace kov
