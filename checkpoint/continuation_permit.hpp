// Continuation permits: a small reviewed text file that lets the start-up
// load restore one exact checkpoint file written by another host identity
// into this run. The user vouches for the permit by giving its digest.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace kov {

struct CheckpointContinuation {
    std::string source_identity;       // the run that wrote the checkpoint
    std::string destination_identity;  // the run that may load it
    std::string checkpoint_sha256;     // the exact checkpoint file
    std::string receipt_sha256;        // checked for form only

    bool operator==(const CheckpointContinuation&) const = default;
};

namespace continuation_permit {
inline constexpr std::size_t max_bytes = 512;
}

// Reads and checks the permit at `path`, whose bytes must hash to
// `expected_sha256`. Throws kov::Fault.
CheckpointContinuation read_checkpoint_continuation(const std::filesystem::path& path,
                                                    const std::string& expected_sha256);

namespace detail {
// The checks after the read, on the permit's bytes (1 to 512 of them).
CheckpointContinuation parse_checkpoint_continuation(std::span<const unsigned char> bytes,
                                                     const std::string& expected_sha256);
}  // namespace detail

}  // namespace kov
