// The real clock of the desktop host.
#include "desktop/host_clock.hpp"

#include "platform/clock.hpp"

namespace kov {

HostClock HostClock::system() {
    return HostClock{[] { return kov::monotonic_ns(); }, [](std::uint64_t ns) { kov::sleep_ns(ns); }};
}

}  // namespace kov
