// Desktop input: the event loop, the joypad masks with their press pulses,
// gamepad discovery, the reserved keys and the checkpoint quiescence test.
#include <algorithm>
#include <vector>

#include "desktop/desktop_host.hpp"
#include "desktop/desktop_host_impl.hpp"
#include "desktop/sdl_checked.hpp"
#include "platform/fault.hpp"

namespace kov {

using detail::checked;

namespace {

// A press edge keeps its bit for this many presented frames, so that a tap
// between two host services still reaches the guest.
constexpr std::uint32_t pulse_frames = 2;
// A paused host service sleeps this long per poll instead of spinning.
constexpr std::uint64_t paused_poll_sleep_ns = 5000000;

// Restarts the count of each bit in the mask and leaves the others running. A second tap sets the
// count back to 2 and does not add to it.
void set_pulses(std::array<std::uint32_t, 12>& pulses, std::uint16_t mask) {
    for (std::uint32_t bit = 0; bit < 12; ++bit) {
        if (mask & (1u << bit)) pulses[bit] = pulse_frames;
    }
}

// A pad's instance id stays the same while it is connected, whereas device indexes shift as pads
// come and go, so open pads are compared by this id.
SDL_JoystickID instance_of(SDL_GameController* pad) {
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
}

}  // namespace

// Brings the open pads in line with what is connected: closes those that have gone, lists the
// rest, then fills empty ports by the index in their profile slot. A pad that is already open
// keeps its port even if its place in the list has changed.
void DesktopHost::Impl::open_gamepads() {
    for (std::uint32_t port = 0; port < desktop_input_ports; ++port) {
        if (gamepads[port] && !SDL_GameControllerGetAttached(gamepads[port])) {
            SDL_GameControllerClose(gamepads[port]);
            gamepads[port] = nullptr;
            // Otherwise a press on the removed pad would keep reading as held until its count ran
            // out.
            pad_pulses[port] = {};
        }
    }
    const int count = SDL_NumJoysticks();
    checked(count >= 0, "enumerate gamepads");
    std::vector<std::pair<SDL_JoystickID, int>> connected;  // instance id, device index
    for (int i = 0; i < count; ++i) {
        if (SDL_IsGameController(i)) connected.emplace_back(SDL_JoystickGetDeviceInstanceID(i), i);
    }
    // Sorted by instance id, so that a profile index does not depend on SDL's device order. Ids 7
    // and 3 at device indexes 0 and 1 become (3,1), (7,0), and profile index 0 opens device 1.
    std::sort(connected.begin(), connected.end());
    for (std::uint32_t port = 0; port < desktop_input_ports; ++port) {
        const std::int32_t index = profile.slots[port].index;
        if (gamepads[port] || index < 0 || static_cast<std::size_t>(index) >= connected.size()) continue;
        const SDL_JoystickID id = connected[static_cast<std::size_t>(index)].first;
        bool taken = false;
        // Several slots may name the same index; a pad open on one port is not given to another.
        for (SDL_GameController* pad : gamepads) taken = taken || (pad && instance_of(pad) == id);
        if (taken) continue;
        SDL_GameController* pad = SDL_GameControllerOpen(connected[static_cast<std::size_t>(index)].second);
        checked(pad != nullptr, "open selected gamepad");
        gamepads[port] = pad;
        ++stats.gamepad_connections;
    }
}

// Reads what is held on the pad at this moment; presses that have already ended are covered by the
// pulses instead.
std::uint16_t DesktopHost::Impl::gamepad_mask(std::uint32_t port) const {
    SDL_GameController* pad = gamepads[port];
    if (!pad || !SDL_GameControllerGetAttached(pad)) return 0;
    const DesktopInputSlot& slot = profile.slots[port];
    std::uint16_t mask = 0;
    // SDL2 knows buttons 0..20; the rest of the 26 names never read pressed.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < static_cast<int>(gamepad_button_count); ++b) {
        if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b))) mask |= slot.buttons[b];
    }
    const int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const int y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    const int z = slot.deadzone;
    // The comparison is strict: with a deadzone of 8000, 8000 still reads as centred and 8001 as
    // right. The axes are tested separately, so a diagonal sets two bits.
    if (x > z) mask |= action_right;
    if (x < -z) mask |= action_left;
    if (y > z) mask |= action_down;
    if (y < -z) mask |= action_up;
    return mask;
}

std::uint16_t DesktopHost::Impl::pulse_mask(std::uint32_t port) const {
    std::uint16_t mask = 0;
    for (std::uint32_t bit = 0; bit < 12; ++bit) {
        if (key_pulses[port][bit] != 0 || pad_pulses[port][bit] != 0) mask |= static_cast<std::uint16_t>(1u << bit);
    }
    return mask;
}

// Runs once per presented frame. A fresh count of 2 drops to 1, which still reads as pressed, then
// to 0. Counts stop there because an unsigned value would wrap.
void DesktopHost::Impl::completed_frame() {
    for (std::uint32_t port = 0; port < desktop_input_ports; ++port) {
        for (std::uint32_t bit = 0; bit < 12; ++bit) {
            if (key_pulses[port][bit] != 0) --key_pulses[port][bit];
            if (pad_pulses[port][bit] != 0) --pad_pulses[port][bit];
        }
    }
}

void DesktopHost::Impl::clear_pulses() {
    for (auto& p : key_pulses) p = {};
    for (auto& p : pad_pulses) p = {};
}

// Leaves key_consumed alone, so the release of a key that handle_key has swallowed still finds its
// mark.
void DesktopHost::Impl::clear_held_input() {
    key_down = {};
    clear_pulses();
    masks = {};
}

// Clearing the pulses keeps a tap made before the pause from showing up after it. key_down is
// kept, so a key held throughout counts again on resuming.
void DesktopHost::Impl::toggle_pause() {
    paused = !paused;
    pacer.anchored = false;
    clear_pulses();
    // SDL2's title update cannot fail, so "update pause title" never arises.
    restore_title();
}

// Rebuilds the held buttons once per poll, after the events; buttons then adds the pulses to this
// snapshot.
void DesktopHost::Impl::compute_masks() {
    masks = {};
    if (!focused || paused) return;
    for (std::uint32_t port = 0; port < desktop_input_ports; ++port) {
        const auto& keys = profile.slots[port].keys;
        std::uint16_t mask = 0;
        for (std::uint32_t k = 0; k < key_scancode_count; ++k) {
            if (key_down[k]) mask |= keys[k];
        }
        masks[port] = static_cast<std::uint16_t>(mask | gamepad_mask(port));
    }
}

// Handles swallowed keys first, then Return and Escape as answers to a display preview, and only
// then ordinary input. The order matters: an Escape that answers a preview must not also quit.
void DesktopHost::Impl::handle_key(const SDL_KeyboardEvent& key, bool pending_at_poll_start, bool& f11_preview) {
    const std::uint32_t s = scancode_from_sdl2(static_cast<std::uint32_t>(key.keysym.scancode));
    const bool below = s < key_scancode_count;
    const bool down = key.type == SDL_KEYDOWN;
    // The key that answered a preview stays swallowed through its repeats up to its release, which
    // clears the mark.
    if (below && key_consumed[s]) {
        if (!down) key_consumed[s] = false;
        return;
    }
    // The two extra flags cover a preview that ended or began during this poll. If Return confirms
    // one and Escape follows in the same batch, the Escape is still swallowed and does not quit.
    if ((s == scancode_return || s == scancode_escape) && (pending || pending_at_poll_start || f11_preview)) {
        if (!down || key.repeat) return;
        key_consumed[s] = true;
        if (pending) confirmation_key(s);
        clear_held_input();
        return;
    }
    ++stats.keyboard_events;
    if (below) key_down[s] = down;
    if (!down || key.repeat) return;
    std::uint16_t bound = 0;
    // One key may be bound on several ports, and each gets its own pulse. The bindings are
    // gathered even while paused, so a bound key does not count as unmapped then.
    for (std::uint32_t port = 0; port < desktop_input_ports; ++port) {
        const std::uint16_t mask = below ? profile.slots[port].keys[s] : 0;
        bound |= mask;
        if (!paused && mask != 0) {
            set_pulses(key_pulses[port], mask);
            ++stats.input_pulses;
        }
    }
    if (s == scancode_escape) {
        quit_requested = true;
    } else if (s == scancode_space) {
        toggle_pause();
    } else if (s == scancode_f11) {
        f11_pressed(f11_preview);
    } else if (bound == 0) {
        ++stats.unmapped_key_down;
        stats.last_unmapped_scancode = s;
    }
}

// Reverts an overdue preview before reading events, so that a late Return cannot confirm it, then
// empties SDL's queue and builds the masks from the resulting state.
bool DesktopHost::poll() {
    Impl& s = *impl_;
    ++s.stats.polls;
    if (s.pending && s.now_ms() >= s.deadline_ms) s.expire_display();
    const bool pending_at_start = s.pending;
    bool f11_preview = false;
    const Uint32 id = SDL_GetWindowID(s.window);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                s.quit_requested = true;
                break;
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED:
                // A pad that cannot be opened stays unopened; the run goes on.
                try {
                    s.open_gamepads();
                } catch (const Fault&) {
                }
                break;
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP:
                for (std::uint32_t port = 0; port < desktop_input_ports; ++port) {
                    SDL_GameController* pad = s.gamepads[port];
                    if (!pad || instance_of(pad) != event.cbutton.which) continue;
                    ++s.stats.gamepad_events;
                    // Pad events can arrive without window focus, so focus and pause are tested
                    // here. The event is counted either way.
                    if (event.type == SDL_CONTROLLERBUTTONDOWN && s.focused && !s.paused &&
                        event.cbutton.button < gamepad_button_count) {
                        const std::uint16_t mask = s.profile.slots[port].buttons[event.cbutton.button];
                        set_pulses(s.pad_pulses[port], mask);
                        if (mask != 0) ++s.stats.input_pulses;
                    }
                }
                break;
            case SDL_WINDOWEVENT:
                if (event.window.windowID != id) break;
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        s.quit_requested = true;
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        s.focus_lost();
                        s.focused = false;
                        // Releases made while another window has the focus do not arrive here, so
                        // a key held now would otherwise stay down.
                        s.clear_held_input();
                        ++s.stats.focus_losses;
                        break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        s.focused = true;
                        break;
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_EXPOSED:
                        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) ++s.stats.resize_events;
                        // After a size change this reruns the effects and places the frame anew.
                        // No frame is counted and no pulse ages.
                        s.draw();
                        // SDL2's present reports no failure, so "refresh
                        // desktop window" cannot arise from it.
                        SDL_RenderPresent(s.renderer);
                        break;
                    default:
                        break;
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (event.key.windowID == id && s.focused) s.handle_key(event.key, pending_at_start, f11_preview);
                break;
            default:
                break;
        }
    }
    s.compute_masks();
    if (s.paused) s.clock.sleep_ns(paused_poll_sleep_ns);
    return !s.quit_requested;
}

// Joins the last poll's masks with the live pulses, so a key pressed and released before one poll
// still reads as down until two frames have been presented.
std::uint16_t DesktopHost::buttons(std::uint32_t port) const {
    if (port >= desktop_input_ports) throw Fault("desktop input slot out of range");
    const Impl& s = *impl_;
    if (!s.focused || s.paused) return 0;
    return static_cast<std::uint16_t>(s.masks[port] | s.pulse_mask(port));
}

// A pad button still held returns with the next poll, a held key only with its next key-down
// event.
void DesktopHost::reset_input() { impl_->clear_held_input(); }

// Looks at pulses, pads and keys directly, not at the masks, which are empty while paused; a bound
// key held during a pause therefore still counts. Keys with no binding do not matter.
bool DesktopHost::checkpoint_input_quiescent() const {
    const Impl& s = *impl_;
    for (std::uint32_t port = 0; port < desktop_input_ports; ++port) {
        if (s.pulse_mask(port) != 0 || s.gamepad_mask(port) != 0) return false;
        const auto& keys = s.profile.slots[port].keys;
        for (std::uint32_t k = 0; k < key_scancode_count; ++k) {
            if (s.key_down[k] && keys[k] != 0) return false;
        }
    }
    return true;
}

}  // namespace kov
