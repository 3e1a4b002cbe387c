/*
 * Gives the fuzz targets their scratch directory, file output, directory snapshots and tracing,
 * and the one exit for a failed check. Setup failures, such as a file that cannot be written,
 * leave through that same exit, so a target never goes on with a half-made input.
 */
#include "tests/fuzz/support/fuzz_support.hpp"

#include <stdlib.h>  // mkdtemp

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kov::fuzz {

namespace {

struct ScratchDirectory {
    std::filesystem::path path;

    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kov-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) finding("cannot make a scratch directory");
        // mkdtemp has replaced the X characters in place, so the pattern now names a real
        // directory, which canonical needs in order to resolve links.
        path = std::filesystem::canonical(pattern);
    }
    ~ScratchDirectory() {
        // The error code keeps a failed removal from throwing out of a destructor. After abort()
        // no static destructor runs, so a finding leaves the directory behind.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

void finding(const std::string& text) {
    std::fprintf(stderr, "finding: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

bool tracing() {
    // The environment is read once, on the first call; later changes have no effect.
    static const bool set = std::getenv("KOV_FUZZ_TRACE") != nullptr;
    return set;
}

void trace(const std::string& text) {
    if (tracing()) std::fprintf(stderr, "%s\n", text.c_str());
}

void trace_refusal(const char* text) { trace(std::string("refused: ") + text); }

const std::filesystem::path& scratch() {
    static const ScratchDirectory directory;
    return directory.path;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check brings out errors that appear only when buffered bytes are flushed.
    out.close();
    if (!out) finding("cannot write " + path.string());
}

std::set<std::string> listing(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        std::string line = entry.path().lexically_relative(directory).string() + " " +
                           std::to_string(static_cast<int>(entry.symlink_status().type()));
        // is_regular_file follows links, so the second test keeps a link from being listed with
        // its target's size and time.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            line += " " + std::to_string(entry.file_size()) + " " +
                    std::to_string(entry.last_write_time().time_since_epoch().count());
        }
        names.insert(line);
    }
    return names;
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool Refusal::known(const std::string& text) const {
    return messages.empty() ? !text.empty() : messages.contains(text);
}

}  // namespace kov::fuzz
