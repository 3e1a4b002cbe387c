// Loopback TCP: the listener's port, its refusal to share a port, the peer
// address of an accepted connection, non-blocking transfers, and a send to
// a peer that has gone away failing without a signal.

#include "platform/tcp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace kov {
namespace {

// A blocking client socket connected to 127.0.0.1:port from `source`.
int connect_from(const char* source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    return fd;
}

TEST(TcpListener, BindsLoopbackAloneOnItsPort) {
    TcpListener listener;
    ASSERT_EQ(listener.open_loopback(0), TcpListener::Failure::none);
    EXPECT_NE(listener.port(), 0);
    TcpListener second;
    EXPECT_EQ(second.open_loopback(listener.port()), TcpListener::Failure::bind_listen);
    EXPECT_EQ(second.port(), 0);
    EXPECT_FALSE(listener.accept().connection);
}

TEST(TcpListener, AFixedPortIsFreeAgainWhileAnEarlierConnectionSitsInTimeWait) {
    std::uint16_t port = 0;
    {
        TcpListener listener;
        ASSERT_EQ(listener.open_loopback(0), TcpListener::Failure::none);
        port = listener.port();
        const int fd = connect_from("127.0.0.1", port);
        TcpConnection connection = listener.accept().connection;
        ASSERT_TRUE(connection);
        // The server's side closes first, so its end of the connection,
        // bound to the port, goes into TIME_WAIT.
        connection.close();
        char byte = 0;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
    TcpListener again;
    ASSERT_EQ(again.open_loopback(port), TcpListener::Failure::none);
    EXPECT_EQ(again.port(), port);
    // A second listener on the port is still refused.
    TcpListener second;
    EXPECT_EQ(second.open_loopback(port), TcpListener::Failure::bind_listen);
}

TEST(TcpListener, AcceptReportsThePeerAddress) {
    TcpListener listener;
    ASSERT_EQ(listener.open_loopback(0), TcpListener::Failure::none);
    const struct {
        const char* source;
        std::uint32_t address;
    } rows[] = {{"127.0.0.1", 0x7F000001}, {"127.0.0.2", 0x7F000002}, {"127.1.2.3", 0x7F010203}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        const int fd = connect_from(row.source, listener.port());
        AcceptedConnection accepted = listener.accept();
        EXPECT_TRUE(accepted.connection);
        EXPECT_TRUE(accepted.ipv4);
        EXPECT_EQ(accepted.peer_address, row.address);
        ::close(fd);
    }
}

TEST(TcpConnection, TransfersWithoutWaitingAndFailsQuietlyOnAGonePeer) {
    TcpListener listener;
    ASSERT_EQ(listener.open_loopback(0), TcpListener::Failure::none);
    const int fd = connect_from("127.0.0.1", listener.port());
    TcpConnection connection = listener.accept().connection;
    ASSERT_TRUE(connection);

    std::uint8_t buffer[16];
    EXPECT_EQ(connection.receive(buffer).status, SocketStatus::would_block);
    ASSERT_EQ(::send(fd, "abc", 3, 0), 3);
    const SocketTransfer got = connection.receive(buffer);
    EXPECT_EQ(got.status, SocketStatus::moved);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.bytes), "abc");

    const std::uint8_t reply[] = {'o', 'k'};
    const SocketTransfer sent = connection.send(reply);
    EXPECT_EQ(sent.status, SocketStatus::moved);
    EXPECT_EQ(sent.bytes, 2u);

    // The peer goes: a receive sees the end, and sends fail (the first may
    // still be taken, the peer's reset then refuses the rest) with the
    // process alive.
    ::close(fd);
    const auto end = connection.receive(buffer);
    EXPECT_TRUE(end.status == SocketStatus::failed || (end.status == SocketStatus::moved && end.bytes == 0));
    SocketStatus last = SocketStatus::moved;
    for (int i = 0; i < 100 && last != SocketStatus::failed; ++i) {
        last = connection.send(reply).status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(last, SocketStatus::failed);

    connection.close();
    EXPECT_FALSE(connection);
    EXPECT_EQ(connection.send(reply).status, SocketStatus::failed);
}

}  // namespace
}  // namespace kov
