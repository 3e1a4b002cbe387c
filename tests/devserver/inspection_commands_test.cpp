// The inspection, display and screenshot commands against a recording host:
// their check order, the edges of every range, the hexadecimal and base64
// forms of the data, and the picture limits of both screenshot sources.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devserver/dev_server.hpp"
#include "tests/devserver/support/command_table.hpp"
#include "tests/devserver/support/fake_host.hpp"

namespace kov {
namespace {

using test::answer;
using test::CommandRow;
using test::FakeHost;
using test::run_rows;

// Sends single JSON command lines to a DevServer together with a snapshot of a fake host, then
// compares the answer text and the log of host calls. Most commands run from tables whose rows
// give the host state, the request, the full answer and the expected call; an empty call means
// that the server refused before reaching the host. Rows with two things wrong at once pin down
// which check comes first. Screenshots have a loop of their own, because their answers are too
// long to write out. Requests and answers here share id 5, and extra fields are passed as raw JSON
// text without braces.
std::string request(const char* cmd, const std::string& fields = "") {
    return std::string(R"({"id":5,"cmd":")") + cmd + "\"" + (fields.empty() ? "" : ",") + fields + "}";
}

// The message goes in unescaped, so it must hold no quotation mark or backslash.
std::string error(const char* message) { return std::string(R"({"id":5,"ok":false,"error":")") + message + "\"}"; }

// The whole answer of a command that succeeds and has no data to return, such as resize_window.
const std::string ok = R"({"id":5,"ok":true})";

// Field and range errors are expected even with the remote pause off, so those checks come before
// the pause check. Either kind of pause will do for memory access, but a set probe or target flag
// refuses it even while the remote pause holds.
TEST(MemoryCommands, RangesGatesAndCallbacks) {
    // One message covers a bad address, a bad length and a range that runs past the end, for
    // single reads, block reads and writes alike.
    const std::string range = "memory address or length out of range";
    // Memory ends at address 2097151, so a range fits when address + length is at most 2097152. A
    // block of 65536 at 2031616 ends exactly there, and one starting a byte later does not. Length
    // 1 at 9007199254740991 guards the sum: cut to 32 bits the address is 4294967295, and adding 1
    // would wrap to 0. The fake host answers with the low byte of the address, hence ff for
    // 2097151. Hex data may mix cases on the way in, but A1b2 reaches the host as a1b2.
    const std::vector<CommandRow> rows = {
        {{}, request("read_memory", R"("address":1,"length":1,"x":1)"), error("unknown request field"), ""},
        {{.remote = false}, request("read_memory", R"("length":1)"), error("missing address"), ""},
        {{.remote = false}, request("read_memory", R"("address":1)"), error("missing length"), ""},
        {{.remote = false}, request("read_memory", R"("address":2097152,"length":1)"), error(range.c_str()), ""},
        {{.remote = false}, request("read_memory", R"("address":0,"length":0)"), error(range.c_str()), ""},
        {{.remote = false}, request("read_memory", R"("address":2097151,"length":2)"), error(range.c_str()), ""},
        {{.remote = false}, request("read_memory", R"("address":0,"length":257)"), error(range.c_str()), ""},
        {{.remote = false}, request("read_memory", R"("address":9007199254740991,"length":1)"), error(range.c_str()), ""},
        {{.remote = false}, request("read_memory", R"("address":0,"length":1)"), error("memory access requires a quiescent pause"), ""},
        {{.probe = true}, request("read_memory", R"("address":0,"length":1)"), error("memory access requires a quiescent pause"), ""},
        {{.target = true}, request("read_memory", R"("address":0,"length":1)"), error("memory access requires a quiescent pause"), ""},
        {{.without = "read_memory"}, request("read_memory", R"("address":0,"length":1)"), error("memory reads disabled"), ""},
        {{}, request("read_memory", R"("address":2097151,"length":1)"),
         R"({"id":5,"ok":true,"address":2097151,"length":1,"data":"ff"})", "read_memory 2097151 1"},
        {{.remote = false, .local = true}, request("read_memory", R"("address":2031616,"length":4)"),
         R"({"id":5,"ok":true,"address":2031616,"length":4,"data":"00010203"})", "read_memory 2031616 4"},
        {{}, request("read_memory_block", R"("address":2031616,"length":65537)"), error(range.c_str()), ""},
        {{}, request("read_memory_block", R"("address":2031617,"length":65536)"), error(range.c_str()), ""},
        // write_memory: both byte strings decoded, equal lengths, then the range.
        {{}, request("write_memory", R"("address":0,"data":"0102","expected":"01")"), error("memory data and expected lengths differ"), ""},
        {{}, request("write_memory", R"("address":0,"data":"010","expected":"010")"), error("memory hex must contain 1..256 complete bytes"), ""},
        {{}, request("write_memory", R"("address":0,"data":"","expected":"")"), error("memory hex must contain 1..256 complete bytes"), ""},
        {{}, request("write_memory", R"("address":0,"data":"0102")"), error("missing expected"), ""},
        {{}, request("write_memory", R"("address":0,"data":1,"expected":"01")"), error("expected string data"), ""},
        {{.remote = false}, request("write_memory", R"("address":2097151,"data":"0102","expected":"0304")"), error(range.c_str()), ""},
        {{.remote = false}, request("write_memory", R"("address":2097151,"data":"01","expected":"03")"), error("memory access requires a quiescent pause"), ""},
        {{.without = "write_memory"}, request("write_memory", R"("address":16,"data":"01","expected":"03")"), error("memory writes disabled"), ""},
        {{.remote = false, .local = true}, request("write_memory", R"("address":16,"data":"A1b2","expected":"0304")"),
         R"({"id":5,"ok":true,"address":16,"length":2})", "write_memory 16 a1b2 0304"},
        {{}, request("write_memory", R"("address":2096896,"data":")" + std::string(512, 'f') + R"(","expected":")" + std::string(512, '0') + "\""),
         R"({"id":5,"ok":true,"address":2096896,"length":256})", "write_memory 2096896 " + std::string(512, 'f') + " " + std::string(512, '0')},
    };
    run_rows(rows);
}

// Plain reads stop at 256 bytes, so this largest block, ending on the last address, is compared in
// full and not just by its length.
TEST(MemoryCommands, BlockReadsReachTheLastByteOfMemory) {
    DevServer server(0, true);
    FakeHost host;
    const std::string response = answer(server, request("read_memory_block", R"("address":2031616,"length":65536)"), host.snapshot());
    std::string data;
    // The start address 2031616 is a multiple of 256, so the low address byte begins at 00 and the
    // cast of i to eight bits follows it, wrapping after ff. The answer holds 65536 * 2 = 131072
    // hex digits.
    for (int i = 0; i < 65536; ++i) data += FakeHost::hex({static_cast<std::uint8_t>(i)});
    EXPECT_EQ(response, R"({"id":5,"ok":true,"address":2031616,"length":65536,"data":")" + data + "\"}");
}

// What the host returns is not taken on faith: the server compares the byte count with the length
// requested before it builds an answer.
TEST(MemoryCommands, AShortReadIsRefused) {
    DevServer server(0, true);
    FakeHost host;
    // Makes the host's reply differ in length from the four bytes requested.
    host.short_read = 1;
    EXPECT_EQ(answer(server, request("read_memory", R"("address":0,"length":4)"), host.snapshot()),
              error("memory read callback returned wrong length"));
    // The text of a host fault reaches the client unchanged. The short read is still switched on
    // here, so the answer also shows that the fault is reported and not the wrong length.
    host.fault = "debug memory reads require RAM or ROM; MMIO/BRAM/unmapped rejected";
    EXPECT_EQ(answer(server, request("read_memory", R"("address":0,"length":4)"), host.snapshot()),
              error("debug memory reads require RAM or ROM; MMIO/BRAM/unmapped rejected"));
}

// These commands differ in which pause they accept. The disc_origin command refuses while the
// local pause is set, even if the remote one holds too, whereas bus_trace_summary is content with
// the local pause alone.
TEST(DiagnosticCommands, GatesRangesAndCallbacks) {
    // The disc_origin row without the callback sends no fields, so the missing opt-in must be
    // reported before the missing address. Its range rule is that of read_memory, 1 to 256 bytes
    // ending by 2097152: 2096896 + 256 just fits. A capture_sources page has a limit of 1 to 256,
    // while retired may be as large as 9007199254740991. The host receives retired first, then
    // offset and limit, which is not the order of the fields in the request.
    const std::vector<CommandRow> rows = {
        // disc_origin needs the client's own pause, not the desktop's.
        {{}, request("disc_origin", R"("address":0,"length":1,"x":1)"), error("unknown request field"), ""},
        {{.local = true}, request("disc_origin", R"("address":0,"length":1)"), error("disc-origin inspection requires a quiescent remote pause"), ""},
        {{.remote = false, .local = true}, request("disc_origin", R"("address":0,"length":1)"), error("disc-origin inspection requires a quiescent remote pause"), ""},
        {{.without = "disc_origin"}, request("disc_origin"), error("disc-origin inspection requires host opt-in"), ""},
        {{}, request("disc_origin", R"("length":1)"), error("missing address"), ""},
        {{}, request("disc_origin", R"("address":0,"length":0)"), error("disc-origin range out of bounds"), ""},
        {{}, request("disc_origin", R"("address":0,"length":257)"), error("disc-origin range out of bounds"), ""},
        {{}, request("disc_origin", R"("address":2097152,"length":1)"), error("disc-origin range out of bounds"), ""},
        {{}, request("disc_origin", R"("address":2097151,"length":2)"), error("disc-origin range out of bounds"), ""},
        {{}, request("disc_origin", R"("address":2096896,"length":256)"), R"({"id":5,"ok":true,"disc_origin":[]})", "disc_origin 2096896 256"},
        // bus_trace_summary and capture_summary: either pause, no fields.
        {{}, request("bus_trace_summary", R"("x":1)"), error("unknown request field"), ""},
        {{.remote = false}, request("bus_trace_summary"), error("bus-trace inspection requires a quiescent pause"), ""},
        {{.without = "bus_trace_summary"}, request("bus_trace_summary"), error("bus-trace inspection unavailable"), ""},
        {{.remote = false, .local = true}, request("bus_trace_summary"), R"({"id":5,"ok":true,"bus_trace":{"events":0}})", "bus_trace_summary"},
        {{}, request("capture_summary", R"("x":1)"), error("unknown request field"), ""},
        {{.probe = true}, request("capture_summary"), error("code-capture inspection requires a quiescent pause"), ""},
        {{.without = "capture_summary"}, request("capture_summary"), error("code-capture inspection unavailable"), ""},
        {{}, request("capture_summary"), R"({"id":5,"ok":true,"capture":{"schema":1}})", "capture_summary"},
        // capture_sources: offsets 0..65536 only, checked before the host is
        // asked, so a run without a capture refuses a bad page as such.
        {{.remote = false}, request("capture_sources", R"("offset":0,"limit":1,"retired":0,"x":1)"), error("unknown request field"), ""},
        {{.remote = false}, request("capture_sources", R"("offset":0,"limit":1,"retired":0)"), error("code-capture inspection requires a quiescent pause"), ""},
        {{}, request("capture_sources", R"("offset":0,"limit":1)"), error("missing retired"), ""},
        {{}, request("capture_sources", R"("offset":0,"limit":0,"retired":0)"), error("code-capture page out of bounds"), ""},
        {{}, request("capture_sources", R"("offset":0,"limit":257,"retired":0)"), error("code-capture page out of bounds"), ""},
        {{}, request("capture_sources", R"("offset":65537,"limit":1,"retired":0)"), error("code-capture page out of bounds"), ""},
        {{}, request("capture_sources", R"("offset":1048576,"limit":1,"retired":3)"), error("code-capture page out of bounds"), ""},
        {{.without = "capture_sources"}, request("capture_sources", R"("offset":65537,"limit":1,"retired":0)"), error("code-capture page out of bounds"), ""},
        {{.without = "capture_sources"}, request("capture_sources", R"("offset":0,"limit":1,"retired":0)"), error("code capture disabled"), ""},
        {{}, request("capture_sources", R"("offset":65536,"limit":256,"retired":9007199254740991)"),
         R"({"id":5,"ok":true,"capture":{"sources":[]}})", "capture_sources 9007199254740991 65536 256"},
    };
    run_rows(rows);
}

// Both commands change the window, so apart from the status action they need the client's pause
// and refuse while the desktop's own pause is set.
TEST(DisplayCommands, WindowSizeAndDisplaySettings) {
    // Width, height, fullscreen and timeout share this one message, so a row must break just one
    // of them to show which limit it tests.
    const std::string dims = "display settings dimensions/toggle/deadline out of range";
    // A valid preview without its closing brace; rows append one more field to it, so whatever is
    // refused comes from the part they add.
    const std::string preview = R"("action":"preview","width":640,"height":480)";
    // For resize_window the order is unknown field, missing desktop host, pause, missing field,
    // size. For a preview the numbers are checked before the mode, and the mode before the filter:
    // width 127 with mode "bad" reports the dimensions, and "4:4" with a bad filter reports the
    // mode. The logged call lists action, mode, filter, width, height, fullscreen and timeout.
    // Fields left out arrive as integer, nearest, 0 and 10000, and actions other than preview
    // carry a size of 0 by 0.
    const std::vector<CommandRow> rows = {
        {{.remote = false}, request("resize_window", R"("width":128,"height":120,"x":1)"), error("unknown request field"), ""},
        {{.remote = false, .without = "resize_window"}, request("resize_window"), error("window resize requires a desktop host"), ""},
        {{.local = true}, request("resize_window"), error("window resize requires a quiescent remote pause"), ""},
        {{}, request("resize_window", R"("width":128)"), error("missing height"), ""},
        {{}, request("resize_window", R"("width":127,"height":120)"), error("window size must be within 128x120 and 4096x4096"), ""},
        {{}, request("resize_window", R"("width":128,"height":119)"), error("window size must be within 128x120 and 4096x4096"), ""},
        {{}, request("resize_window", R"("width":4097,"height":120)"), error("window size must be within 128x120 and 4096x4096"), ""},
        {{}, request("resize_window", R"("width":128,"height":4097)"), error("window size must be within 128x120 and 4096x4096"), ""},
        {{}, request("resize_window", R"("width":128,"height":120)"), ok, "resize_window 128 120"},
        {{}, request("resize_window", R"("width":4096,"height":4096)"), ok, "resize_window 4096 4096"},
        // The status action works in any state; the others need the client's pause.
        {{.remote = false, .probe = true, .local = true}, request("display_settings"), R"({"id":5,"ok":true,"display":{"pending":false}})", "display status integer nearest 0 0 0 10000"},
        {{}, request("display_settings", R"("action":1)"), error("expected string action"), ""},
        {{}, request("display_settings", R"("action":"Preview")"), error("unknown display settings action"), ""},
        {{}, request("display_settings", R"("action":"status","width":640)"), error("unknown request field"), ""},
        {{}, request("display_settings", R"("action":"confirm","mode":"4:3")"), error("unknown request field"), ""},
        {{.remote = false, .without = "display"}, request("display_settings", R"("action":"cancel")"), error("display settings require a desktop host"), ""},
        {{.remote = false}, request("display_settings", R"("action":"cancel")"), error("display settings require a quiescent remote pause"), ""},
        {{.local = true}, request("display_settings", R"("action":"confirm")"), error("display settings require a quiescent remote pause"), ""},
        {{}, request("display_settings", R"("action":"confirm")"), R"({"id":5,"ok":true,"display":{"pending":false}})", "display confirm integer nearest 0 0 0 10000"},
        {{}, request("display_settings", R"("action":"cancel")"), R"({"id":5,"ok":true,"display":{"pending":false}})", "display cancel integer nearest 0 0 0 10000"},
        {{}, request("display_settings", R"("action":"preview","height":480)"), error("missing width"), ""},
        {{}, request("display_settings", R"("action":"preview","width":640)"), error("missing height"), ""},
        {{}, request("display_settings", preview + R"(,"mode":"4:3","filter":"linear")"), R"({"id":5,"ok":true,"display":{"pending":false}})", "display preview 4:3 linear 640 480 0 10000"},
        {{}, request("display_settings", R"("action":"preview","width":4096,"height":120,"fullscreen":1,"timeout_ms":30000,"mode":"16:9")"), R"({"id":5,"ok":true,"display":{"pending":false}})", "display preview 16:9 nearest 4096 120 1 30000"},
        {{}, request("display_settings", R"("action":"preview","width":128,"height":4096,"timeout_ms":1,"mode":"square")"), R"({"id":5,"ok":true,"display":{"pending":false}})", "display preview square nearest 128 4096 0 1"},
        {{}, request("display_settings", R"("action":"preview","width":127,"height":480,"mode":"bad")"), error(dims.c_str()), ""},
        {{}, request("display_settings", R"("action":"preview","width":640,"height":4097)"), error(dims.c_str()), ""},
        {{}, request("display_settings", preview + R"(,"fullscreen":2,"mode":"bad")"), error(dims.c_str()), ""},
        {{}, request("display_settings", preview + R"(,"timeout_ms":0)"), error(dims.c_str()), ""},
        {{}, request("display_settings", preview + R"(,"timeout_ms":30001)"), error(dims.c_str()), ""},
        {{}, request("display_settings", preview + R"(,"mode":"4:4","filter":"bad")"), error("unknown display mode"), ""},
        {{}, request("display_settings", preview + R"(,"filter":"Linear")"), error("unknown display filter"), ""},
        {{}, request("display_settings", preview + R"(,"fullscreen":"1")"), error("expected integer fullscreen"), ""},
    };
    run_rows(rows);
}

VideoFrame picture(std::uint32_t width, std::uint32_t height) {
    // The byte count matches the dimensions, so rows built with this helper fail on their size
    // alone. A zero width or height gives an empty buffer.
    VideoFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    // The values wrap modulo 256: 0, 7, 14 and so on up to 252, then 3.
    for (std::size_t i = 0; i < frame.rgb.size(); ++i) frame.rgb[i] = static_cast<std::uint8_t>(i * 7);
    return frame;
}

// The two sources have different limits. A guest picture is bound on each side, 1024 by 512, while
// a present picture is bound by its area: 2000 * 2000 = 4000000 pixels pass, as do 4000000 * 1,
// but 2001 * 2000 = 4002000 do not.
TEST(ScreenshotCommands, SourcesAndPictureLimits) {
    // The same text also reports a buffer that does not fit its dimensions: 2 * 2 * 3 = 12 bytes
    // are needed, so 11 and 13 are both refused.
    const std::string limits = "capture dimensions or RGB byte count out of range";
    const struct {
        const char* line_fields;
        // Chooses the present_shot command, which takes the present picture without being told. It
        // therefore rejects a source field as unknown, even with the value "present".
        bool present_shot;
        VideoFrame guest;
        VideoFrame present;
        std::string response_start;  // a refusal in full, or the beginning of the answer
        // A bad source or field leaves this empty. A picture over the limit does not, because its
        // size is known only once the host has delivered it.
        std::string calls;
    } rows[] = {
        {R"("source":"window")", false, {}, {}, error("unknown screenshot source"), ""},
        {R"("source":"Guest")", false, {}, {}, error("unknown screenshot source"), ""},
        {R"("source":1)", false, {}, {}, error("expected string source"), ""},
        {R"("x":1)", false, {}, {}, error("unknown request field"), ""},
        {R"("source":"present")", true, {}, {}, error("unknown request field"), ""},
        {"", false, {}, {}, error(limits.c_str()), "screenshot guest"},
        {"", false, picture(0, 1), {}, error(limits.c_str()), "screenshot guest"},
        {"", false, picture(1, 0), {}, error(limits.c_str()), "screenshot guest"},
        {"", false, picture(1024, 512), {}, R"({"id":5,"ok":true,"source":"guest","width":1024,"height":512,)", "screenshot guest"},
        {"", false, picture(1025, 1), {}, error(limits.c_str()), "screenshot guest"},
        {"", false, picture(1, 513), {}, error(limits.c_str()), "screenshot guest"},
        {R"("source":"present")", false, {}, picture(2000, 2000), R"({"id":5,"ok":true,"source":"present","width":2000,"height":2000,)", "screenshot present"},
        {"", true, {}, picture(2000, 2000), R"({"id":5,"ok":true,"source":"present","width":2000,"height":2000,)", "screenshot present"},
        {"", true, {}, picture(2001, 2000), error(limits.c_str()), "screenshot present"},
        {"", true, {}, picture(4000000, 1), R"({"id":5,"ok":true,"source":"present","width":4000000,"height":1,)", "screenshot present"},
        {"", true, {}, picture(4000001, 1), error(limits.c_str()), "screenshot present"},
        {"", true, {}, VideoFrame{2, 2, std::vector<std::uint8_t>(11)}, error(limits.c_str()), "screenshot present"},
        {"", false, VideoFrame{2, 2, std::vector<std::uint8_t>(13)}, {}, error(limits.c_str()), "screenshot guest"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line_fields);
        // A new server and host for each row, so the call log compared at the end holds this row's
        // calls and no others.
        DevServer server(0, false);
        FakeHost host;
        host.guest_picture = row.guest;
        host.present_picture = row.present;
        const std::string response =
            answer(server, request(row.present_shot ? "present_shot" : "screenshot", row.line_fields), host.snapshot());
        // For a success this covers only the part before the counters; the picture data is checked
        // by length below.
        EXPECT_EQ(response.substr(0, row.response_start.size()), row.response_start);
        if (response.find("\"ok\":true") != std::string::npos) {
            // The present picture is also reached through the plain screenshot command with a
            // source field. A row that fills in a present picture expects that one, so its
            // non-zero width is enough to tell.
            const VideoFrame& shot = row.present_shot || row.present.width ? row.present : row.guest;
            // Base64 turns 3 bytes into 4 characters, and whole RGB pixels leave no remainder and
            // so no padding. A guest picture of 1024 by 512 has 1572864 bytes and gives 2097152
            // characters. The literal already contains both quotes around the data, so the final 1
            // is the closing brace. The three counters are written as 0, the values this untouched
            // host reports.
            EXPECT_EQ(response.size(), row.response_start.size() +
                                           std::string(R"("frame":0,"ticks":0,"frame_ticks":0,"encoding":"rgb24-base64","data":"")").size() +
                                           shot.rgb.size() / 3 * 4 + 1);
        } else {
            // The prefix test above would let trailing text through, so a refusal is compared once
            // more as a whole.
            EXPECT_EQ(response, row.response_start);
        }
        EXPECT_EQ(test::joined(host.calls), row.calls);
    }
}

TEST(ScreenshotCommands, NotOfferedOrFailingCapture) {
    DevServer server(0, false);
    FakeHost host;
    DevSnapshot snapshot = host.snapshot();
    // Both screenshot commands depend on this one callback, so removing it must turn both of them
    // down.
    snapshot.screenshot = nullptr;
    EXPECT_EQ(answer(server, request("screenshot"), snapshot), error("capture unavailable"));
    EXPECT_EQ(answer(server, request("present_shot"), snapshot), error("capture unavailable"));
    // The source name is checked before the callback, so a client learns of its wrong request even
    // where no capture is offered.
    EXPECT_EQ(answer(server, request("screenshot", R"("source":"window")"), snapshot), error("unknown screenshot source"));
    // From here on a new snapshot is taken from the host, with the callback in place again, so the
    // refusal comes from the host's own fault text.
    host.fault = "no completed video frame to capture";
    EXPECT_EQ(answer(server, request("present_shot"), host.snapshot()), error("no completed video frame to capture"));
}

// Picture bytes worked by hand: 0x00 0x10 0x83 -> 000000 000001 000010 000011
// "ABCD"; 0xFF 0xFE 0x00 -> 111111 111111 111000 000000 "//4A".
TEST(ScreenshotCommands, BodyCarriesTheSnapshotCountersAndBase64Data) {
    DevServer server(0, false);
    FakeHost host;
    // Three different counter values, so that two of them exchanged in the answer would be
    // noticed.
    host.frame = 9;
    host.ticks = 123456;
    host.frame_ticks = 120000;
    // Six bytes form two complete groups of three, which gives eight characters and no padding.
    host.guest_picture = VideoFrame{2, 1, {0x00, 0x10, 0x83, 0xFF, 0xFE, 0x00}};
    EXPECT_EQ(answer(server, request("screenshot"), host.snapshot()),
              R"({"id":5,"ok":true,"source":"guest","width":2,"height":1,"frame":9,"ticks":123456,"frame_ticks":120000,"encoding":"rgb24-base64","data":"ABCD//4A"})");
    // 4D 61 6E splits into 010011 010110 000101 101110, that is 19, 22, 5 and 46, or "TWFu". The
    // guest picture is still set, so this answer also shows that present_shot does not fall back
    // to it.
    host.present_picture = VideoFrame{1, 1, {'M', 'a', 'n'}};
    EXPECT_EQ(answer(server, request("present_shot"), host.snapshot()),
              R"({"id":5,"ok":true,"source":"present","width":1,"height":1,"frame":9,"ticks":123456,"frame_ticks":120000,"encoding":"rgb24-base64","data":"TWFu"})");
}

}  // namespace
}  // namespace kov
