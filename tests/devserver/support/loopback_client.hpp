// A test client of the development server over real loopback TCP. Every
// wait it makes is bounded in time, so a server that never answers fails
// the test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kov::test {

class LoopbackClient {
public:
    // Connects to 127.0.0.1:port from `source` (another loopback address
    // makes a foreign peer). A nonzero `receive_buffer` shrinks the
    // socket's receive buffer so that an unread response fills it quickly.
    explicit LoopbackClient(std::uint16_t port, const char* source = "127.0.0.1", int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("test client socket");
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("test client bind");
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            throw std::runtime_error("test client connect");
    }
    ~LoopbackClient() { close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Sends every byte, waiting at most two seconds for room.
    void send(std::string_view bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("test client send");
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test client send timed out");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Takes what has arrived, up to `limit` bytes, without waiting; notes
    // the end of the stream.
    void collect(std::size_t limit = SIZE_MAX) {
        char buffer[65536];
        while (!closed && limit > 0) {
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, limit), MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
                limit -= static_cast<std::size_t>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                closed = true;
            } else {
                break;
            }
        }
    }

    // Waits up to two seconds for the server to close the connection.
    bool wait_closed() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 10);
            collect();
        }
        return closed;
    }

    // The complete lines received so far, newlines removed.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(received.substr(start, end - start));
        return out;
    }

    std::string received;
    bool closed = false;

private:
    int fd_ = -1;
};

}  // namespace kov::test
