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

constexpr DigestMessages sector_image{
    image_stamp_messages, "Cannot hash sector image", "Short sector image hash read", image_changed,
    nullptr,  // the disc's own messages name no path
};

// Files are streamed through one buffer of this size, never held whole.
constexpr std::size_t hash_buffer_bytes = 65536;

std::string hash_file(const std::string& path, const DigestMessages& messages) {
    const std::filesystem::path file = path_of(path);
    const Stamp first = stamp_with(file, messages.stamp);
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw Fault(messages.cannot_open);
    Sha256 sha;
    if (first.size != 0) {
        const auto buffer = std::make_unique<char[]>(hash_buffer_bytes);
        std::uint64_t remaining = first.size;
        while (remaining != 0) {
            const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, hash_buffer_bytes));
            stream.read(buffer.get(), piece);
            if (stream.gcount() != piece) throw Fault(messages.short_read);
            sha.add(buffer.get(), static_cast<std::uint64_t>(piece));
            remaining -= static_cast<std::uint64_t>(piece);
        }
    }
    if (!(stamp_with(file, messages.stamp) == first)) throw Fault(messages.changed);
    return sha.finish();
}

// Runs a digest and names the path in its refusal. Whether the file is gone
// is asked only after the refusal, so a file removed part way through a read
// is called vanished as well.
template <class Digest>
std::string naming_path(const std::string& path, const char* vanished, Digest digest) {
    try {
        return digest();
    } catch (const Fault& refusal) {
        std::error_code error;
        const bool gone = std::filesystem::status(path_of(path), error).type() == std::filesystem::file_type::not_found;
        throw Fault(std::string(gone ? vanished : refusal.what()) + ": " + path);
    }
}

}  // namespace

std::string file_sha256(const std::string& path) { return hash_file(path, sector_image); }

std::string file_sha256(const std::string& path, const DigestMessages& messages) {
    return naming_path(path, messages.vanished, [&] { return hash_file(path, messages); });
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

std::string image_sha256(const std::string& path, const detail::DigestMessages& messages) {
    return detail::naming_path(path, messages.vanished, [&] {
        return detail::lower_extension(path) == ".cue" ? detail::cue_sha256(path) : detail::hash_file(path, messages);
    });
}

}  // namespace kov
