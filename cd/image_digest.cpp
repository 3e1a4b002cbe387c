// Digests of disc inputs: files are streamed through one buffer and guarded
// by stamps taken before and after; a CUE sheet is identified by its identity
// text instead of its bytes.
#include "cd/image_digest.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>

#include "cd/cue_reader.hpp"
#include "cd/file_stamp.hpp"
#include "platform/fault.hpp"
#include "platform/sha256.hpp"

namespace kov {
namespace detail {

namespace {

constexpr const char* cannot_hash = "Cannot hash sector image";
constexpr const char* short_hash_read = "Short sector image hash read";
constexpr const char* changed = "Sector image changed after identity verification";

// Files are streamed through one buffer of this size, never held whole.
constexpr std::size_t hash_buffer_bytes = 65536;

}  // namespace

std::string file_sha256(const std::string& path) {
    const std::filesystem::path file = path_of(path);
    const Stamp first = stamp(file);
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw Fault(cannot_hash);
    Sha256 sha;
    if (first.size != 0) {
        const auto buffer = std::make_unique<char[]>(hash_buffer_bytes);
        std::uint64_t remaining = first.size;
        while (remaining != 0) {
            const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, hash_buffer_bytes));
            stream.read(buffer.get(), piece);
            if (stream.gcount() != piece) throw Fault(short_hash_read);
            sha.add(buffer.get(), static_cast<std::uint64_t>(piece));
            remaining -= static_cast<std::uint64_t>(piece);
        }
    }
    if (!(stamp(file) == first)) throw Fault(changed);
    return sha.finish();
}

std::string lower_extension(const std::string& path) {
    std::string extension = path_of(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace detail

std::string image_sha256(const std::string& path) {
    if (detail::lower_extension(path) == ".cue") return detail::cue_sha256(path);
    return detail::file_sha256(path);
}

}  // namespace kov
