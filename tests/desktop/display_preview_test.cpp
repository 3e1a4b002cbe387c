// Display settings previewed and then confirmed, cancelled or timed out, by
// call and by key, with the window size, fullscreen and title they change.
#include <SDL.h>
#include <gtest/gtest.h>


#include "desktop/desktop_host.hpp"
#include "platform/fault.hpp"
#include "support/fake_clock.hpp"
#include "support/host_fixture.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::fault_text;

using test::hidden_options;

// Checks that new display settings stay provisional until they are confirmed. preview_display()
// applies them at once and starts a deadline; confirming keeps them, while a cancel, Escape, a
// second F11, focus loss or the deadline brings back the settings from before. The tests move a
// fake clock to land exactly on deadlines, and read the window title to see whether the prompt is
// showing. Pushed keys and window events take effect at the next poll(). The last tests cover
// direct resizing and the effect state that depends on it.
class DisplayPreview : public ::testing::Test {
protected:
    // The zeroed event leaves the key state at SDL_RELEASED even for a press, so here only the
    // event type tells the two apart.
    void push_key(DesktopHost& host, int scancode, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = host.window_id();
        e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
        SDL_PushEvent(&e);
    }
    void focus(DesktopHost& host) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = host.window_id();
        e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        SDL_PushEvent(&e);
        host.poll();
    }
    // Returns a copy, so the text stays valid after SDL changes the window's title.
    std::string title(DesktopHost& host) { return SDL_GetWindowTitle(test::window_of(host)); }

    test::FakeClock clock;
    // The prompt takes the place of the whole title, including a [Paused] mark.
    const std::string keep = "kov test [Keep display? Enter confirms, Esc reverts]";
};

TEST_F(DisplayPreview, ValidationRanges) {
    DesktopHost host(hidden_options(), clock.host_clock());
    // Valid in itself, so a row that uses it can only fail because of its timeout.
    const DesktopSettings base{300, 200, false, 1, 0};
    // Rows sit on the limits and one step outside them: sizes from 128x120 to 4096x4096, timeouts
    // from 1 to 30000, the fourth setting from 0 to 3 and the fifth from 0 to 1.
    const struct {
        DesktopSettings s;
        std::uint32_t timeout;
        bool ok;
    } cases[] = {
        {{128, 120, false, 0, 0}, 1, true},     {{4096, 4096, false, 3, 1}, 30000, true},
        {{127, 120, false, 0, 0}, 100, false},  {{128, 119, false, 0, 0}, 100, false},
        {{4097, 4096, false, 0, 0}, 100, false}, {base, 0, false},
        {base, 30001, false},                    {{300, 200, false, 4, 0}, 100, false},
        {{300, 200, false, 0, 2}, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s.width << "x" << c.s.height << " t" << c.timeout);
        EXPECT_EQ(fault_text([&] { host.preview_display(c.s, c.timeout); }),
                  c.ok ? test::no_fault : "invalid display settings preview");
        // A rejected preview must leave nothing pending, or the next row would fail for the wrong
        // reason.
        EXPECT_EQ(host.display_change_pending(), c.ok);
        if (c.ok) {
            EXPECT_EQ(host.display_settings(), c.s);
            // Needed before the next row, since a second preview is refused while one is pending.
            host.cancel_display();
        }
    }
    // Every accepted row was cancelled, so the starting settings must be back unchanged.
    EXPECT_EQ(host.display_settings(), (DesktopSettings{256, 240, false, 0, 0}));
}

TEST_F(DisplayPreview, ConfirmCancelAndDeadline) {
    DesktopHost host(hidden_options(), clock.host_clock());
    const DesktopSettings original = host.display_settings();
    const DesktopSettings wanted{400, 300, false, 2, 1};
    EXPECT_EQ(fault_text([&] { host.confirm_display(); }), "no display confirmation is pending");
    EXPECT_EQ(fault_text([&] { host.cancel_display(); }), "no display confirmation is pending");

    host.preview_display(wanted, 1000);
    EXPECT_EQ(title(host), keep);
    // Even the same settings are refused while a preview waits, so the first deadline cannot be
    // extended this way.
    EXPECT_EQ(fault_text([&] { host.preview_display(wanted, 1000); }), "a display confirmation is already pending");
    EXPECT_EQ(fault_text([&] { host.resize_window(500, 400); }),
              "confirm or cancel the pending display change before resizing");
    // The timeout is in milliseconds and the clock in nanoseconds: 1000 ms is 1000000000 ns, of
    // which 999000000 have passed.
    clock.now_ns += 999000000;  // 1 ms before the deadline
    host.confirm_display();
    EXPECT_FALSE(host.display_change_pending());
    EXPECT_EQ(host.display_settings(), wanted);
    EXPECT_EQ(title(host), "kov test");

    // The roles are now swapped: wanted is the confirmed state, and each revert below has to
    // return to it.
    host.preview_display(original, 1000);
    clock.now_ns += 1000000000;  // at the deadline
    // The deadline itself already counts as too late, and confirm_display() reverts on its own
    // without waiting for a poll.
    EXPECT_EQ(fault_text([&] { host.confirm_display(); }), "display confirmation expired");
    EXPECT_EQ(host.display_settings(), wanted);  // reverted

    // Also shows that the expired confirmation cleared the pending state, because otherwise this
    // call would fault.
    host.preview_display(original, 1000);
    host.cancel_display();
    EXPECT_EQ(host.display_settings(), wanted);

    host.preview_display(original, 500);
    // A poll before the deadline leaves the preview waiting.
    EXPECT_TRUE(host.poll());
    EXPECT_TRUE(host.display_change_pending());
    clock.now_ns += 500000000;
    host.poll();  // the first poll at the deadline reverts
    EXPECT_FALSE(host.display_change_pending());
    EXPECT_EQ(host.display_settings(), wanted);
    EXPECT_EQ(title(host), "kov test");
}

TEST_F(DisplayPreview, KeysConfirmCancelAndToggleFullscreen) {
    DesktopHost host(hidden_options(), clock.host_clock());
    focus(host);
    const DesktopSettings original = host.display_settings();
    const DesktopSettings wanted{400, 300, false, 1, 0};

    host.preview_display(wanted, 1000);
    push_key(host, SDL_SCANCODE_RETURN, true);
    host.poll();
    EXPECT_FALSE(host.display_change_pending());
    EXPECT_EQ(host.display_settings(), wanted);
    EXPECT_EQ(host.buttons(0), 0);  // the confirming Return never reached the joypad
    EXPECT_EQ(host.stats().keyboard_events, 0u);
    // The release belongs to a press that the host used up, so it must not be counted as keyboard
    // input either.
    push_key(host, SDL_SCANCODE_RETURN, false);  // swallowed: it was consumed
    host.poll();
    EXPECT_EQ(host.stats().keyboard_events, 0u);

    host.preview_display(original, 1000);
    push_key(host, SDL_SCANCODE_ESCAPE, true);
    // Escape ends a run only when no preview is pending.
    EXPECT_TRUE(host.poll());  // Escape reverts instead of quitting
    EXPECT_EQ(host.display_settings(), wanted);
    push_key(host, SDL_SCANCODE_ESCAPE, false);
    host.poll();

    // F11 starts a preview like any other, so going fullscreen also has to be confirmed.
    push_key(host, SDL_SCANCODE_F11, true);
    push_key(host, SDL_SCANCODE_F11, false);
    host.poll();
    EXPECT_TRUE(host.display_change_pending());
    EXPECT_TRUE(host.display_settings().fullscreen);
    EXPECT_EQ(host.display_settings().width, 400u);  // the remembered windowed size
    push_key(host, SDL_SCANCODE_F11, true);  // F11 again cancels
    host.poll();
    EXPECT_FALSE(host.display_change_pending());
    EXPECT_FALSE(host.display_settings().fullscreen);

    // Return after the deadline reverts.
    push_key(host, SDL_SCANCODE_F11, false);
    host.poll();
    host.preview_display(original, 100);
    // Exactly the 100 ms timeout, so the Return below is handled when the deadline has already
    // been reached.
    clock.now_ns += 100000000;
    push_key(host, SDL_SCANCODE_RETURN, true);
    host.poll();
    EXPECT_FALSE(host.display_change_pending());
    // Confirming would have left the original settings in place, so wanted shows that the late
    // Return did not count.
    EXPECT_EQ(host.display_settings(), wanted);
}

TEST_F(DisplayPreview, HeldReturnLeavesTheJoypadWhenAPreviewStarts) {
    DesktopHost host(hidden_options(), clock.host_clock());
    focus(host);
    push_key(host, SDL_SCANCODE_RETURN, true);
    host.poll();
    EXPECT_EQ(host.buttons(0), 0x008);  // run
    host.preview_display({400, 300, false, 0, 0}, 1000);
    // Return serves the prompt from now on, so both the held key and its pulse leave the joypad at
    // once, without a poll.
    EXPECT_EQ(host.buttons(0), 0);
    push_key(host, SDL_SCANCODE_RETURN, false);  // swallowed release
    host.poll();
    // The release of a press made before the preview must not confirm it.
    EXPECT_TRUE(host.display_change_pending());
    push_key(host, SDL_SCANCODE_RETURN, true);  // a fresh press confirms
    host.poll();
    EXPECT_FALSE(host.display_change_pending());
    EXPECT_EQ(host.buttons(0), 0);
}

TEST_F(DisplayPreview, PausedTitleAndFocusLoss) {
    DesktopHost host(hidden_options(), clock.host_clock());
    focus(host);
    push_key(host, SDL_SCANCODE_SPACE, true);
    host.poll();
    host.preview_display({400, 300, false, 0, 0}, 1000);
    EXPECT_EQ(title(host), keep);
    host.confirm_display();
    // The pause outlasts the preview, so its mark returns once the prompt is gone.
    EXPECT_EQ(title(host), "kov test [Paused]");
    host.preview_display({300, 300, false, 0, 0}, 1000);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = host.window_id();
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    host.poll();
    EXPECT_FALSE(host.display_change_pending());
    // 400 is the confirmed width; 300 was only previewed and is dropped when focus goes.
    EXPECT_EQ(host.display_settings().width, 400u);
    EXPECT_EQ(title(host), "kov test [Paused]");
}

TEST_F(DisplayPreview, ShaderKeepsTheFilterLinear) {
    DesktopOptions options = hidden_options();
    options.shader = DisplayShader::crt;
    DesktopHost host(options, clock.host_clock());
    // The default filter is 0, so the value 1 comes from choosing the shader.
    EXPECT_EQ(host.display_settings().filter, 1u);
    // Asks for 0 in both of the last settings, yet the filter has to stay at 1 while the shader is
    // in use.
    host.preview_display({300, 300, false, 0, 0}, 1000);
    EXPECT_EQ(host.display_settings().filter, 1u);
}

TEST_F(DisplayPreview, ResizeWindow) {
    DesktopHost host(hidden_options(), clock.host_clock());
    // Only the width is out of range here, one below the minimum; the next call tests the height,
    // one above the maximum.
    EXPECT_EQ(fault_text([&] { host.resize_window(127, 200); }),
              "desktop window size must be within 128x120 and 4096x4096");
    EXPECT_EQ(fault_text([&] { host.resize_window(4096, 4097); }),
              "desktop window size must be within 128x120 and 4096x4096");
    host.resize_window(500, 400);
    EXPECT_EQ(host.drawable_size(), (std::pair<std::uint32_t, std::uint32_t>{500, 400}));
    host.preview_display({500, 400, true, 0, 0}, 1000);
    host.confirm_display();
    // 300x300 is within the limits, so the refusal comes from the fullscreen state and not from
    // the size.
    EXPECT_EQ(fault_text([&] { host.resize_window(300, 300); }), "window resize requires a non-maximized window");
}

TEST_F(DisplayPreview, ResizeWithEffectsReportsExtentChange) {
    DesktopOptions options = hidden_options();
    options.effects = {50, 50};
    DesktopHost host(options, clock.host_clock());
    const VideoFrame frame = test::patterned_frame(4, 4);
    host.present(frame, {1, 1000, 0, 0, 4, 4, 0, false});
    EXPECT_EQ(host.stats().reason, 1u);
    host.present(frame, {2, 2000, 0, 0, 4, 4, 0, false});
    // The second stamped frame follows on from the first, so the reason drops to 0 and temporal
    // filtering is active.
    EXPECT_EQ(host.stats().reason, 0u);
    EXPECT_TRUE(host.stats().temporal);
    host.resize_window(300, 300);
    host.poll();  // the size change redraws and re-filters for the new extent
    // The new size breaks that continuity: the reason becomes 7 and temporal goes off without
    // another present.
    EXPECT_EQ(host.stats().reason, 7u);
    EXPECT_FALSE(host.stats().temporal);
    // Persistence cannot be turned on for a frame that came without a stamp.
    DesktopOptions soft = hidden_options();
    soft.effects = {30, 0};
    DesktopHost other(soft, clock.host_clock());
    other.present(frame);
    EXPECT_EQ(other.stats().reason, 11u);  // a stand-alone frame is a cut
    // The second value is the persistence. The frame already shown has no stamp, so raising it
    // from 0 to 10 is refused at once.
    EXPECT_EQ(fault_text([&] { other.set_effect_settings({30, 10}); }),
              "desktop persistence requires an explicit completed-frame stamp");
    other.set_effect_settings({0, 0});
    EXPECT_EQ(other.stats().reason, 2u);
    other.set_effect_settings({0, 10});  // fine while effects are off
    // With effects off the settings were accepted, so the missing stamp is only reported here,
    // when a frame without one is presented.
    EXPECT_EQ(fault_text([&] { other.present(frame); }),
              "desktop persistence requires an explicit completed-frame stamp");
}

}  // namespace
}  // namespace kov
