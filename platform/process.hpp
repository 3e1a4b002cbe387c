// The running process as other processes see it: its identifier, which
// keeps the temporary file names of two runs in one directory apart.
#pragma once

#include <cstdint>

namespace kov {

std::uint64_t process_id();

}  // namespace kov
