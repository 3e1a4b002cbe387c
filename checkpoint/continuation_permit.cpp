// A permit is ten whitespace-separated tokens: the format word and version,
// then four key and value pairs in a fixed order. Its digest is taken over
// the bytes as stored, so any edit, a changed line end included, needs a new
// review.
#include "checkpoint/continuation_permit.hpp"

#include <array>
#include <vector>

#include "checkpoint/archive.hpp"
#include "platform/fault.hpp"
#include "platform/input_file.hpp"

namespace kov {
namespace {

constexpr const char* invalid = "invalid checkpoint continuation permit";
constexpr const char* bounded_read = "checkpoint continuation permit exceeds bounded read";
constexpr const char* digest_mismatch = "checkpoint continuation permit digest mismatch";
constexpr const char* unsupported = "unsupported checkpoint continuation permit";
constexpr const char* bad_fields = "invalid checkpoint continuation permit fields";
constexpr const char* trailing = "trailing checkpoint continuation permit fields";

// The whitespace of the C locale: space, tab, line feed, vertical tab, form
// feed, carriage return.
bool space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string> tokens_of(std::span<const unsigned char> bytes) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < bytes.size()) {
        while (i < bytes.size() && space(bytes[i])) ++i;
        const std::size_t start = i;
        while (i < bytes.size() && !space(bytes[i])) ++i;
        if (i > start) tokens.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, i - start);
    }
    return tokens;
}

}  // namespace

CheckpointContinuation read_checkpoint_continuation(const std::filesystem::path& path,
                                                    const std::string& expected_sha256) {
    if (!checkpoint_hex_identity(expected_sha256)) throw Fault(invalid);
    // Opened without following a link and without blocking: a link, a FIFO
    // or anything else that is not a regular file is refused.
    std::optional<InputFile> input = InputFile::open(path, InputFile::Links::refuse);
    if (!input || input->size() > continuation_permit::max_bytes) throw Fault(invalid);
    std::array<unsigned char, continuation_permit::max_bytes + 1> buffer{};
    // One byte more than a permit may hold: a read that fills the buffer
    // found a file that grew past the bound after its size was taken. A
    // read that stops short reached the end of the file.
    const std::optional<std::size_t> read = input->read(buffer.data(), buffer.size());
    if (!read || *read < 1 || *read > continuation_permit::max_bytes) throw Fault(bounded_read);
    return detail::parse_checkpoint_continuation(std::span(buffer.data(), *read), expected_sha256);
}

namespace detail {

CheckpointContinuation parse_checkpoint_continuation(std::span<const unsigned char> bytes,
                                                     const std::string& expected_sha256) {
    if (checkpoint_hash(bytes) != expected_sha256) throw Fault(digest_mismatch);
    const std::vector<std::string> tokens = tokens_of(bytes);
    if (tokens.size() < 2 || tokens[0] != "KOV_CHECKPOINT_CONTINUATION" || tokens[1] != "1") {
        throw Fault(unsupported);
    }
    CheckpointContinuation permit;
    const std::array<std::pair<const char*, std::string*>, 4> fields = {{
        {"source_identity", &permit.source_identity},
        {"destination_identity", &permit.destination_identity},
        {"checkpoint_sha256", &permit.checkpoint_sha256},
        {"receipt_sha256", &permit.receipt_sha256},
    }};
    std::size_t at = 2;
    for (const auto& [key, value] : fields) {
        if (tokens.size() < at + 2 || tokens[at] != key || !checkpoint_hex_identity(tokens[at + 1])) {
            throw Fault(bad_fields);
        }
        *value = tokens[at + 1];
        at += 2;
    }
    if (tokens.size() != at) throw Fault(trailing);
    return permit;
}

}  // namespace detail

}  // namespace kov
