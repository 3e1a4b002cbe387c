// The guest test programs: the ca65 sources of tests/guest/ assembled during
// the build into raw images, one per program, read here by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kov::test {

// The bytes of the built guest/NAME.bin; throws std::runtime_error when it
// has not been built.
std::vector<std::uint8_t> guest_program(const std::string& name);

}  // namespace kov::test
