// What stands at a path, asked without following its last component, and
// how long a file name a directory accepts. Start-up uses these to make sure
// an output lands in an ordinary directory and that its temporary names fit;
// the offline checkpoint readers walk their source path with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kov {

// True when the path is a symbolic link or any file that is neither a regular
// file nor a directory (a device, a pipe, a socket), the kinds of entry that
// can redirect or intercept a write. A path whose status cannot be read
// counts as such an entry, so a doubtful directory is refused, not trusted.
bool is_redirecting_entry(const std::filesystem::path& path);

// The longest file name, in bytes, the file system holding `directory`
// accepts; none when the directory cannot be asked or sets no limit.
std::optional<std::size_t> file_name_limit(const std::filesystem::path& directory);

// True when a new file can be created in `directory` (the current directory
// when empty): the question a run asks at start-up of each output it writes
// only at the end, so that a directory that is missing, not a directory,
// read-only or on a read-only file system is refused before the run rather
// than after it. The answer comes from creating a file, not from the mode
// bits, which root ignores and which say nothing of a read-only mount. The
// file is unnamed where the file system allows it, so nothing can be left
// behind even by a kill; elsewhere it is a probe name created exclusively
// (never through a link standing there) and removed at once.
bool directory_accepts_new_file(const std::filesystem::path& directory);

namespace detail {
// The named form of the probe, for file systems without unnamed files:
// ".kov-probe-PID-N" for the first N from 0 that no entry (a link included)
// already holds.
bool named_probe_accepts_new_file(const std::filesystem::path& directory, std::uint64_t process_id);
}  // namespace detail

// The first thing that makes a path other than a plain walk from the root
// through real directories. The path is made absolute against the current
// directory (not resolved), its root is asked first, then each longer prefix
// one element at a time; a ".." element is refused before it is appended,
// since what it names depends on the links the walk has not yet seen.
enum class PrefixWalk {
    ordinary,
    parent_element,  // a ".." element
    link,            // a prefix is a symbolic link
    unreadable,      // a prefix's status cannot be read (it does not exist, say)
};
PrefixWalk walk_path_prefixes(const std::filesystem::path& path);

// True when the entry itself (a link not followed) is a regular file with
// exactly one hard link, so no other name can change it behind this one.
bool is_singly_linked_file(const std::filesystem::path& path);

}  // namespace kov
