// The server's transport: one listener on 127.0.0.1, one client at a time,
// newline-framed requests and responses, strictly one after the other. Both
// sockets are non-blocking, so a poll never waits on the network; its work
// is bounded by one accept, a byte budget and the lines already buffered.
#include "devserver/dev_server.hpp"

#include <algorithm>
#include <utility>

#include "devserver/dev_server_error.hpp"
#include "devserver/dev_server_impl.hpp"
#include "devserver/http_line.hpp"
#include "platform/clock.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace {

constexpr std::uint32_t loopback_address = 0x7F000001;  // 127.0.0.1

const char* listener_message(TcpListener::Failure failure) {
    switch (failure) {
    case TcpListener::Failure::none: break;
    case TcpListener::Failure::create: return "development listener creation failed";
    case TcpListener::Failure::exclusive: return "development listener exclusive bind setup failed";
    case TcpListener::Failure::nonblocking: return "development socket nonblocking setup failed";
    case TcpListener::Failure::bind_listen: return "development listener bind/listen failed";
    case TcpListener::Failure::address_query: return "development listener address query failed";
    }
    return nullptr;
}

// Time since `then`; a clock that seems to step back counts as no time.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

DevServer::Impl::Impl(std::uint16_t port, bool start_paused, Clock clock)
    : pause_requested(start_paused), now(std::move(clock)) {
    const std::uint64_t created = now();
    last_activity = created;
    request_started = created;
    response_queued = created;
    if (const char* message = listener_message(listener.open_loopback(port))) throw DevServerError(message);
    bound_port = listener.port();
}

void DevServer::Impl::poll(const DevSnapshot& snapshot) {
    if (window.running()) {
        if (!snapshot.location) throw DevServerError("instruction probe lost host location");
        window.update(snapshot.location(), snapshot.ticks);
    }

    if (!client) {
        AcceptedConnection accepted = listener.accept();
        if (!accepted.connection) return;
        // Only this computer's own loopback address: 127.0.0.2 and the rest
        // of 127/8 are other hosts as far as the protocol is concerned. The
        // refused socket closes as `accepted` goes, with nothing sent.
        if (!accepted.ipv4 || accepted.peer_address != loopback_address) return;
        client = std::move(accepted.connection);
        last_activity = now();
    }

    const std::uint64_t t = now();
    if (elapsed(t, last_activity) > dev_limits::timeout_ns ||
        (partial_request && elapsed(t, request_started) > dev_limits::timeout_ns) ||
        (!send_buffer.empty() && elapsed(t, response_queued) > dev_limits::timeout_ns)) {
        close();
        return;
    }

    std::uint64_t budget = dev_limits::poll_byte_budget;
    while (transfer_once(budget, snapshot)) {
    }
}

DevServer::Impl::Sent DevServer::Impl::send_some(std::uint64_t& budget) {
    const std::size_t unsent = send_buffer.size() - static_cast<std::size_t>(send_offset);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(unsent, budget));
    const auto* data = reinterpret_cast<const std::uint8_t*>(send_buffer.data()) + send_offset;
    const SocketTransfer sent = client.send({data, count});
    if (sent.status == SocketStatus::would_block) return Sent::stop;
    if (sent.status == SocketStatus::failed || sent.bytes == 0) {
        close();
        return Sent::stop;
    }
    send_offset += sent.bytes;
    last_activity = now();
    budget -= sent.bytes;
    if (send_offset < send_buffer.size()) return budget > 0 ? Sent::partly : Sent::stop;

    send_buffer = std::string();  // also lets go of a screenshot-sized buffer
    send_offset = 0;
    if (close_after_response) {
        close();
        return Sent::stop;
    }
    if (yield_after_response) {
        // The command changed how the machine runs: let the run loop act on
        // it before the next request is read.
        yield_after_response = false;
        return Sent::stop;
    }
    return Sent::whole;
}

bool DevServer::Impl::transfer_once(std::uint64_t& budget, const DevSnapshot& snapshot) {
    // A response is sent completely before the next request line is taken.
    if (!send_buffer.empty()) {
        const Sent sent = send_some(budget);
        if (sent == Sent::stop) return false;
        if (sent == Sent::partly) return true;
    }

    const std::size_t newline = receive_buffer.find('\n');
    if (newline != std::string::npos) {
        const std::string line = receive_buffer.substr(0, newline);
        receive_buffer.erase(0, newline + 1);
        partial_request = !receive_buffer.empty();
        request_started = now();
        if (detail::dev::is_http_line(line)) {
            // A browser's request: close before anything of it runs.
            close();
            return false;
        }
        command(line, snapshot);
    } else if (receive_buffer.size() >= dev_limits::receive_buffer_bytes) {
        respond(R"({"id":null,"ok":false,"error":"request exceeds 8192 bytes"})");
        close_after_response = true;
    } else {
        if (budget == 0) return false;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(
            {dev_limits::receive_buffer_bytes - receive_buffer.size(), budget, dev_limits::receive_chunk_bytes}));
        const SocketTransfer received = client.receive({chunk.data(), count});
        if (received.status == SocketStatus::would_block) return false;
        if (received.status == SocketStatus::failed || received.bytes == 0) {
            close();
            return false;
        }
        if (!partial_request) {
            partial_request = true;
            request_started = now();
        }
        receive_buffer.append(reinterpret_cast<const char*>(chunk.data()), received.bytes);
        budget -= received.bytes;
        last_activity = now();
    }
    return budget > 0 && static_cast<bool>(client);
}

void DevServer::Impl::respond(std::string body) {
    if (body.size() >= dev_limits::response_bytes)
        throw Fault("development response exceeds bounded buffer");
    body.push_back('\n');
    send_buffer = std::move(body);
    send_offset = 0;
    response_queued = now();
}

void DevServer::Impl::close() {
    client.close();
    remote_masks.fill(0);
    receive_buffer.clear();
    send_buffer = std::string();
    send_offset = 0;
    partial_request = false;
    close_after_response = false;
    // A new client's requests must not wait for the last one's yield.
    yield_after_response = false;
}

DevServer::DevServer(std::uint16_t port, bool start_paused) : DevServer(port, start_paused, Clock(monotonic_ns)) {}

DevServer::DevServer(std::uint16_t port, bool start_paused, Clock clock)
    : impl_(std::make_unique<Impl>(port, start_paused, clock ? std::move(clock) : Clock(monotonic_ns))) {}

DevServer::~DevServer() = default;

std::uint16_t DevServer::port() const { return impl_->bound_port; }

void DevServer::poll(const DevSnapshot& snapshot) { impl_->poll(snapshot); }

bool DevServer::paused(std::uint64_t frame) const { return impl_->remote_pause(frame); }

bool DevServer::instruction_control() const { return impl_->window.running(); }

void DevServer::instruction_boundary(const DevLocation& location, std::uint64_t ticks) {
    impl_->window.update(location, ticks);
}

const std::array<std::uint16_t, 5>& DevServer::input_masks() const { return impl_->remote_masks; }

void DevServer::restore_input_masks(const std::array<std::uint16_t, 5>& masks) {
    for (const std::uint16_t mask : masks)
        if (mask > 0x0FFF) throw Fault("invalid checkpoint remote input");
    impl_->remote_masks = masks;
}

bool DevServer::quit_requested() const { return impl_->quit_received; }

}  // namespace kov
