// Keyboard and gamepad input through SDL events pushed by the test: tap and
// hold timing, focus, pause and quit keys, input profiles, and virtual pads
// with their deadzones and hot-plugging.
#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/desktop_host.hpp"
#include "desktop/desktop_host_impl.hpp"
#include "platform/fault.hpp"
#include "support/fake_clock.hpp"
#include "support/host_fixture.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

using test::hidden_options;
using test::patterned_frame;

// Drives a DesktopHost with SDL events built by hand and with virtual joysticks, then checks its
// button masks, counters, pause state and quit result. The helpers only queue events, so the host
// sees nothing until the next poll(). Tests that expect buttons from keys give the host focus
// first, because presses without it are dropped. A press both marks the key as held and starts a
// pulse; present() ages pulses and poll() does not, so the number of presents between two checks
// matters.
class DesktopInput : public ::testing::Test {
protected:
    void SetUp() override {
        // Dummy windows never hold SDL's own keyboard focus; without this
        // SDL2 drops gamepad presses as background events.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    }

    // The event carries the host's own window id, because the host ignores window events meant for
    // another window.
    void window_event(DesktopHost& host, Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = host.window_id();
        e.window.event = what;
        SDL_PushEvent(&e);
    }
    // The scancode is a plain int so that a test can also send a value outside SDL's enumeration,
    // such as 600.
    void key(DesktopHost& host, int scancode, bool down, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = host.window_id();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
        SDL_PushEvent(&e);
    }
    // The poll here also takes in whatever was queued before, so keys meant to arrive with focus
    // are pushed after this call. A failed assertion leaves only this helper, not the calling
    // test.
    void focus(DesktopHost& host) {
        window_event(host, SDL_WINDOWEVENT_FOCUS_GAINED);
        ASSERT_TRUE(host.poll());
    }

    // As a fixture member the clock outlives the hosts, which are locals of the test bodies and
    // keep using it through host_clock().
    test::FakeClock clock;
    const VideoFrame frame = patterned_frame(4, 4);
};

TEST_F(DesktopInput, TapLastsTwoPresentsHeldKeyLastsWhileHeld) {
    DesktopHost host(hidden_options(), clock.host_clock());
    focus(host);
    key(host, SDL_SCANCODE_Z, true);
    key(host, SDL_SCANCODE_Z, false);
    host.poll();
    // Press and release arrived in the same poll, so no key is held any more and the bit comes
    // from the pulse alone.
    EXPECT_EQ(host.buttons(0), 0x001);
    EXPECT_EQ(host.stats().keyboard_events, 2u);
    EXPECT_EQ(host.stats().input_pulses, 1u);
    host.redraw(frame);  // a redraw does not age pulses
    host.present(frame);
    EXPECT_EQ(host.buttons(0), 0x001);
    EXPECT_FALSE(host.checkpoint_input_quiescent());
    // This second present uses up the pulse: two left after the poll, one after the first present,
    // none now.
    host.present(frame);
    EXPECT_EQ(host.buttons(0), 0);
    EXPECT_TRUE(host.checkpoint_input_quiescent());

    key(host, SDL_SCANCODE_RIGHT, true);
    key(host, SDL_SCANCODE_RIGHT, true, true);  // a repeat sets no new pulse
    host.poll();
    // The counter runs on over the whole test: one pulse from Z and one from the first Right
    // press.
    EXPECT_EQ(host.stats().input_pulses, 2u);
    // Three presents outlast a pulse of two, so a bit that is still set must come from the held
    // key.
    for (int i = 0; i < 3; ++i) host.present(frame);
    EXPECT_EQ(host.buttons(0), 0x020);
    EXPECT_FALSE(host.checkpoint_input_quiescent());
    // No release was sent for Right, so the reset itself has to drop the held key.
    host.reset_input();
    EXPECT_EQ(host.buttons(0), 0);
    EXPECT_TRUE(host.checkpoint_input_quiescent());
    EXPECT_EQ(host.buttons(1), 0);
    EXPECT_THROW(host.buttons(5), Fault);
}

TEST_F(DesktopInput, KeysNeedFocusAndFocusLossClearsThem) {
    DesktopHost host(hidden_options(), clock.host_clock());
    key(host, SDL_SCANCODE_X, true);
    host.poll();
    // The press is not even counted, so it cannot turn up later when focus arrives.
    EXPECT_EQ(host.stats().keyboard_events, 0u);
    EXPECT_EQ(host.buttons(0), 0);
    focus(host);
    key(host, SDL_SCANCODE_X, true);
    host.poll();
    EXPECT_EQ(host.buttons(0), 0x002);
    window_event(host, SDL_WINDOWEVENT_FOCUS_LOST);
    host.poll();
    EXPECT_EQ(host.stats().focus_losses, 1u);
    EXPECT_EQ(host.buttons(0), 0);
    EXPECT_TRUE(host.checkpoint_input_quiescent());
    focus(host);
    EXPECT_EQ(host.buttons(0), 0);  // the held key was forgotten
}

TEST_F(DesktopInput, SpacePausesAndEscapeQuits) {
    DesktopHost host(hidden_options(), clock.host_clock());
    SDL_Window* window = test::window_of(host);
    focus(host);
    key(host, SDL_SCANCODE_Z, true);
    key(host, SDL_SCANCODE_SPACE, true);
    host.poll();
    EXPECT_TRUE(host.paused());
    EXPECT_STREQ(SDL_GetWindowTitle(window), "kov test [Paused]");
    // Z went down before Space in the same poll, yet a paused host reports no buttons at all.
    EXPECT_EQ(host.buttons(0), 0);
    EXPECT_EQ(clock.sleeps, std::vector<std::uint64_t>{5000000});  // a paused poll sleeps 5 ms
    const auto pulses = host.stats().input_pulses;
    key(host, SDL_SCANCODE_X, true);
    host.poll();
    EXPECT_EQ(host.stats().input_pulses, pulses);  // no pulses while paused
    EXPECT_EQ(clock.sleeps.size(), 2u);
    key(host, SDL_SCANCODE_SPACE, false);
    key(host, SDL_SCANCODE_SPACE, true);
    // Pausing toggles on the press of Space; the release before it makes this a new press and not
    // a held key.
    host.poll();
    EXPECT_FALSE(host.paused());
    EXPECT_STREQ(SDL_GetWindowTitle(window), "kov test");
    // X went down during the pause: it was recorded as held without a pulse, so it joins Z on
    // resuming, 0x001 | 0x002 = 0x003.
    EXPECT_EQ(host.buttons(0), 0x003);  // Z and X are still held
    // The poll that resumes does not sleep, so the count stays at the two paused polls.
    EXPECT_EQ(clock.sleeps.size(), 2u);
    key(host, SDL_SCANCODE_ESCAPE, true);
    EXPECT_FALSE(host.poll());
    EXPECT_FALSE(host.poll());  // a quit is never taken back
}

// Each host gets its own scope because a quit sticks to its host; the third must start fresh to
// show that a foreign close leaves it running.
TEST_F(DesktopInput, CloseAndQuitEventsEndTheRun) {
    {
        DesktopHost host(hidden_options(), clock.host_clock());
        window_event(host, SDL_WINDOWEVENT_CLOSE);
        EXPECT_FALSE(host.poll());
    }
    {
        DesktopHost host(hidden_options(), clock.host_clock());
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        EXPECT_FALSE(host.poll());
    }
    {
        DesktopHost host(hidden_options(), clock.host_clock());
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = host.window_id() + 1;  // another window's close
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        SDL_PushEvent(&e);
        EXPECT_TRUE(host.poll());
        EXPECT_EQ(host.stats().polls, 1u);
    }
}

TEST_F(DesktopInput, UnmappedKeysAreCounted) {
    DesktopHost host(hidden_options(), clock.host_clock());
    focus(host);
    key(host, SDL_SCANCODE_G, true);
    // SDL2 has 512 scancodes, so using 600 as an index unchecked would read past a table of that
    // size.
    key(host, 600, true);  // beyond the tables: unbound
    host.poll();
    EXPECT_EQ(host.stats().unmapped_key_down, 2u);
    EXPECT_EQ(host.stats().last_unmapped_scancode, 600u);
    EXPECT_EQ(host.buttons(0), 0);
}

TEST_F(DesktopInput, ResizeAndExposeRedraw) {
    DesktopHost host(hidden_options(), clock.host_clock());
    // Gives the host a frame to draw again when the window changes.
    host.present(frame);
    SDL_SetWindowSize(test::window_of(host), 400, 300);
    window_event(host, SDL_WINDOWEVENT_EXPOSED);
    host.poll();
    // The size change comes from SDL itself and the expose is pushed by hand; the expose does not
    // count as a resize.
    EXPECT_EQ(host.stats().resize_events, 1u);
    // Still 1 from the explicit present, since a redraw is not counted as a new frame.
    EXPECT_EQ(host.stats().presented, 1u);
}

TEST_F(DesktopInput, ProfileFileBindsOtherPorts) {
    test::ScratchDir dir;
    const std::string path = (dir / "profile.json").string();
    // The temporary stream closes at the end of this statement, so the profile is fully on disk
    // before the host is built.
    std::ofstream(path) << R"({"format":"kov-desktop-input-1","schema":1,"slots":[)"
                           R"({"port":2,"keyboard":{"vi":["Q"],"i":["Z"]}}]})";
    DesktopOptions options = hidden_options();
    options.input_profile = path;
    DesktopHost host(options, clock.host_clock());
    focus(host);
    key(host, SDL_SCANCODE_Q, true);
    host.poll();
    EXPECT_EQ(host.buttons(0), 0);
    // The binding acts on the port named in its slot: Q sets 0x800 on port 2 and leaves port 0 at
    // zero.
    EXPECT_EQ(host.buttons(2), 0x800);
}

// A virtual gamepad with every button and both sticks, as SDL2 maps it.
class VirtualPad {
public:
    // Attaching returns a device index, which can shift as devices come and go, so the pad
    // remembers its instance id instead. The checks are EXPECT because gtest's ASSERT macros
    // cannot be used in a constructor.
    VirtualPad() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "kov virtual pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        joystick_ = SDL_JoystickOpen(index);
        EXPECT_NE(joystick_, nullptr) << SDL_GetError();
        id_ = SDL_JoystickInstanceID(joystick_);
    }
    // Closes the handle, then looks up the pad's current index by instance id, because detaching
    // takes an index.
    ~VirtualPad() {
        SDL_JoystickClose(joystick_);
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
        }
    }
    // SDL holds virtual button and axis values until its next joystick update, so a test has to
    // poll the host before it sees them.
    void button(int b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
    void axis(int a, Sint16 v) { SDL_JoystickSetVirtualAxis(joystick_, a, v); }
    SDL_JoystickID id() const { return id_; }

private:
    // Owned by this object and closed once in the destructor; a copied pad would close it twice.
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID id_ = -1;
};

// The host owns SDL's joystick subsystem; the pads must live inside it.
class DesktopGamepad : public DesktopInput {
protected:
    void SetUp() override {
        DesktopInput::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0);
    }
    // Runs after the test body, when its local pads and host are already gone. SDL counts
    // subsystem starts, so this gives back only the fixture's own.
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); }
};

TEST_F(DesktopGamepad, ButtonsAndStickWithDeadzone) {
    // Attached before the host exists, so the host finds it while starting up and counts one
    // connection without a poll.
    VirtualPad pad;
    DesktopHost host(hidden_options(), clock.host_clock());
    EXPECT_EQ(host.stats().gamepad_connections, 1u);
    focus(host);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    host.poll();
    // A gives 0x001 and Start gives 0x008, together 0x009.
    EXPECT_EQ(host.buttons(0), 0x009);
    EXPECT_EQ(host.stats().gamepad_events, 2u);
    EXPECT_EQ(host.stats().input_pulses, 2u);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    pad.button(SDL_CONTROLLER_BUTTON_START, false);
    host.poll();
    EXPECT_EQ(host.buttons(0), 0x009);  // the pulses still hold for two presents
    host.present(frame);
    host.present(frame);
    EXPECT_EQ(host.buttons(0), 0);

    const struct {
        Sint16 x, y;
        std::uint16_t mask;
    } sticks[] = {
        {16000, 0, 0}, {16001, 0, 0x020}, {-16000, 0, 0}, {-16001, 0, 0x080},
        {0, 16001, 0x040}, {0, -16001, 0x010}, {32767, -32768, 0x030},
    };
    // No present runs between rows, so a stick must not start a pulse; otherwise the 0x020 of the
    // second row would still show in the third.
    for (const auto& s : sticks) {
        SCOPED_TRACE(testing::Message() << s.x << "," << s.y);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, s.x);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTY, s.y);
        host.poll();
        EXPECT_EQ(host.buttons(0), s.mask);
        EXPECT_EQ(host.checkpoint_input_quiescent(), s.mask == 0);
    }
    // After focus loss a deflected stick still keeps the checkpoint waiting.
    window_event(host, SDL_WINDOWEVENT_FOCUS_LOST);
    host.poll();
    EXPECT_EQ(host.buttons(0), 0);
    EXPECT_FALSE(host.checkpoint_input_quiescent());
    // The last row left the stick at 32767, -32768. Centring it ends the wait even though the host
    // has no focus.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    host.poll();
    EXPECT_TRUE(host.checkpoint_input_quiescent());
}

TEST_F(DesktopGamepad, FullDeadzoneStillSeesFullLeft) {
    test::ScratchDir dir;
    const std::string path = (dir / "profile.json").string();
    std::ofstream(path) << R"({"format":"kov-desktop-input-1","schema":1,"slots":[)"
                           R"({"port":0,"gamepad":{"index":0,"deadzone":32767}}]})";
    VirtualPad pad;
    DesktopOptions options = hidden_options();
    options.input_profile = path;
    DesktopHost host(options, clock.host_clock());
    focus(host);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    host.poll();
    // 32767 is not beyond a deadzone of 32767, so full right can never register with this profile.
    EXPECT_EQ(host.buttons(0), 0);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    host.poll();
    // The left end reaches one step further: its magnitude 32768 exceeds 32767. That value does
    // not fit in a signed 16-bit integer, so the comparison needs a wider type.
    EXPECT_EQ(host.buttons(0), 0x080);
}

TEST_F(DesktopGamepad, PadsGoToPortsInIdentifierOrderAndHotPlug) {
    test::ScratchDir dir;
    const std::string path = (dir / "profile.json").string();
    // The slots are listed with port 3 first, so the result shows that the index picks the pad and
    // the listing order does not.
    std::ofstream(path) << R"({"format":"kov-desktop-input-1","schema":1,"slots":[)"
                           R"({"port":3,"gamepad":{"index":1}},{"port":1,"gamepad":{"index":0}}]})";
    // Held by pointer so that the test can unplug this pad while the host is still running.
    auto first = std::make_unique<VirtualPad>();
    DesktopOptions options = hidden_options();
    options.input_profile = path;
    DesktopHost host(options, clock.host_clock());
    EXPECT_EQ(host.stats().gamepad_connections, 1u);
    focus(host);
    VirtualPad second;  // plugged in while the host runs
    host.poll();
    EXPECT_EQ(host.stats().gamepad_connections, 2u);
    first->button(SDL_CONTROLLER_BUTTON_B, true);
    second.button(SDL_CONTROLLER_BUTTON_Y, true);
    host.poll();
    EXPECT_EQ(host.buttons(1), 0x002);  // first pad (lower identifier): port 1
    EXPECT_EQ(host.buttons(3), 0x200);  // second pad: port 3
    EXPECT_EQ(host.buttons(0), 0);
    // B is still down and no present has aged its pulse, so the unplugging alone has to clear
    // both.
    first.reset();  // unplugged: port 1 forgets it, port 3 keeps its pad
    host.poll();
    EXPECT_EQ(host.buttons(1), 0);
    EXPECT_EQ(host.buttons(3), 0x200);
    EXPECT_EQ(detail::DesktopHostAccess::impl(host).gamepads[1], nullptr);
}

}  // namespace
}  // namespace kov
