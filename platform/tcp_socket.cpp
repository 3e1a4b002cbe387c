// Loopback TCP on POSIX sockets. Every socket is created close-on-exec so a
// child process never inherits the development port; accepted sockets get
// non-blocking mode in the same call that creates them.
#include "platform/tcp_socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kov {
namespace {

// EINTR counts as "nothing done yet": the caller tries again at its next
// poll rather than looping here.
bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

SocketTransfer transfer_result(ssize_t count) {
    if (count >= 0) return {SocketStatus::moved, static_cast<std::size_t>(count)};
    return {transient(errno) ? SocketStatus::would_block : SocketStatus::failed, 0};
}

}  // namespace

TcpConnection::~TcpConnection() { close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

SocketTransfer TcpConnection::receive(std::span<std::uint8_t> into) {
    if (handle_ < 0) return {};
    return transfer_result(::recv(handle_, into.data(), into.size(), 0));
}

SocketTransfer TcpConnection::send(std::span<const std::uint8_t> bytes) {
    if (handle_ < 0) return {};
    // MSG_NOSIGNAL: a peer that closed its end makes this an EPIPE failure
    // instead of killing the process with SIGPIPE.
    return transfer_result(::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

void TcpConnection::close() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

TcpListener::~TcpListener() { close(); }

TcpListener::Failure TcpListener::open_loopback(std::uint16_t port) {
    close();
    handle_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle_ < 0) return Failure::create;

    // SO_REUSEADDR on Linux only lets a fixed port be bound again while
    // connections of an earlier run still sit in TIME_WAIT; a port another
    // socket is listening on stays refused. SO_REUSEPORT would let a second
    // listener share the port, so it stays off: the port is ours alone.
    const int on = 1;
    const int off = 0;
    if (::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(handle_, SOL_SOCKET, SO_REUSEPORT, &off, sizeof off) != 0) {
        close();
        return Failure::exclusive;
    }

    const int flags = ::fcntl(handle_, F_GETFL);
    if (flags < 0 || ::fcntl(handle_, F_SETFL, flags | O_NONBLOCK) != 0) {
        close();
        return Failure::nonblocking;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(handle_, 1) != 0) {
        close();
        return Failure::bind_listen;
    }

    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET) {
        close();
        return Failure::address_query;
    }
    port_ = ntohs(bound.sin_port);
    return Failure::none;
}

AcceptedConnection TcpListener::accept() {
    AcceptedConnection accepted;
    if (handle_ < 0) return accepted;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int handle =
        ::accept4(handle_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) return accepted;
    accepted.connection = TcpConnection(handle);
    if (peer.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
        accepted.ipv4 = true;
        accepted.peer_address = ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr);
    }
    return accepted;
}

void TcpListener::close() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    port_ = 0;
}

}  // namespace kov
