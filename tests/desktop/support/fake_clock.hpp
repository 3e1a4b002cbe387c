// A clock that moves only when told to, and a sleep that records instead of
// waiting: pacing and time-outs are tested without real time passing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "desktop/host_clock.hpp"

namespace kov::test {

struct FakeClock {
    std::uint64_t now_ns = 1000000000;
    std::vector<std::uint64_t> sleeps;
    bool sleep_advances = false;  // a sleep moves the clock forward

    HostClock host_clock() {
        return HostClock{[this] { return now_ns; },
                         [this](std::uint64_t ns) {
                             sleeps.push_back(ns);
                             if (sleep_advances) now_ns += ns;
                         }};
    }
};

}  // namespace kov::test
