// The development server: one tool on this computer drives the running
// machine over loopback TCP with the "kov-dev-1" line protocol. The server
// owns no machine state; it reaches the machine only through the snapshot
// the run loop hands to each poll.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "devserver/dev_server_error.hpp"
#include "devserver/dev_snapshot.hpp"
#include "devserver/instruction_window.hpp"

namespace kov {

namespace detail {
struct DevServerAccess;
}

class DevServer {
public:
    // Monotonic nanoseconds; the time-outs are measured with it.
    using Clock = std::function<std::uint64_t()>;

    // Listens on 127.0.0.1 at `port` (0: any free port). `start_paused` is
    // the initial remote pause. Throws DevServerError naming the step that
    // failed.
    DevServer(std::uint16_t port, bool start_paused);
    DevServer(std::uint16_t port, bool start_paused, Clock clock);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // The port actually bound.
    std::uint16_t port() const;
    // Serves the connection once: accepts a client, sends and receives at
    // most 64 KiB and answers every complete request line. Never waits. A
    // failed request is answered; only the server's own failure leaves,
    // as DevServerError.
    void poll(const DevSnapshot& snapshot);
    // Whether the remote pause holds at this completed-frame count.
    bool paused(std::uint64_t frame) const;
    // True while the instruction probe wants every instruction boundary.
    bool instruction_control() const;
    // The location of the instruction about to run and the processor's ticks.
    void instruction_boundary(const DevLocation& location, std::uint64_t ticks);
    // The five 12-bit pad masks set by clients, slot 0 first.
    const std::array<std::uint16_t, 5>& input_masks() const;
    // Masks restored from a checkpoint; all or none are taken.
    void restore_input_masks(const std::array<std::uint16_t, 5>& masks);
    // A client sent "quit"; stays true after it disconnects.
    bool quit_requested() const;

    struct Impl;

private:
    friend struct detail::DevServerAccess;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kov
