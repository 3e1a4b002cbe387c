// Whole-file reads and writes through the standard streams.
#include "tests/support/file_bytes.hpp"

#include <fstream>
#include <iterator>

namespace kov::test {

// Moves whole files to and from byte vectors, in binary mode both ways so that no newline
// translation alters them.
std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Buffer iterators deliver whitespace as well, which formatted extraction would skip.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kov::test
