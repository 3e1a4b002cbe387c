// Every desktop test runs SDL on its dummy video and audio drivers, so that
// the tests need no display or sound card and SDL prints no driver noise.
#include <cstdlib>

namespace {

struct DummyDrivers {
    DummyDrivers() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
};

const DummyDrivers dummy_drivers;

}  // namespace
