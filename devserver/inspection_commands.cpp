// The commands that read and edit physical memory, query the host's
// diagnostics, change the desktop display and take screenshots. None of
// them changes the server's own state; each calls one host callback.
#include <algorithm>

#include "core/memory_map.hpp"
#include "core/video_output.hpp"
#include "desktop/desktop_settings.hpp"
#include "devserver/dev_commands.hpp"
#include "devserver/protocol_text.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"

namespace kov::detail::dev {
namespace {

// A guest frame is at most what the video output draws; the presented
// window picture at most 4,000,000 pixels.
constexpr std::uint64_t max_guest_pixels = std::uint64_t{video_max_width} * video_max_height;
// Three bytes a pixel make 12,000,000 bytes and 16,000,000 base64 characters, which stays below
// dev_limits::response_bytes.
constexpr std::uint64_t max_present_pixels = 4000000;

// The address is tested first and the callers bound the length before they ask, so the sum cannot
// wrap. A range ending exactly at physical_bytes passes: its last byte is the last one there is. A
// zero length passes too, so callers must refuse it themselves.
bool range_outside_memory(std::uint64_t address, std::uint64_t length) {
    return address > physical_bytes - 1 || address + length > physical_bytes;
}

// Shared by read_memory and read_memory_block, which differ only in the limit they pass. All
// checks on the request itself come before the host is called.
void read(Request& r, std::uint64_t max_length) {
    r.fields.require_allowed_fields({"address", "length"});
    const std::uint64_t address = r.fields.integer_field("address");
    const std::uint64_t length = r.fields.integer_field("length");
    if (length == 0 || length > max_length || range_outside_memory(address, length))
        throw Fault("memory address or length out of range");
    // Either pause will do here, the client's or the desktop window's, but a running probe or an
    // unreached frame target refuses the read, because the machine is still moving towards a stop.
    if (!r.server.quiescent_pause(r.snapshot)) throw Fault("memory access requires a quiescent pause");
    append_number(r.out, "address", address);
    append_number(r.out, "length", length);
    if (!r.snapshot.read_memory) throw Fault("memory reads disabled");
    const std::vector<std::uint8_t> bytes =
        r.snapshot.read_memory(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(length));
    // The length is already in the response, so a shorter or longer result would contradict it.
    if (bytes.size() != length) throw Fault("memory read callback returned wrong length");
    // Hex digits need no JSON escaping, so the string is written straight into the response. The
    // leading comma follows the length field.
    r.out += ",\"data\":\"";
    append_hex(r.out, bytes);
    r.out += '"';
}

// An exact, case-sensitive match. N is deduced, so one helper serves word lists of different
// sizes.
template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), value) != words.end();
}

constexpr std::array<std::string_view, 4> display_actions = {"status", "preview", "confirm", "cancel"};

// Takes one picture for screenshot and present_shot. The host's frame is checked in full before
// any of it reaches the response, since its size decides how much text is produced.
void picture(Request& r, const std::string& source) {
    if (source != "guest" && source != "present") throw Fault("unknown screenshot source");
    if (!r.snapshot.screenshot) throw Fault("capture unavailable");
    const bool present = source == "present";
    const VideoFrame frame = r.snapshot.screenshot(present);
    const std::uint64_t width = frame.width;
    const std::uint64_t height = frame.height;
    // Multiplied in 64 bits, so two sides that each fit 32 bits cannot wrap and slip under the
    // pixel bound.
    const std::uint64_t pixels = width * height;
    // A guest frame is held to both sides as well as to the pixel count, because a long, thin
    // frame could meet the count alone. A window picture has only the count: 2000x2000 passes,
    // 4096x1000 does not. The byte count must match exactly, so 256x240 needs 184,320 bytes.
    if (width == 0 || height == 0 || pixels > (present ? max_present_pixels : max_guest_pixels) ||
        (!present && (width > video_max_width || height > video_max_height)) || frame.rgb.size() != pixels * 3)
        throw Fault("capture dimensions or RGB byte count out of range");

    std::string& out = r.out;
    // Quoted ahead of the reservation so that its length can be counted in it.
    const std::string head_source = quote(source);
    // Up to 16 MB of base64: one buffer reserved for the whole response,
    // its closing brace and newline included.
    out.reserve(out.size() + 200 + head_source.size() + base64_length(frame.rgb.size()));
    append_json(out, "source", head_source);
    append_number(out, "width", width);
    append_number(out, "height", height);
    append_number(out, "frame", r.snapshot.frame);
    append_number(out, "ticks", r.snapshot.ticks);
    append_number(out, "frame_ticks", r.snapshot.frame_ticks);
    // The base64 alphabet has no quote or backslash, so the data goes in without escaping.
    out += ",\"encoding\":\"rgb24-base64\",\"data\":\"";
    append_base64(out, frame.rgb);
    out += '"';
}

}  // namespace

// The limit equals the one decode_hex puts on a write, so anything read here can be sent back
// whole as `expected`.
void read_memory(Request& r) { read(r, dev_memory_max_bytes); }

// The largest block, 65,536 bytes, becomes 131,072 hex digits.
void read_memory_block(Request& r) { read(r, dev_memory_block_max_bytes); }

// A compare-and-set: the client sends the bytes it believes are there along with the new ones, so
// an edit based on an outdated read does not overwrite newer contents.
void write_memory(Request& r) {
    r.fields.require_allowed_fields({"address", "data", "expected"});
    const std::uint64_t address = r.fields.integer_field("address");
    const std::vector<std::uint8_t> data = decode_hex(r.fields.string_field("data"));
    const std::vector<std::uint8_t> expected = decode_hex(r.fields.string_field("expected"));
    // Each new byte needs its own expected byte.
    if (data.size() != expected.size()) throw Fault("memory data and expected lengths differ");
    const std::uint64_t length = data.size();
    // No test for zero is needed, as decode_hex has already refused an empty string and anything
    // above 256 bytes.
    if (range_outside_memory(address, length)) throw Fault("memory address or length out of range");
    if (!r.server.quiescent_pause(r.snapshot)) throw Fault("memory access requires a quiescent pause");
    append_number(r.out, "address", address);
    append_number(r.out, "length", length);
    if (!r.snapshot.write_memory) throw Fault("memory writes disabled");
    // The host writes only when the memory still holds `expected`.
    r.snapshot.write_memory(static_cast<std::uint32_t>(address), data, expected);
}

void disc_origin(Request& r) {
    r.fields.require_allowed_fields({"address", "length"});
    // Stricter than the memory commands: the pause must be the client's own, and a local pause
    // held by the desktop window refuses the request even when the remote pause is also set.
    if (!r.server.quiescent_remote_pause(r.snapshot))
        throw Fault("disc-origin inspection requires a quiescent remote pause");
    // Tested before the range is read, so a run without this feature says so whatever address was
    // sent.
    if (!r.snapshot.disc_origin) throw Fault("disc-origin inspection requires host opt-in");
    const std::uint64_t address = r.fields.integer_field("address");
    const std::uint64_t length = r.fields.integer_field("length");
    if (length == 0 || length > dev_disc_origin_max_bytes || range_outside_memory(address, length))
        throw Fault("disc-origin range out of bounds");
    append_json(r.out, "disc_origin",
                r.snapshot.disc_origin(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(length)));
}

// The host's text goes into the response unchanged, so it must be one complete JSON value.
void bus_trace_summary(Request& r) {
    r.fields.require_allowed_fields({});
    if (!r.server.quiescent_pause(r.snapshot)) throw Fault("bus-trace inspection requires a quiescent pause");
    if (!r.snapshot.bus_trace_summary) throw Fault("bus-trace inspection unavailable");
    append_json(r.out, "bus_trace", r.snapshot.bus_trace_summary());
}

void capture_summary(Request& r) {
    r.fields.require_allowed_fields({});
    if (!r.server.quiescent_pause(r.snapshot)) throw Fault("code-capture inspection requires a quiescent pause");
    if (!r.snapshot.capture_summary) throw Fault("code-capture inspection unavailable");
    append_json(r.out, "capture", r.snapshot.capture_summary());
}

// Returns one page of the capture's sources. The retirement token is handed to the host in its
// full 64 bits with no check here, while offset and limit are bounded before they are narrowed to
// 32 bits.
void capture_sources(Request& r) {
    r.fields.require_allowed_fields({"offset", "limit", "retired"});
    if (!r.server.quiescent_pause(r.snapshot)) throw Fault("code-capture inspection requires a quiescent pause");
    const std::uint64_t offset = r.fields.integer_field("offset");
    const std::uint64_t limit = r.fields.integer_field("limit");
    const std::uint64_t retired = r.fields.integer_field("retired");
    // Checked before the host is asked, so a run without a capture refuses a
    // bad page as such; the host then checks the offset against the entries
    // it actually holds.
    if (offset > dev_capture_max_offset || limit == 0 || limit > dev_capture_max_page)
        throw Fault("code-capture page out of bounds");
    if (!r.snapshot.capture_sources) throw Fault("code capture disabled");
    append_json(r.out, "capture",
                r.snapshot.capture_sources(retired, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(limit)));
}

// Adds no fields to the response. A host without a window is reported first, before the pause or
// the size is looked at.
void resize_window(Request& r) {
    r.fields.require_allowed_fields({"width", "height"});
    if (!r.snapshot.resize_window) throw Fault("window resize requires a desktop host");
    if (!r.server.quiescent_remote_pause(r.snapshot)) throw Fault("window resize requires a quiescent remote pause");
    const std::uint64_t width = r.fields.integer_field("width");
    const std::uint64_t height = r.fields.integer_field("height");
    // Checked on the 64-bit values, before the casts: a width of 4294967936 would otherwise be cut
    // to 640 and accepted.
    if (!window_size_valid(width, height)) throw Fault("window size must be within 128x120 and 4096x4096");
    r.snapshot.resize_window(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

void display_settings(Request& r) {
    // The action is read before the field list is checked because it decides which fields are
    // allowed. Left out, it means "status".
    const std::string action = r.fields.string_field("action", "status", false);
    if (!one_of(action, display_actions)) throw Fault("unknown display settings action");
    const bool preview = action == "preview";
    if (preview)
        r.fields.require_allowed_fields({"action", "mode", "filter", "width", "height", "fullscreen", "timeout_ms"});
    else
        r.fields.require_allowed_fields({"action"});
    if (!r.snapshot.display) throw Fault("display settings require a desktop host");
    // "status" may be asked while the machine runs; the other three actions need the client's own
    // pause, with no local pause held.
    if (action != "status" && !r.server.quiescent_remote_pause(r.snapshot))
        throw Fault("display settings require a quiescent remote pause");

    // For any action but "preview" the remaining fields keep their defaults.
    DevDisplayRequest request;
    request.action = action;
    if (preview) {
        const std::string mode = r.fields.string_field("mode", word_of(DisplayMode::integer), false);
        const std::string filter = r.fields.string_field("filter", word_of(DisplayFilter::nearest), false);
        // Width and height have no fallback, unlike the other preview fields.
        const std::uint64_t width = r.fields.integer_field("width");
        const std::uint64_t height = r.fields.integer_field("height");
        const std::uint64_t fullscreen = r.fields.integer_field("fullscreen", 0, false);
        // The fallback comes from the request's own default, 10000 ms, so that number is kept in
        // one place.
        const std::uint64_t timeout_ms = r.fields.integer_field("timeout_ms", request.timeout_ms, false);
        if (!window_size_valid(width, height) || fullscreen > 1 || timeout_ms < 1 ||
            timeout_ms > preview_max_timeout_ms)
            throw Fault("display settings dimensions/toggle/deadline out of range");
        if (!one_of(mode, display_mode_words)) throw Fault("unknown display mode");
        if (!one_of(filter, display_filter_words)) throw Fault("unknown display filter");
        request.mode = mode;
        request.filter = filter;
        request.width = static_cast<std::uint32_t>(width);
        request.height = static_cast<std::uint32_t>(height);
        request.fullscreen = static_cast<std::uint32_t>(fullscreen);
        request.timeout_ms = static_cast<std::uint32_t>(timeout_ms);
    }
    append_json(r.out, "display", r.snapshot.display(request));
}

void screenshot(Request& r) {
    r.fields.require_allowed_fields({"source"});
    picture(r, r.fields.string_field("source", "guest", false));
}

// Gives the same answer as screenshot with source "present", but takes no source field.
void present_shot(Request& r) {
    r.fields.require_allowed_fields({});
    picture(r, "present");
}

}  // namespace kov::detail::dev
