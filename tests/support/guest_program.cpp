// Guest images live in the build tree (KOV_GUEST_DIR), never beside the
// sources.
#include "tests/support/guest_program.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kov::test {

std::vector<std::uint8_t> guest_program(const std::string& name) {
    const std::string path = std::string(KOV_GUEST_DIR) + "/" + name + ".bin";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing guest program " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kov::test
