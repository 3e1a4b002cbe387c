// A real window on a virtual X server, taking real key presses: the one test
// that leaves SDL's dummy drivers. Skipped where Xvfb or xdotool is missing.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <string>
#include <thread>

#include "desktop/desktop_host.hpp"
#include "support/host_fixture.hpp"

// SDL's X11 video connects to D-Bus, and libdbus keeps one buffer for the
// life of the process; it is not the host's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace kov {
namespace {

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class VirtualDisplay {
public:
    VirtualDisplay() {
        // Xvfb picks a free display number itself and writes it to fd 3.
        const std::string stem = "/tmp/kov_xvfb_" + std::to_string(std::random_device{}());
        const std::string start = "Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>" + stem +
                                  ".display >/dev/null 2>&1 & echo $! > " + stem + ".pid";
        if (std::system(start.c_str()) != 0) return;
        std::ifstream(stem + ".pid") >> pid_;
        for (int i = 0; i < 500 && !ready_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(stem + ".display");
            std::string line;
            ready_ = static_cast<bool>(std::getline(in, line)) && !in.eof() && !line.empty();
            if (ready_) number_ = std::stoi(line);
        }
        std::filesystem::remove(stem + ".pid");
        std::filesystem::remove(stem + ".display");
    }
    ~VirtualDisplay() {
        if (pid_ > 0) std::system(("kill " + std::to_string(pid_)).c_str());
    }
    bool ready() const { return ready_; }
    std::string name() const { return ":" + std::to_string(number_); }

private:
    int number_ = 0;
    long pid_ = 0;
    bool ready_ = false;
};

void run_on_x11(const VirtualDisplay& display);

TEST(DesktopOnX11, RealWindowTakesRealKeys) {
    if (!have("Xvfb") || !have("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // Held for the rest of the process: SDL then keeps the X11 libraries it
    // loaded, and the leak checker can still name what they keep allocated.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    run_on_x11(display);
}

void run_on_x11(const VirtualDisplay& display) {

    DesktopOptions options;
    options.title = "kov xvfb smoke";
    options.scale = 1;
    DesktopHost host(options);
    const VideoFrame frame = test::patterned_frame(4, 4);
    host.present(frame);
    const std::string xdo = "DISPLAY=" + display.name() + " xdotool";
    // No window manager runs, so focus is given directly, then keys go
    // through the X test extension like a keyboard's.
    ASSERT_EQ(std::system((xdo + " search --sync --name 'kov xvfb smoke' windowfocus --sync >/dev/null 2>&1").c_str()), 0);
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        host.poll();
        if (i == 10) std::system((xdo + " key z").c_str());
        seen = host.stats().keyboard_events >= 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(seen) << "no key events reached the window";
    EXPECT_EQ(host.buttons(0) & 0x001, 0x001);  // the tap's pulse
    host.present(frame);
    host.present(frame);
    EXPECT_EQ(host.buttons(0), 0);
    const VideoFrame shot = host.readback();
    EXPECT_EQ(shot.width, 256u);
    EXPECT_EQ(shot.height, 240u);

    std::system((xdo + " key Escape").c_str());
    bool running = true;
    for (int i = 0; i < 300 && running; ++i) {
        running = host.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running);
}

}  // namespace
}  // namespace kov
