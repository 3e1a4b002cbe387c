// Private state of the development server, shared by its transport and its
// command files. Only devserver/ and the server's own tests include this.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "devserver/dev_server.hpp"
#include "devserver/dev_snapshot.hpp"
#include "devserver/instruction_window.hpp"
#include "platform/tcp_socket.hpp"

namespace kov {

namespace dev_limits {
// A request line, its newline included, fits in this many bytes.
constexpr std::size_t receive_buffer_bytes = 8192;
// Largest single receive.
constexpr std::size_t receive_chunk_bytes = 4096;
// Bytes sent and received together in one poll.
constexpr std::uint64_t poll_byte_budget = 65536;
// A response body must stay below this (17 MiB): room for the largest
// screenshot, 4,000,000 pixels of RGB in base64.
constexpr std::size_t response_bytes = 0x1100000;
// Idle, partial-request and unsent-response time-outs.
constexpr std::uint64_t timeout_ns = 5000000000;
}  // namespace dev_limits

struct DevServer::Impl {
    TcpListener listener;
    TcpConnection client;
    std::uint16_t bound_port = 0;
    bool pause_requested = false;
    bool stepping = false;
    bool quit_received = false;
    bool close_after_response = false;
    bool yield_after_response = false;
    std::uint64_t target_frame = 0;
    DevInstructionWindow window;
    std::array<std::uint16_t, 5> remote_masks{};
    std::string receive_buffer;  // never more than receive_buffer_bytes
    std::string send_buffer;     // the response line being sent, newline included
    std::uint64_t send_offset = 0;
    std::uint64_t last_activity = 0;    // ns: accept, or the last transfer that moved bytes
    std::uint64_t request_started = 0;  // ns: first byte of the unfinished request
    std::uint64_t response_queued = 0;  // ns
    bool partial_request = false;

    Clock now;
    std::array<std::uint8_t, dev_limits::receive_chunk_bytes> chunk{};

    Impl(std::uint16_t port, bool start_paused, Clock clock);

    void poll(const DevSnapshot& snapshot);
    // Handles one request line and queues exactly one response.
    void command(std::string_view line, const DevSnapshot& snapshot);
    // Queues one response line; `body` is a complete JSON object.
    void respond(std::string body);
    // Drops the connection; the pause, stepping, probe and quit survive it.
    void close();

    // Gates. Running: the probe is running. Target pending: frame stepping
    // has not reached its frame.
    bool running() const { return window.running(); }
    bool target_pending(std::uint64_t frame) const { return stepping && frame < target_frame; }
    bool remote_pause(std::uint64_t frame) const {
        return pause_requested && !running() && !target_pending(frame);
    }
    bool quiescent_remote_pause(const DevSnapshot& s) const { return remote_pause(s.frame) && !s.local_paused; }
    bool quiescent_pause(const DevSnapshot& s) const {
        return !running() && (pause_requested || s.local_paused) && !target_pending(s.frame);
    }

private:
    // One pass of the transfer loop; false when poll should return.
    bool transfer_once(std::uint64_t& budget, const DevSnapshot& snapshot);
    // stop: poll returns; partly: bytes remain and budget is left; whole:
    // the line has gone and the next request may be taken.
    enum class Sent { stop, partly, whole };
    Sent send_some(std::uint64_t& budget);
};

namespace detail {
struct DevServerAccess {
    static DevServer::Impl& impl(DevServer& server) { return *server.impl_; }
};
}  // namespace detail

}  // namespace kov
