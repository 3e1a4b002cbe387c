// The conversion itself is the standard library's; what it lets through and
// the command line does not want (a minus sign, which strtoull would quietly
// negate, and trailing characters) is refused afterwards.

#include "frontend/number.hpp"

#include <string>

#include "platform/fault.hpp"

namespace kov {

std::uint64_t number(std::string_view text) {
    const std::string owned(text);
    std::size_t converted = 0;
    const unsigned long long value = std::stoull(owned, &converted, 0);
    const std::size_t first = owned.find_first_not_of(" \t\n\v\f\r");
    if ((first != std::string::npos && owned[first] == '-') || converted != owned.size()) {
        throw Fault("invalid nonnegative number");
    }
    return value;
}

}  // namespace kov
