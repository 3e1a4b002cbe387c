// The program's one exception type. Every layer throws it with a fixed
// message; the run loop turns one that escapes a step into a "bus_fault" stop.
#pragma once

#include <stdexcept>
#include <string>

namespace kov {

class Fault : public std::runtime_error {
public:
    explicit Fault(const char* message) : std::runtime_error(message) {}
    explicit Fault(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kov
