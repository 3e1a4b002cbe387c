// What the run loop lends the development server for one poll: the current
// counters and the callbacks through which requests reach the live machine.
// An empty callback means the host does not offer that feature in this run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/video_frame.hpp"
#include "desktop/desktop_settings.hpp"
#include "devserver/instruction_window.hpp"

namespace kov {

// The processor seed that a client compares and sets in one edit: PC low
// byte, PC high byte, A, X, Y, SP, P, then MPR0 to MPR7.
inline constexpr std::size_t cpu_seed_bytes = 15;

// The most bytes of physical memory one request reaches. The server refuses
// a larger request before it asks the host, and the host's callbacks refuse
// one that would pass it: a hexadecimal byte string, and so a write or a
// plain read, carries up to dev_memory_max_bytes; a block read up to
// dev_memory_block_max_bytes.
inline constexpr std::uint32_t dev_memory_max_bytes = 256;
inline constexpr std::uint32_t dev_memory_block_max_bytes = 65536;
// The disc-origin range and the code-capture page a request may name. The
// tracker and the capture behind the callbacks live beside the server, not
// below it, and hold the same bounds; the front end that joins them checks
// at compile time that both sides agree.
inline constexpr std::uint32_t dev_disc_origin_max_bytes = 256;
inline constexpr std::uint64_t dev_capture_max_offset = 65536;  // the legacy capture's whole capacity
inline constexpr std::uint64_t dev_capture_max_page = 256;

// A display request of a development client; the defaults are those a
// request gets for every field it leaves out.
struct DevDisplayRequest {
    std::string action;              // "status", "preview", "confirm" or "cancel"
    std::string mode{word_of(DisplayMode::integer)};    // a word of display_mode_words
    std::string filter{word_of(DisplayFilter::nearest)};  // a word of display_filter_words
    std::uint32_t width = 0;         // window_min_width..window_max_side in a preview
    std::uint32_t height = 0;        // window_min_height..window_max_side in a preview
    std::uint32_t fullscreen = 0;    // 0 or 1
    // 1..preview_max_timeout_ms: a preview not confirmed by then reverts
    std::uint32_t timeout_ms = 10000;

    bool operator==(const DevDisplayRequest&) const = default;
};

// Every JSON text a callback returns must be one complete JSON value; it is
// placed in the response unchanged. A callback fails by throwing a standard
// exception, which the client receives as an error response.
struct DevSnapshot {
    std::uint64_t frame = 0;        // completed video frames, as passed to paused()
    std::uint64_t ticks = 0;        // the processor's master-clock ticks
    std::uint64_t frame_ticks = 0;  // completion tick of the newest frame
    bool local_paused = false;      // the desktop window holds its own pause

    std::function<std::string()> status;
    // Re-merges the pad inputs after a remote mask changed.
    std::function<void()> input_changed;
    // Selects interpreter-only reference execution for the following bounded run.
    std::function<void()> begin_reference;
    bool reference = false;  // reference execution has been selected
    std::function<DevLocation()> location;
    // Compare-and-set of the processor seed (data, expected).
    std::function<void(const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&)> write_cpu;
    std::function<std::string(const std::string&)> save_checkpoint;  // by name
    std::function<std::string(const std::string&)> load_checkpoint;  // by name
    std::function<std::string()> capture_summary;
    std::function<std::string()> bus_trace_summary;
    std::function<std::string(std::uint32_t, std::uint32_t)> disc_origin;  // (address, length)
    // (retirement token, offset, limit)
    std::function<std::string(std::uint64_t, std::uint32_t, std::uint32_t)> capture_sources;
    // The newest guest frame (false) or the presented window picture (true).
    std::function<VideoFrame(bool)> screenshot;
    std::function<void(std::uint32_t, std::uint32_t)> resize_window;  // (width, height)
    std::function<std::string(const DevDisplayRequest&)> display;
    // Physical memory (address, length).
    std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)> read_memory;
    // Compare-and-set of physical memory (address, data, expected).
    std::function<void(std::uint32_t, const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&)>
        write_memory;
};

}  // namespace kov
