// Desktop input profiles: every refusal message and limit of the JSON text,
// the bindings each port gets, the built-in profile, and a sweep of truncated
// and flipped profile files.
#include "desktop/input_profile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/input_names.hpp"
#include "platform/fault.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

// Wraps slot text in a valid format and schema, so a refusal comes from the slots or from what a
// test appends. An empty argument gives an empty slot list, which is itself valid.
std::string profile(const std::string& slots) {
    return R"({"format":"kov-desktop-input-1","schema":1,"slots":[)" + slots + "]}";
}

// Returns the message of the Fault the parser throws, or test::no_fault when the text parses. The
// parsed profile is dropped, so tests of its contents call the parser directly.
std::string fault_of(const std::string& text) {
    return test::fault_text([&] { detail::parse_desktop_input_profile(text); });
}

// The shared message for malformed text, a value of the wrong type and a missing top-level field.
// Faults with a more specific cause have their own messages.
constexpr const char* json = "invalid desktop input profile JSON";

TEST(DesktopInputProfileText, MessagesAndLimits) {
    const std::string five_keys = R"({"port":0,"keyboard":{"i":["Q","W","E","R","T"]}})";
    // Five slots use up ports 0 to 4, so the sixth has to repeat port 0. The expected message is
    // the slot limit and not the duplicate port, which fixes the order of those two checks.
    std::string six_slots;
    for (int p = 0; p < 5; ++p) six_slots += R"({"port":)" + std::to_string(p) + R"(,"keyboard":{}},)";
    six_slots += R"({"port":0,"keyboard":{}})";
    // Integers are refused in three ways. A form other than plain digits without a leading zero
    // (01, -1, 1.0, true) is a JSON error. A value above the field's maximum is out of range:
    // schema 2, port 5, index 16, deadzone 32768. Schema 0 passes the range check and is then
    // refused as unsupported, so 0 and 2 give different messages.
    const struct {
        std::string text;
        std::string message;  // "" when the profile is valid
    } cases[] = {
        {"", json},
        {"{}", json},
        {profile("") + "x", json},
        {" \t\r\n" + profile("") + " \n", ""},
        {R"({"format":"kov-desktop-input-1","schema":1})", json},
        {R"({"format":"kov-desktop-input-2","schema":1,"slots":[]})", "unsupported desktop input format"},
        {R"({"format":1,"schema":1,"slots":[]})", json},
        {R"({"format":"kov-desktop-input-1","schema":0,"slots":[]})", "unsupported desktop input schema"},
        {R"({"format":"kov-desktop-input-1","schema":2,"slots":[]})", "desktop input profile integer out of range"},
        {R"({"format":"kov-desktop-input-1","schema":01,"slots":[]})", json},
        {R"({"format":"kov-desktop-input-1","schema":-1,"slots":[]})", json},
        {R"({"format":"kov-desktop-input-1","schema":1.0,"slots":[]})", json},
        {R"({"format":"kov-desktop-input-1","schema":99999999999,"slots":[]})",
         "desktop input profile integer out of range"},
        {R"({"format":"kov-desktop-input-1","schema":true,"slots":[]})", json},
        {R"({"format":"kov-desktop-input-1","format":"x","schema":1,"slots":[]})",
         "duplicate desktop input profile field"},
        {R"({"format":"kov-desktop-input-1","schema":1,"slots":[],"extra":1})", "unknown desktop input profile field"},
        {R"({"format":"kov-desktop-input-1","schema":1,"slots":{}})", json},
        {R"({"format":"kov-desktop-input-1" "schema":1,"slots":[]})", json},
        {profile(R"({"port":0,"keyboard":{}},)"), json},
        {profile(six_slots), "desktop input supports five slots"},
        {profile(R"({"port":0})"), "desktop input slot requires port and keyboard or gamepad"},
        {profile(R"({"keyboard":{}})"), "desktop input slot requires port and keyboard or gamepad"},
        {profile(R"({"port":1,"keyboard":{}},{"port":1,"keyboard":{}})"), "duplicate desktop input port"},
        {profile(R"({"port":5,"keyboard":{}})"), "desktop input profile integer out of range"},
        {profile(R"({"port":0,"keyboard":{},"mouse":{}})"), "unknown desktop input slot field"},
        {profile(R"({"port":0,"keyboard":{"jump":["Z"]}})"), "unknown desktop input action"},
        {profile(R"({"port":0,"keyboard":{"i":["Z"],"i":["X"]}})"), "duplicate desktop input profile field"},
        {profile(R"({"port":0,"keyboard":{"i":["Q","W","E","R"]}})"), ""},
        {profile(five_keys), "at most4 keyboard aliases per desktop action"},
        {profile(R"({"port":0,"keyboard":{"i":["Space"]}})"), "unknown or reserved desktop input key"},
        {profile(R"({"port":0,"keyboard":{"i":["Escape"]}})"), "unknown or reserved desktop input key"},
        {profile(R"({"port":0,"keyboard":{"i":["F11"]}})"), "unknown or reserved desktop input key"},
        {profile(R"({"port":0,"keyboard":{"i":["Zed"]}})"), "unknown or reserved desktop input key"},
        {profile(R"({"port":0,"keyboard":{"i":[""]}})"), "unknown or reserved desktop input key"},
        {profile(R"({"port":0,"keyboard":{"i":["z"]}},{"port":1,"keyboard":{"i":["Z"]}})"),
         "conflicting desktop keyboard binding"},
        {profile(R"({"port":0,"keyboard":{"i":["Z"],"ii":["Z"]}})"), "conflicting desktop keyboard binding"},
        {profile(R"({"port":0,"keyboard":{"i":"Z"}})"), json},
        {profile(R"({"port":0,"keyboard":{"i":["\u0041"]}})"), ""},
        {profile(R"({"port":0,"keyboard":{"i":["Keypad \/"]}})"), ""},
        {profile(R"({"port":0,"keyboard":{"i":["\u001f"]}})"), json},
        {profile(R"({"port":0,"keyboard":{"i":["\n"]}})"), json},
        {profile(R"({"port":0,"keyboard":{"i":["\u00e9"]}})"), json},
        {profile("{\"port\":0,\"keyboard\":{\"i\":[\"\tZ\"]}}"), json},
        {profile("{\"port\":0,\"keyboard\":{\"i\":[\"\xc3\xa9\"]}}"), json},
        {profile(R"({"port":0,"keyboard":{"i":[")" + std::string(64, 'Q') + R"("]}})"),
         "unknown or reserved desktop input key"},
        {profile(R"({"port":0,"keyboard":{"i":[")" + std::string(65, 'Q') + R"("]}})"),
         "desktop input profile string exceeds64 bytes"},
        {profile(R"({"port":0,"gamepad":{}})"), "desktop gamepad requires explicit index"},
        {profile(R"({"port":0,"gamepad":{"index":16}})"), "desktop input profile integer out of range"},
        {profile(R"({"port":0,"gamepad":{"index":15,"deadzone":32767}})"), ""},
        {profile(R"({"port":0,"gamepad":{"index":0,"deadzone":32768}})"), "desktop input profile integer out of range"},
        {profile(R"({"port":0,"gamepad":{"index":0}},{"port":1,"gamepad":{"index":0}})"),
         "conflicting desktop gamepad index"},
        {profile(R"({"port":0,"gamepad":{"index":0,"rumble":1}})"), "unknown desktop gamepad field"},
        {profile(R"({"port":0,"gamepad":{"index":0,"buttons":{"jump":"south"}}})"), "unknown desktop input action"},
        {profile(R"({"port":0,"gamepad":{"index":0,"buttons":{"i":"trigger"}}})"), "unknown desktop gamepad button"},
        {profile(R"({"port":0,"gamepad":{"index":0,"buttons":{"i":"misc6"}}})"), ""},
        {profile(R"({"port":0,"gamepad":{"index":0,"buttons":{"i":"south","ii":"A"}}})"),
         "conflicting desktop gamepad binding"},
        {profile(R"({"port":0,"gamepad":{"index":0,"buttons":{"i":["south"]}}})"), json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty message in the table stands for success and is translated to the marker
        // fault_of returns. EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(fault_of(c.text), c.message.empty() ? test::no_fault : c.message);
    }
}

// The slots are listed as ports 3, 1, 2, so a parser that stored them by position in the file
// would fail. Keys are indexed by scancode and buttons by button number, and each entry is a mask
// with one bit per action.
TEST(DesktopInputProfileText, BindingsGoToTheirPort) {
    const DesktopInputProfile p = detail::parse_desktop_input_profile(profile(
        R"({"port":3,"keyboard":{"vi":["Keypad Enter","q"]},"gamepad":{"index":2,"deadzone":0}},)"
        R"({"port":1,"gamepad":{"index":1,"buttons":{}}},)"
        R"({"port":2,"gamepad":{"index":0,"buttons":{"run":"north","select":"misc6"}}})"));
    EXPECT_EQ(p.slots[3].keys[*scancode_from_name("Keypad Enter")], 1u << 11);
    // The file says "q" in lower case; key names match without regard to case, and both keys
    // listed for one action get the same bit.
    EXPECT_EQ(p.slots[3].keys[*scancode_from_name("Q")], 1u << 11);
    EXPECT_EQ(p.slots[3].index, 2);
    // An explicit 0 has to survive and not be taken for a missing value, which gives 16000 as port
    // 1 shows below.
    EXPECT_EQ(p.slots[3].deadzone, 0);
    EXPECT_EQ(p.slots[3].buttons, default_gamepad_buttons());  // no "buttons": the default map
    EXPECT_EQ(p.slots[1].buttons, (std::array<std::uint16_t, 32>{}));  // empty "buttons": nothing
    EXPECT_EQ(p.slots[1].deadzone, 16000);
    // The two threes are unrelated: the index is the number of the north button, and the shift is
    // the bit of the run action.
    EXPECT_EQ(p.slots[2].buttons[3], 1u << 3);
    // misc6 is button 25, the highest index used here in the 32-entry map, and select is bit 2.
    EXPECT_EQ(p.slots[2].buttons[25], 1u << 2);
    EXPECT_EQ(p.slots[0], DesktopInputSlot{});  // a port the file does not name stays unbound
    EXPECT_EQ(p.slots[4], DesktopInputSlot{});
}

TEST(DesktopInputProfileText, EmptySlotListBindsNothing) {
    const DesktopInputProfile p = detail::parse_desktop_input_profile(profile(""));
    EXPECT_EQ(p, DesktopInputProfile{});
    // Gamepad 0 is a valid index, so "no gamepad" needs a value outside the range 0 to 15.
    for (const auto& slot : p.slots) EXPECT_EQ(slot.index, -1);
}

TEST(DesktopInputProfileDefault, BindsPortZeroOnly) {
    const DesktopInputProfile p = default_desktop_input_profile();
    const struct {
        const char* key;
        // Twelve actions occupy bits 0x001 to 0x800. Several keys may carry the same bit, as both
        // Shift keys do with 0x004.
        std::uint16_t mask;
    } keys[] = {{"Z", 0x001},     {"X", 0x002},        {"Left Shift", 0x004}, {"Right Shift", 0x004},
                {"Return", 0x008}, {"Up", 0x010},       {"Keypad 8", 0x010},   {"Right", 0x020},
                {"Keypad 6", 0x020}, {"Down", 0x040},   {"Keypad 2", 0x040},   {"Left", 0x080},
                {"Keypad 4", 0x080}, {"A", 0x100},      {"S", 0x200},          {"D", 0x400},
                {"F", 0x800}};
    int bound = 0;
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(p.slots[0].keys[*scancode_from_name(k.key)], k.mask);
    }
    for (auto mask : p.slots[0].keys) bound += mask != 0;
    // The table names 17 different keys and each was found with a nonzero mask, so a total of 17
    // proves that no other key is bound. A new default key needs both a table row and a higher
    // count.
    EXPECT_EQ(bound, 17);
    const struct {
        const char* button;
        std::uint16_t mask;
    } buttons[] = {{"south", 0x001}, {"east", 0x002},   {"back", 0x004},        {"start", 0x008},
                   {"dpup", 0x010},  {"dpright", 0x020}, {"dpdown", 0x040},     {"dpleft", 0x080},
                   {"west", 0x100},  {"north", 0x200},  {"leftshoulder", 0x400}, {"rightshoulder", 0x800}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.button);
        EXPECT_EQ(p.slots[0].buttons[*gamepad_button_from_name(b.button)], b.mask);
    }
    EXPECT_EQ(p.slots[0].index, 0);
    EXPECT_EQ(p.slots[0].deadzone, 16000);
    // The other ports must equal an untouched slot, which includes index -1, so a second gamepad
    // is not picked up by default.
    for (int port = 1; port < 5; ++port) EXPECT_EQ(p.slots[port], DesktopInputSlot{});
}

// Fixes the numbers behind the names, since the key and button maps are indexed by them. Lookups
// ignore case and return an empty optional for an unknown name, so callers must test the result
// before using it.
TEST(DesktopInputNames, SdlThreeSpellings) {
    EXPECT_EQ(scancode_from_name("Return"), 40u);  // not the second "Return" at 158
    EXPECT_EQ(scancode_from_name("keypad enter"), 88u);
    EXPECT_EQ(scancode_from_name("MediaPlayPause"), 271u);
    EXPECT_EQ(scancode_from_name("EndCall"), 290u);
    EXPECT_FALSE(scancode_from_name("AudioNext"));  // SDL2's name, gone in SDL3
    EXPECT_EQ(gamepad_button_from_name("a"), 0u);
    EXPECT_EQ(gamepad_button_from_name("north"), 3u);
    EXPECT_EQ(gamepad_button_from_name("touchpad"), 20u);
    EXPECT_EQ(gamepad_button_from_name("misc6"), 25u);
    EXPECT_FALSE(gamepad_button_from_name("misc7"));
    // The same number can mean different keys before and after translation: 258 is AudioNext going
    // in and Sleep coming out. The conversion must therefore run exactly once, because a second
    // pass would turn Sleep from 282 into 258 and then into 267.
    EXPECT_EQ(scancode_from_sdl2(258), 267u);  // AudioNext becomes MediaTrackNext
    EXPECT_EQ(scancode_from_sdl2(282), 258u);  // Sleep
    EXPECT_EQ(scancode_from_sdl2(264), 0u);    // WWW: no SDL3 key
    // Numbers shared by both versions pass through unchanged; 40 is Return.
    EXPECT_EQ(scancode_from_sdl2(40), 40u);
}

class DesktopInputProfileFile : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const auto path = dir / name;
        // Binary mode stops newline translation from changing the byte count, which the size test
        // depends on. The temporary stream closes at the end of this statement, so the contents
        // are written out before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string fault_of_file(const std::string& path) {
        return test::fault_text([&] { read_desktop_input_profile(path); });
    }
    // Must stay declared before dir, because members are initialised in declaration order and dir
    // is taken from scratch.path().
    test::ScratchDir scratch;
    std::filesystem::path dir = scratch.path();
};

TEST_F(DesktopInputProfileFile, SizeLimitIsSixteenKiB) {
    const std::string base = profile(R"({"port":2,"keyboard":{"i":["Z"]}})");
    // Trailing spaces are allowed after the closing brace, so padding brings the file to exactly
    // 16384 bytes without changing its meaning.
    const std::string exact = base + std::string(16384 - base.size(), ' ');
    EXPECT_EQ(fault_of_file(write("exact.json", exact)), test::no_fault);
    // Scancode 29 is Z and mask 1 is action i, so a file at the limit is also read correctly and
    // not merely accepted.
    EXPECT_EQ(read_desktop_input_profile(write("exact2.json", exact)).slots[2].keys[29], 1u);
    // The added byte is a harmless space, which leaves the size as the sole reason for refusal.
    EXPECT_EQ(fault_of_file(write("over.json", exact + " ")), "desktop input profile exceeds16 KiB");
    EXPECT_EQ(fault_of_file((dir / "missing.json").string()), "cannot open desktop input profile");
    // A directory gives the same message as a missing file, even on platforms where opening one
    // for reading succeeds.
    EXPECT_EQ(fault_of_file(dir.string()), "cannot open desktop input profile");
}

TEST(DesktopInputProfileSweep, PrefixesAndFlippedBytesFailCleanly) {
    // Combines an escape, several keys, an explicit deadzone, a button map and a second slot, so
    // that cuts and flips fall within many parts of the grammar.
    const std::string good = profile(
        R"({"port":0,"keyboard":{"i":["Z","\u0058"],"up":["Up"]},"gamepad":{"index":1,"deadzone":200,)"
        R"("buttons":{"run":"start"}}},{"port":4,"gamepad":{"index":0}})");
    // The sweep means something only if the unmodified text parses; otherwise each prefix would
    // fail for the wrong reason.
    ASSERT_EQ(fault_of(good), test::no_fault);
    // Runs from the empty text to one byte short of the whole. Each such prefix lacks the final
    // closing brace, so each must be refused.
    for (std::size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_NE(fault_of(good.substr(0, n)), test::no_fault);
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            std::string flipped = good;
            // Some flips still give a valid profile: changing the lowest bit of the 2 in deadzone
            // 200 makes it 300. That is why the result is not compared with anything.
            flipped[i] = static_cast<char>(flipped[i] ^ (1u << bit));
            fault_of(flipped);  // either parses or throws a Fault; never anything else
        }
    }
}

}  // namespace
}  // namespace kov
