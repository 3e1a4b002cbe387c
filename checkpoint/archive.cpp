// Counted strings and byte vectors, and the digest helpers.

#include "checkpoint/archive.hpp"

#include <string_view>

#include "platform/hex_text.hpp"
#include "platform/sha256.hpp"

namespace kov {

// Stores strings and byte vectors as a 32-bit count followed by the raw bytes, and reads them back
// the same way. Both sides check the count against the caller's limit before any content moves.
// These bytes carry no name or type, so reads must follow the order of the writes.
std::string checkpoint_hash(std::span<const unsigned char> bytes) {
    return detail::text_sha256(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool checkpoint_hex_identity(const std::string& text) { return is_lower_hex(text, sha256_hex_chars); }

namespace checkpoint {

// The limit can be wider than the 32-bit count, so counted_length_max bounds the length whatever
// the caller allows.
void Writer::count(std::size_t n, unsigned long long limit, const char* limit_message) {
    if (n > limit || n > counted_length_max) {
        throw ArchiveError(limit_message);
    }
    integer<std::uint32_t>(static_cast<std::uint32_t>(n));
}

void Writer::string(const std::string& text, unsigned long long limit) {
    count(text.size(), limit, "checkpoint string exceeds limit");
    append(text.data(), text.size());
}

void Writer::byte_vector(const std::vector<unsigned char>& bytes, unsigned long long limit) {
    count(bytes.size(), limit, "checkpoint vector exceeds limit");
    append(bytes.data(), bytes.size());
}

std::size_t Reader::count(unsigned long long limit, const char* bounds_message) {
    const std::uint32_t n = integer<std::uint32_t>();
    // The count itself is already consumed, so a count of 10 with 6 bytes left fails even under a
    // limit of 100, before anything is allocated.
    if (n > limit || n > remaining()) {
        throw ArchiveError(bounds_message);
    }
    return n;
}

void Reader::string(std::string& text, unsigned long long limit) {
    const std::size_t n = count(limit, "checkpoint string exceeds bounds");
    const unsigned char* at = take(n);
    text.assign(reinterpret_cast<const char*>(at), n);
}

void Reader::byte_vector(std::vector<unsigned char>& bytes, unsigned long long limit) {
    const std::size_t n = count(limit, "checkpoint vector exceeds bounds");
    const unsigned char* at = take(n);
    bytes.assign(at, at + n);
}

}  // namespace checkpoint
}  // namespace kov
