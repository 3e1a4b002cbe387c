// UTF-8 validation of the process arguments.

#include "platform/command_line.hpp"

#include "platform/fault.hpp"
#include "platform/utf8.hpp"

namespace kov {

// Copies argv into owned strings, checking each one before storing it, so a bad argument throws
// and no partial list is returned.
std::vector<std::string> command_line_arguments(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    if (argc <= 0 || argv == nullptr) {
        return arguments;
    }
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        // A null entry is read as empty text, because a string_view must not be built from a null
        // pointer.
        std::string_view text = argv[i] != nullptr ? std::string_view(argv[i]) : std::string_view();
        if (!is_valid_utf8(text)) {
            throw Fault("invalid Unicode command-line argument");
        }
        arguments.emplace_back(text);
    }
    return arguments;
}

}  // namespace kov
