// The message of the kov::Fault an action raises, or "(no fault)": tests
// compare refusals by their exact text.
#pragma once

#include <string>
#include <utility>

#include "platform/fault.hpp"

namespace kov::test {

template <class Action>
std::string fault_text(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Fault& fault) {
        return fault.what();
    }
    return "(no fault)";
}

}  // namespace kov::test
