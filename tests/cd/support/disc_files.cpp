// Files for the disc reader tests: file contents and digests computed by the
// system's sha256sum rather than by our own code.
#include "tests/cd/support/disc_files.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kov::test {

// Prepares input files for tests and digests them outside the program. The vector overload and
// write_sparse both go through the string_view write_file, which replaces earlier content, and
// sha256sum_text writes its bytes to a scratch file so that sha256sum can run the system tool on
// it. Failures are reported as gtest assertions in the running test.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, so an error in flushing the last buffered bytes is caught too.
    ASSERT_TRUE(out) << "writing " << path;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_sparse(const std::filesystem::path& path, std::uint64_t size) {
    write_file(path, std::string_view());
    // resize_file needs an existing file, hence the empty write first.
    std::filesystem::resize_file(path, size);
}

std::vector<std::uint8_t> sectors(std::uint32_t count, std::uint32_t width, bool raw_mode1) {
    std::vector<std::uint8_t> bytes(std::size_t{count} * width);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t* sector = bytes.data() + std::size_t{k} * width;
        std::fill(sector, sector + width, static_cast<std::uint8_t>(k * 7 + 1));
        std::size_t payload = 0;
        if (raw_mode1) {
            sector[0] = 0x00;
            std::fill(sector + 1, sector + 11, 0xFF);
            sector[11] = 0x00;
            // Bytes 12 to 14 of the header keep the fill value.
            sector[15] = 0x01;
            payload = 16;
        }
        // Sector 300 (0x012C) gets 2C 01; numbers from 65536 on wrap.
        sector[payload] = static_cast<std::uint8_t>(k & 0xFF);
        sector[payload + 1] = static_cast<std::uint8_t>(k >> 8);
    }
    return bytes;
}

std::uint32_t sector_number(const std::uint8_t* payload) { return payload[0] | (std::uint32_t{payload[1]} << 8); }

void shift_mtime(const std::filesystem::path& path, int seconds) {
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(seconds));
}

std::string sha256sum(const std::filesystem::path& path) {
    const std::filesystem::path out = path.string() + ".sum";
    const std::string command = "sha256sum '" + path.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out);
    // The tool prints the digest and then the file name; extraction stops at the first blank and
    // keeps only the digest.
    std::string digest;
    in >> digest;
    std::filesystem::remove(out);
    return digest;
}

std::string sha256sum_text(std::string_view bytes) {
    ScratchDir dir;
    write_file(dir / "bytes", bytes);
    return sha256sum(dir / "bytes");
}

}  // namespace kov::test
