// The message of the exception an action raises, or "(no fault)": tests
// compare refusals by their exact text. Only the expected type is caught
// (kov::Fault unless another is named: the WAV writer and the backup-RAM
// export throw the standard runtime error, the archive its own type), so
// any other exception leaves the helper and fails the test.
#pragma once

#include <string>
#include <utility>

#include "platform/fault.hpp"

namespace kov::test {

inline constexpr const char* no_fault = "(no fault)";

template <class Error = Fault, class Action>
std::string fault_text(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Error& error) {
        return error.what();
    }
    return no_fault;
}

}  // namespace kov::test
