// Non-blocking IPv4 TCP on the loopback interface: a listener bound to
// 127.0.0.1 and the connections it accepts. No call ever waits, and a peer
// that has gone away is an ordinary failed send, never a signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kov {

enum class SocketStatus : std::uint8_t {
    moved,        // `bytes` were transferred (0 from a receive: the peer closed)
    would_block,  // nothing to do right now; try again later
    failed,       // the connection is broken
};

struct SocketTransfer {
    SocketStatus status = SocketStatus::failed;
    std::size_t bytes = 0;
};

// One connected stream socket, owned; closed when the object goes.
class TcpConnection {
public:
    TcpConnection() = default;
    explicit TcpConnection(int handle) : handle_(handle) {}
    ~TcpConnection();
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    explicit operator bool() const { return handle_ >= 0; }

    SocketTransfer receive(std::span<std::uint8_t> into);
    SocketTransfer send(std::span<const std::uint8_t> bytes);
    void close();

private:
    int handle_ = -1;
};

struct AcceptedConnection {
    TcpConnection connection;        // empty when nothing was accepted
    bool ipv4 = false;               // the peer's address family is IPv4
    std::uint32_t peer_address = 0;  // in host byte order: 127.0.0.1 is 0x7F000001
};

class TcpListener {
public:
    // The step of opening that failed.
    enum class Failure : std::uint8_t { none, create, exclusive, nonblocking, bind_listen, address_query };

    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on 127.0.0.1 at `port` (0: any free port) with a backlog of
    // one, refusing to share the port with any other listening socket; a
    // port left in TIME_WAIT by an earlier run can be bound again at once.
    // On failure the socket is closed again.
    Failure open_loopback(std::uint16_t port);
    // The port actually bound, in host byte order.
    std::uint16_t port() const { return port_; }
    // One pending connection, already non-blocking and closed on exec; an
    // empty connection when none is pending or accepting failed.
    AcceptedConnection accept();
    void close();

private:
    int handle_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace kov
