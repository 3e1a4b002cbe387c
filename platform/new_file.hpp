// A new file that is whole or absent under its name: written under a
// temporary name beside the target, synced and closed there, and only then
// moved to the target without replacing anything. A failure, or a kill at
// any moment, never leaves part of the file under the target's name; a kill
// can leave the temporary file, whose name tells the target and the run
// (process identifier, milliseconds since the system started) that made it.
// The writer holds an advisory lock on its temporary file until the file is
// published (platform/file_lock.hpp), so a sweep for the leftovers of dead
// runs can tell a live writer's file from an abandoned one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>

#include "platform/output_file.hpp"

namespace kov {

enum class NewFileOutcome : std::uint8_t {
    published,     // the whole file stands at the target
    target_taken,  // something stood at the target, or appeared there before the move
    not_created,   // the directory refused a new file
    names_taken,   // every temporary name was taken
    write_failed,  // a write, the sync, the close or the directory's sync failed
};

// Creates the temporary file, lets `write` fill it (false when the output
// refused the bytes) and publishes it at `target`. Every outcome but
// `published` leaves nothing at the target (a file that appeared there is
// left as it is) and no temporary file.
NewFileOutcome publish_new_file(const std::filesystem::path& target, std::string_view marker,
                                const std::function<bool(OutputFile&)>& write, const OutputFaults& faults = {});

// Temporary name of an attempt: the target followed by `marker`, then
// "PID-MILLISECONDS-ATTEMPT" in decimal.
std::filesystem::path temporary_output_name(const std::filesystem::path& target, std::string_view marker,
                                            std::uint64_t process_id, std::uint64_t milliseconds,
                                            std::uint32_t attempt);

inline constexpr std::uint32_t temporary_output_attempts = 128;

// The most bytes a temporary name with `marker` adds to the target's file
// name: what start-up checks against the directory's name limit.
constexpr std::size_t temporary_suffix_limit(std::string_view marker) {
    constexpr auto digits = [](std::uint64_t value) {
        std::size_t count = 1;
        for (; value >= 10; value /= 10) ++count;
        return count;
    };
    constexpr std::size_t widest = digits(std::numeric_limits<std::uint64_t>::max());
    return marker.size() + widest + 1 + widest + 1 + digits(temporary_output_attempts - 1);
}

}  // namespace kov
