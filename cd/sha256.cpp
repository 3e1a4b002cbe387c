// SHA-256 (FIPS 180-4) through Nettle, which picks the processor's SHA
// instructions where they exist; the digest helpers around it stream files
// and guard them with stamps.
#include "cd/sha256.hpp"

#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>

#include "cd/cue_reader.hpp"
#include "cd/file_stamp.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace detail {

namespace {

// Turns bytes or a whole file into a digest of 64 lower-case hexadecimal digits. Text is hashed in
// one step; a file is stamped, read in pieces up to the size in that stamp, then stamped again,
// and a digest comes back only if both stamps agree. For a disc path the lower-cased extension
// decides the route: a cue sheet goes to the CUE reader's digest, anything else is hashed as one
// file.
constexpr const char* cannot_hash = "Cannot hash sector image";
constexpr const char* short_hash_read = "Short sector image hash read";
constexpr const char* changed = "Sector image changed after identity verification";

// Files are streamed through one buffer of this size, never held whole.
constexpr std::size_t hash_buffer_bytes = 65536;

// One running digest; finish() is called once, after the last add().
class Sha256 {
public:
    Sha256() { sha256_init(&context_); }

    void add(const void* bytes, std::uint64_t count) {
        sha256_update(&context_, static_cast<std::size_t>(count), static_cast<const std::uint8_t*>(bytes));
    }

    // Each byte gives two digits, high half first, so 0x3F becomes "3f".
    std::string finish() {
        std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
        sha256_digest(&context_, digest.size(), digest.data());
        static constexpr char hex[] = "0123456789abcdef";
        std::string text;
        text.reserve(digest.size() * 2);
        for (const std::uint8_t byte : digest) {
            text.push_back(hex[byte >> 4]);
            text.push_back(hex[byte & 0x0F]);
        }
        return text;
    }

private:
    sha256_ctx context_{};
};

}  // namespace

std::string text_sha256(std::string_view bytes) {
    Sha256 sha;
    sha.add(bytes.data(), bytes.size());
    return sha.finish();
}

std::string file_sha256(const std::string& path) {
    const std::filesystem::path file = path_of(path);
    const Stamp first = stamp(file);
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw Fault(cannot_hash);
    Sha256 sha;
    // An empty file skips the loop and yields the digest of no bytes.
    if (first.size != 0) {
        const auto buffer = std::make_unique<char[]>(hash_buffer_bytes);
        std::uint64_t remaining = first.size;
        while (remaining != 0) {
            // The last piece shrinks to what is left, because a read that falls short is a fault:
            // 65537 bytes are read as 65536 and then 1.
            const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, hash_buffer_bytes));
            stream.read(buffer.get(), piece);
            if (stream.gcount() != piece) throw Fault(short_hash_read);
            sha.add(buffer.get(), static_cast<std::uint64_t>(piece));
            remaining -= static_cast<std::uint64_t>(piece);
        }
    }
    // The loop stops at the size first seen, so bytes appended meanwhile go unread; this
    // comparison has to come after the last read.
    if (!(stamp(file) == first)) throw Fault(changed);
    return sha.finish();
}

std::string lower_extension(const std::string& path) {
    std::string extension = path_of(path).extension().string();
    // The cast matters: tolower is undefined for the negative values a signed char can hold.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace detail

std::string image_sha256(const std::string& path) {
    if (detail::lower_extension(path) == ".cue") return detail::cue_sha256(path);
    return detail::file_sha256(path);
}

}  // namespace kov
