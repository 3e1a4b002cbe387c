// The process arguments as UTF-8 texts. On Linux the kernel hands argv over
// as raw bytes, so each argument is checked to be well-formed UTF-8 before
// any other part of the program sees it.
#pragma once

#include <string>
#include <vector>

namespace kov {

// Copies argv[0] .. argv[argc - 1] in order, the program path included.
// Throws kov::Fault "invalid Unicode command-line argument" for an argument
// that is not well-formed UTF-8.
std::vector<std::string> command_line_arguments(int argc, const char* const* argv);

}  // namespace kov
