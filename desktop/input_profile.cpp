// Reader of desktop input profiles: a strict subset of JSON parsed in one
// pass, with the binding rules checked as each value is read.
#include "desktop/input_profile.hpp"

#include <array>
#include <optional>

#include "desktop/input_names.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"
#include "platform/input_file.hpp"
#include "platform/utf8_path.hpp"

namespace kov {

namespace {

// Turns the text of a profile into per-port tables that map a scancode or gamepad button to an
// action mask, and supplies the built-in default profile. The file is read whole into memory, then
// one Parser walks it from front to back. Its object and array methods handle the punctuation and
// call back for each value, descending from slots to keyboards, gamepads and buttons. The Parser
// also remembers which ports, keys and gamepad indices are taken, so conflicts between slots are
// found. The first error throws, and no partial profile is returned.
constexpr std::size_t max_profile_bytes = 16384;
constexpr std::size_t max_string_chars = 64;
constexpr std::size_t max_key_aliases = 4;
constexpr std::uint32_t max_gamepad_index = 15;
constexpr std::uint32_t max_deadzone = 32767;

namespace msg {
constexpr const char* open = "cannot open desktop input profile";
constexpr const char* too_big = "desktop input profile exceeds16 KiB";
constexpr const char* read = "cannot read desktop input profile";
constexpr const char* json = "invalid desktop input profile JSON";
constexpr const char* duplicate_field = "duplicate desktop input profile field";
constexpr const char* format = "unsupported desktop input format";
constexpr const char* schema = "unsupported desktop input schema";
constexpr const char* unknown_field = "unknown desktop input profile field";
constexpr const char* five_slots = "desktop input supports five slots";
constexpr const char* unknown_slot_field = "unknown desktop input slot field";
constexpr const char* slot_incomplete = "desktop input slot requires port and keyboard or gamepad";
constexpr const char* duplicate_port = "duplicate desktop input port";
constexpr const char* unknown_action = "unknown desktop input action";
constexpr const char* aliases = "at most4 keyboard aliases per desktop action";
constexpr const char* bad_key = "unknown or reserved desktop input key";
constexpr const char* key_conflict = "conflicting desktop keyboard binding";
constexpr const char* unknown_gamepad_field = "unknown desktop gamepad field";
constexpr const char* index_conflict = "conflicting desktop gamepad index";
constexpr const char* index_missing = "desktop gamepad requires explicit index";
constexpr const char* bad_button = "unknown desktop gamepad button";
constexpr const char* button_conflict = "conflicting desktop gamepad binding";
constexpr const char* integer_range = "desktop input profile integer out of range";
constexpr const char* string_length = "desktop input profile string exceeds64 bytes";
}  // namespace msg

constexpr const char* format_name = "kov-desktop-input-1";

// Being noreturn, it lets callers use an optional or an index right after the check that calls it.
[[noreturn]] void fail(const char* message) { throw Fault(message); }

// The position in actions is the bit number: "run" is entry 3 and gives 1 << 3 = 8. The comparison
// is exact, so "Run" is refused, although key names may be in either case.
std::optional<std::uint16_t> action_bit(std::string_view name) {
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (actions[i] == name) return static_cast<std::uint16_t>(1u << i);
    }
    return std::nullopt;
}

bool reserved_key(std::uint32_t scancode) {
    return scancode == scancode_escape || scancode == scancode_space || scancode == scancode_f11;
}

// Names seen in one object, to refuse a repeated member.
class MemberNames {
public:
    void add(const std::string& name) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (names_[i] == name) fail(msg::duplicate_field);
        }
        if (count_ == names_.size()) fail(msg::duplicate_field);  // more members than any valid object has
        names_[count_++] = name;
    }

private:
    std::array<std::string, 16> names_;
    std::size_t count_ = 0;
};

// Good for one parse, as the position, the profile and the tables of used items are not reset. The
// text is only viewed, so it must outlive the Parser.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // The members may come in any order, but all three are required, and only white space may
    // follow the closing brace. An empty slots array is accepted and leaves every port unbound.
    DesktopInputProfile parse() {
        skip_space();
        bool have_format = false, have_schema = false, have_slots = false;
        MemberNames names;
        object([&](const std::string& name) {
            names.add(name);
            if (name == "format") {
                if (string() != format_name) fail(msg::format);
                have_format = true;
            } else if (name == "schema") {
                if (integer(1) != 1) fail(msg::schema);
                have_schema = true;
            } else if (name == "slots") {
                slots();
                have_slots = true;
            } else {
                fail(msg::unknown_field);
            }
        });
        skip_space();
        if (pos_ != text_.size() || !have_format || !have_schema || !have_slots) fail(msg::json);
        return profile_;
    }

private:
    void skip_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    void expect(char c) {
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != c) fail(msg::json);
        ++pos_;
    }

    // An object: for each member, reads the name and the colon, then hands
    // over to `member`, which must read the value.
    template <typename Member>
    void object(Member&& member) {
        expect('{');
        skip_space();
        if (peek() == '}') {
            ++pos_;
            return;
        }
        for (;;) {
            skip_space();
            const std::string name = string();
            expect(':');
            skip_space();
            member(name);
            skip_space();
            // After a comma the loop demands another name, so a trailing comma, as in {"port":0,},
            // fails in string().
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect('}');
            return;
        }
    }

    // An array: `element` is called with the element's position and reads it.
    template <typename Element>
    void array(Element&& element) {
        expect('[');
        skip_space();
        if (peek() == ']') {
            ++pos_;
            return;
        }
        for (std::size_t i = 0;; ++i) {
            skip_space();
            element(i);
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            expect(']');
            return;
        }
    }

    std::string string() {
        skip_space();
        if (peek() != '"') fail(msg::json);
        ++pos_;
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail(msg::json);
            char c = text_[pos_++];
            if (c == '"') return out;
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte > 0x7E) fail(msg::json);
            if (c == '\\') {
                if (pos_ >= text_.size()) fail(msg::json);
                const char e = text_[pos_++];
                if (e == '"' || e == '\\' || e == '/') {
                    c = e;
                } else if (e == 'u') {
                    if (text_.size() - pos_ < 4) fail(msg::json);
                    int value = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int d = hex_digit_value(text_[pos_++]);
                        if (d < 0) fail(msg::json);
                        value = value * 16 + d;
                    }
                    if (value < 0x20 || value > 0x7E) fail(msg::json);
                    c = static_cast<char>(value);
                } else {
                    fail(msg::json);
                }
            }
            // The limit counts decoded characters: 64 pass and the 65th fails. The closing quote
            // has returned before this test, so it is not counted.
            if (out.size() == max_string_chars) fail(msg::string_length);
            out.push_back(c);
        }
    }

    // Reads plain decimal digits. A minus sign, or a leading zero as in 05, is refused as bad
    // JSON. For 1.5 or 1e3 it stops after the 1, and the caller then fails on the character it
    // finds in place of a comma or closing bracket.
    std::uint32_t integer(std::uint32_t maximum) {
        skip_space();
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        bool too_large = false;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
            // Clipping as soon as the value passes 32 bits means the next step, at most 2^32 * 10
            // + 9, still fits in 64 bits however many digits follow.
            if (value > 0xFFFFFFFFull) {
                too_large = true;
                value = 0xFFFFFFFFull + 1;  // stays above every maximum without wrapping
            }
            ++pos_;
        }
        const std::size_t digits = pos_ - start;
        if (digits == 0 || (digits > 1 && text_[start] == '0')) fail(msg::json);
        if (too_large || value > maximum) fail(msg::integer_range);
        return static_cast<std::uint32_t>(value);
    }

    void slots() {
        array([&](std::size_t position) {
            if (position >= desktop_input_ports) fail(msg::five_slots);
            slot();
        });
    }

    // The slot is filled locally and stored at the end, because "port" may come after the bindings
    // it applies to. An empty keyboard object is enough to count as bindings.
    void slot() {
        DesktopInputSlot slot;
        std::optional<std::uint32_t> port;
        bool bindings = false;
        MemberNames names;
        object([&](const std::string& name) {
            names.add(name);
            if (name == "port") {
                port = integer(desktop_input_ports - 1);
            } else if (name == "keyboard") {
                keyboard(slot);
                bindings = true;
            } else if (name == "gamepad") {
                gamepad(slot);
                bindings = true;
            } else {
                fail(msg::unknown_slot_field);
            }
        });
        if (!port || !bindings) fail(msg::slot_incomplete);
        if (ports_used_[*port]) fail(msg::duplicate_port);
        ports_used_[*port] = true;
        profile_.slots[*port] = slot;
    }

    // Gives each listed key the mask of its action. keys_used_ covers the whole profile, so a key
    // can serve only one action on one port, and listing it twice under the same action fails too.
    // With "i": ["Z"], the name gives scancode 4 + 25 = 29 and keys[29] becomes 1.
    void keyboard(DesktopInputSlot& slot) {
        MemberNames names;
        object([&](const std::string& name) {
            names.add(name);
            const auto bit = action_bit(name);
            if (!bit) fail(msg::unknown_action);
            array([&](std::size_t position) {
                if (position >= max_key_aliases) fail(msg::aliases);
                const auto scancode = scancode_from_name(string());
                if (!scancode || reserved_key(*scancode)) fail(msg::bad_key);
                if (keys_used_[*scancode]) fail(msg::key_conflict);
                keys_used_[*scancode] = true;
                slot.keys[*scancode] = *bit;
            });
        });
    }

    void gamepad(DesktopInputSlot& slot) {
        bool have_index = false, have_buttons = false;
        MemberNames names;
        object([&](const std::string& name) {
            names.add(name);
            if (name == "index") {
                const std::uint32_t index = integer(max_gamepad_index);
                // Checked across slots, so two ports cannot claim the same gamepad index.
                if (indices_used_[index]) fail(msg::index_conflict);
                indices_used_[index] = true;
                slot.index = static_cast<std::int32_t>(index);
                have_index = true;
            } else if (name == "deadzone") {
                slot.deadzone = static_cast<std::int32_t>(integer(max_deadzone));
            } else if (name == "buttons") {
                buttons(slot);
                have_buttons = true;
            } else {
                fail(msg::unknown_gamepad_field);
            }
        });
        if (!have_index) fail(msg::index_missing);
        // Leaving out "buttons" brings the default bindings, while an empty "buttons" object
        // leaves the gamepad with none.
        if (!have_buttons) slot.buttons = default_gamepad_buttons();
    }

    // Each action takes a single button name here, not a list as on the keyboard. The bound table
    // is local, since the same button on another port belongs to another gamepad. Within one slot
    // "a" and "south" both resolve to button 0, so using both is a conflict.
    void buttons(DesktopInputSlot& slot) {
        slot.buttons = {};
        std::array<bool, 32> bound{};
        MemberNames names;
        object([&](const std::string& name) {
            names.add(name);
            const auto bit = action_bit(name);
            if (!bit) fail(msg::unknown_action);
            const auto button = gamepad_button_from_name(string());
            if (!button || *button >= gamepad_button_count) fail(msg::bad_button);
            if (bound[*button]) fail(msg::button_conflict);
            bound[*button] = true;
            slot.buttons[*button] = *bit;
        });
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    DesktopInputProfile profile_;
    std::array<bool, desktop_input_ports> ports_used_{};
    std::array<bool, key_scancode_count> keys_used_{};
    std::array<bool, max_gamepad_index + 1> indices_used_{};
};

}  // namespace

// Every mask starts at 0, so buttons not set below, such as 5, 7 and 8, press nothing.
std::array<std::uint16_t, 32> default_gamepad_buttons() {
    std::array<std::uint16_t, 32> b{};
    // South, east, west and north are buttons 0 to 3; back 4, start 6,
    // shoulders 9 and 10, d-pad up, down, left, right 11 to 14.
    b[0] = 1u << 0;   // i
    b[1] = 1u << 1;   // ii
    b[4] = 1u << 2;   // select
    b[6] = 1u << 3;   // run
    b[11] = action_up;
    b[14] = action_right;
    b[12] = action_down;
    b[13] = action_left;
    b[2] = 1u << 8;   // iii
    b[3] = 1u << 9;   // iv
    b[9] = 1u << 10;  // v
    b[10] = 1u << 11; // vi
    return b;
}

DesktopInputProfile default_desktop_input_profile() {
    DesktopInputProfile profile;
    DesktopInputSlot& s = profile.slots[0];
    // The lookup result is used unchecked, so each name passed must exist in the scancode table.
    // "Return" gives the first match, 40, and not 158.
    const auto bind = [&](const char* key, std::uint16_t bit) { s.keys[*scancode_from_name(key)] = bit; };
    bind("Z", 1u << 0);
    bind("X", 1u << 1);
    bind("Left Shift", 1u << 2);
    bind("Right Shift", 1u << 2);
    bind("Return", 1u << 3);
    bind("Up", action_up);
    bind("Keypad 8", action_up);
    bind("Right", action_right);
    bind("Keypad 6", action_right);
    bind("Down", action_down);
    bind("Keypad 2", action_down);
    bind("Left", action_left);
    bind("Keypad 4", action_left);
    bind("A", 1u << 8);
    bind("S", 1u << 9);
    bind("D", 1u << 10);
    bind("F", 1u << 11);
    s.buttons = default_gamepad_buttons();
    s.index = 0;
    return profile;
}

// Counts the bytes as they arrive, so the limit does not rest on a size reported beforehand. A
// file of exactly 16384 bytes takes four full chunks, and a fifth read of 0 bytes ends the loop;
// one byte more fails as too big.
DesktopInputProfile read_desktop_input_profile(const std::string& path) {
    std::optional<InputFile> file = InputFile::open(path_from_utf8(path));
    if (!file) fail(msg::open);
    std::string text;
    text.reserve(max_profile_bytes);
    std::array<char, 4096> chunk;
    for (;;) {
        const std::optional<std::size_t> got = file->read(chunk.data(), chunk.size());
        if (!got) fail(msg::read);
        for (std::size_t i = 0; i < *got; ++i) {
            if (text.size() == max_profile_bytes) fail(msg::too_big);
            text.push_back(chunk[i]);
        }
        // A short count is taken as the end of the file, so read() has to fill the buffer whenever
        // more data follows.
        if (*got < chunk.size()) break;
    }
    return detail::parse_desktop_input_profile(text);
}

namespace detail {

DesktopInputProfile parse_desktop_input_profile(std::string_view text) { return Parser(text).parse(); }

}  // namespace detail

}  // namespace kov
