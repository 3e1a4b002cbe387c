// The server's transport over real loopback sockets, with a clock the test
// moves by hand: binding, the one client and its peer check, framing, the
// byte limits, the yield, the three time-outs and the refusal of HTTP.
// Every loop here is bounded in polls and in time.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.hpp"
#include "devserver/dev_server_impl.hpp"
#include "devserver/http_line.hpp"
#include "tests/devserver/support/fake_host.hpp"
#include "tests/devserver/support/loopback_client.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::FakeHost;
using test::impl_of;
using test::LoopbackClient;

// The hand-moved clock counts nanoseconds, so 5 * second + 1 is the first instant past a
// five-second limit. Two tests also give a local object this name, which hides the constant in
// that scope.
constexpr std::uint64_t second = 1000000000;
const std::string ping = "{\"id\":1,\"cmd\":\"ping\"}\n";
const std::string pong = R"({"id":1,"ok":true,"protocol":"kov-dev-1"})";

class Transport : public ::testing::Test {
protected:
    // The server's clock reads this member through `this`. It is declared before `server` so that
    // it has its value before the constructor can call the clock, and still exists while the
    // server is destroyed.
    std::uint64_t now = 50 * second;
    FakeHost host;
    // Port 0 asks the system for a free port, which the tests read back through server.port(), so
    // test runs side by side do not collide.
    DevServer server{0, false, [this] { return now; }};

    // Polls until `done` holds; at most 2000 polls and two seconds.
    template <class Done>
    bool pump(LoopbackClient& client, Done done) {
        // This bound uses real time, and pump never moves `now`, so the server's own time-outs
        // cannot expire however long a pump takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
            // Poll first, collect second, test last: `done` may look at the server's state or at
            // the client's bytes, and both are fresh when it runs.
            server.poll(host.snapshot());
            client.collect();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    bool connected() { return static_cast<bool>(impl_of(server).client); }
};

// The server's own failures leave it as DevServerError, never as kov::Fault,
// which the run loop would take for a fault stop of the machine.
std::string server_error_text(const std::function<void()>& action) {
    return test::fault_text<DevServerError>(action);
}

TEST_F(Transport, BindsAFreePortThatNoSecondListenerMayShare) {
    EXPECT_NE(server.port(), 0);
    // The fixture's server still holds the port, so this constructor throws. The ping that follows
    // shows that the failed bind left the first listener working.
    EXPECT_EQ(server_error_text([&] { DevServer second(server.port(), false); }),
              "development listener bind/listen failed");
    LoopbackClient client(server.port());
    client.send(ping);
    EXPECT_TRUE(pump(client, [&] { return client.lines().size() == 1; }));
    EXPECT_EQ(client.lines(), std::vector<std::string>{pong});
}

TEST_F(Transport, AnswersPipelinedLinesInOrderWithinOnePoll) {
    LoopbackClient client(server.port());
    // One send carries a request ending in CR LF, an empty line, a request ending in LF and the
    // start of a third. The empty line is not skipped: it is answered like a bad request, with a
    // null id.
    client.send("{\"id\":1,\"cmd\":\"ping\"}\r\n\n{\"id\":2,\"cmd\":\"ping\"}\n{\"id\":3,");
    // This single poll has to accept, read and answer. The loop below just collects, so a reply
    // that needed another poll would not come and the count would stay under three.
    server.poll(host.snapshot());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (client.lines().size() < 3 && std::chrono::steady_clock::now() < deadline) client.collect();
    EXPECT_EQ(client.lines(), (std::vector<std::string>{pong, R"({"id":null,"ok":false,"error":"invalid flat JSON request"})",
                                                        R"({"id":2,"ok":true,"protocol":"kov-dev-1"})"}));
    // The unfinished third request waits for the rest of its line.
    EXPECT_TRUE(impl_of(server).partial_request);
    client.send("\"cmd\":\"ping\"}\n");
    EXPECT_TRUE(pump(client, [&] { return client.lines().size() == 4; }));
    EXPECT_EQ(client.lines().back(), R"({"id":3,"ok":true,"protocol":"kov-dev-1"})");
}

TEST_F(Transport, LinesUpTo8191BytesAndNotOneMore) {
    LoopbackClient client(server.port());
    std::string longest = R"({"id":1,"cmd":"ping"})";
    // The request itself is 21 bytes, so 8170 spaces bring it to 8191, and the line feed makes
    // 8192 on the wire. The padding does not spoil the JSON.
    longest += std::string(8191 - longest.size(), ' ') + "\n";
    client.send(longest);
    EXPECT_TRUE(pump(client, [&] { return client.lines().size() == 1; }));
    EXPECT_EQ(client.lines(), std::vector<std::string>{pong});

    // 8192 bytes without a line feed are already too many, so the refusal does not wait for the
    // line to end. The error line still reaches the client before the connection closes.
    client.send(std::string(8192, ' '));
    EXPECT_TRUE(pump(client, [&] { return client.closed; }));
    EXPECT_EQ(client.lines(),
              (std::vector<std::string>{pong, R"({"id":null,"ok":false,"error":"request exceeds 8192 bytes"})"}));
    EXPECT_FALSE(connected());
}

TEST_F(Transport, YieldsToTheRunLoopAfterACommandThatChangesHowTheMachineRuns) {
    DevServer paused{0, true, [this] { return now; }};
    LoopbackClient client(paused.port());
    // Both requests arrive together, but load_checkpoint ends the poll with the ping still
    // unanswered; it takes the second poll to reach it.
    client.send("{\"id\":1,\"cmd\":\"load_checkpoint\",\"name\":\"a\"}\n" + ping);
    paused.poll(host.snapshot());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (client.lines().empty() && std::chrono::steady_clock::now() < deadline) client.collect();
    // A reply that should be absent cannot be waited for, so this pause gives a wrongly sent one
    // time to arrive before the lines are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.collect();
    EXPECT_EQ(client.lines(), std::vector<std::string>{R"({"id":1,"ok":true,"checkpoint":{"loaded":true}})"});
    paused.poll(host.snapshot());
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (client.lines().size() < 2 && std::chrono::steady_clock::now() < later) client.collect();
    EXPECT_EQ(client.lines().back(), pong);
}

TEST_F(Transport, ClosingDropsAPendingYield) {
    // The flags are set by hand with no client connected. close() has to clear them, or they would
    // act on the responses of the next connection.
    DevServer::Impl& impl = impl_of(server);
    impl.respond(pong);
    impl.yield_after_response = true;
    impl.close_after_response = true;
    impl.close();
    EXPECT_FALSE(impl.yield_after_response);
    EXPECT_FALSE(impl.close_after_response);
    EXPECT_TRUE(impl.send_buffer.empty());
}

TEST_F(Transport, IdleClientIsDroppedAfterFiveSecondsWithItsMasksButNotItsPause) {
    LoopbackClient client(server.port());
    client.send("{\"id\":1,\"cmd\":\"set_input\",\"mask\":9,\"port\":2}\n{\"id\":2,\"cmd\":\"pause\"}\n"
                "{\"id\":3,\"cmd\":\"quit\"}\n{\"id\":4,\"cmd\":\"set_input\",\"mask\":5}\n");
    ASSERT_TRUE(pump(client, [&] { return client.lines().size() == 4; }));
    // The last set_input names no port. It leaves 5 in the first slot, and the 9 given for port 2
    // is gone by then.
    EXPECT_EQ(server.input_masks(), (std::array<std::uint16_t, 5>{5, 0, 0, 0, 0}));
    // The whole exchange took place at 50 s on the test's clock. At exactly 55 s the client is
    // kept and one nanosecond later it is dropped, so the limit must be exceeded, not just
    // reached.
    now += 5 * second;
    server.poll(host.snapshot());
    EXPECT_TRUE(connected());
    now += 1;
    server.poll(host.snapshot());
    EXPECT_FALSE(connected());
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(client.lines().size(), 4u);
    // Input held by a client that has gone must not stay pressed, so the masks return to zero. The
    // pause and the quit request outlive the connection.
    EXPECT_EQ(server.input_masks(), (std::array<std::uint16_t, 5>{}));
    EXPECT_TRUE(server.paused(0));
    EXPECT_TRUE(server.quit_requested());
}

TEST_F(Transport, AnUnfinishedRequestTimesOutFromItsFirstByte) {
    LoopbackClient client(server.port());
    client.send(R"({"id":1,)");
    // Waiting here makes sure the first bytes are read at 50 s, before the clock moves, since the
    // limit counts from that moment.
    ASSERT_TRUE(pump(client, [&] { return impl_of(server).partial_request; }));
    now += 3 * second;
    client.send(R"("cmd":)");
    // 8 bytes came first and 6 more follow, 14 in all, read at 53 s.
    ASSERT_TRUE(pump(client, [&] { return impl_of(server).receive_buffer.size() == 14; }));
    now += 2 * second;
    server.poll(host.snapshot());
    EXPECT_TRUE(connected());
    // Just past 55 s, the latest bytes are only two seconds old, so this is not the idle limit:
    // sending more bytes does not restart the count for an unfinished request.
    now += 1;
    server.poll(host.snapshot());
    EXPECT_FALSE(connected());
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(client.received, "");
}

TEST_F(Transport, AResponseLeftUnreadTimesOutFromWhenItWasQueued) {
    // 2000 x 2000 pixels of three bytes make 12,000,000 bytes, or 16,000,000 characters in base64.
    // The test relies on this being far more than the sockets can hold, so that the send stalls.
    // The extra 200 in line_bytes leave room for the JSON around the picture.
    host.present_picture = VideoFrame{2000, 2000, std::vector<std::uint8_t>(12000000, 0x41)};
    const std::size_t line_bytes = 16000000 + 200;
    LoopbackClient client(server.port(), "127.0.0.1", 4096);
    client.send("{\"id\":1,\"cmd\":\"present_shot\"}\n" + ping);
    DevServer::Impl& impl = impl_of(server);
    // Poll until the socket is full and a poll moves nothing.
    std::uint64_t before = ~0ull;
    // `before` starts at a value the offset does not have, so at least one poll runs. The loop
    // ends once a poll leaves send_offset where it was.
    for (int i = 0; i < 2000 && impl.send_offset != before; ++i) {
        before = impl.send_offset;
        server.poll(host.snapshot());
    }
    ASSERT_EQ(impl.send_offset, before);
    // Together with the next check this shows that the whole response is queued and part of it
    // unsent, so the loop did not stop merely because nothing had been answered yet.
    ASSERT_GT(impl.send_buffer.size(), line_bytes - 400);
    ASSERT_LT(impl.send_offset, impl.send_buffer.size());

    // Three seconds on, the client reads a little: the send moves again, so
    // the connection is not idle, yet the response is still unsent.
    now += 3 * second;
    client.collect(1 << 20);
    ASSERT_TRUE(pump(client, [&] { return impl.send_offset > before; }));
    // The response was queued at 50 s and last moved at 53 s, yet the drop comes just after 55 s.
    now += 2 * second;
    server.poll(host.snapshot());
    EXPECT_TRUE(connected());
    now += 1;
    server.poll(host.snapshot());
    EXPECT_FALSE(connected());
    EXPECT_TRUE(client.wait_closed());
    EXPECT_LT(client.received.size(), line_bytes);
    // The client holds part of one line with no line feed, so no complete line is counted, and the
    // ping queued behind the picture went unanswered.
    EXPECT_TRUE(client.lines().empty());
}

TEST_F(Transport, RefusesAPeerFromAnotherLoopbackAddress) {
    // The connection itself succeeds; the peer check then closes it without a reply. The ordinary
    // client below is served, so a refused peer does not keep the single place occupied.
    LoopbackClient stranger(server.port(), "127.0.0.2");
    stranger.send(ping);
    server.poll(host.snapshot());
    EXPECT_FALSE(connected());
    EXPECT_TRUE(stranger.wait_closed());
    EXPECT_EQ(stranger.received, "");

    LoopbackClient client(server.port());
    client.send(ping);
    EXPECT_TRUE(pump(client, [&] { return client.lines().size() == 1; }));
}

TEST_F(Transport, ASecondClientWaitsUntilTheFirstHasGone) {
    LoopbackClient first(server.port());
    first.send(ping);
    ASSERT_TRUE(pump(first, [&] { return first.lines().size() == 1; }));
    LoopbackClient second(server.port());
    // The system completes this connection and keeps its bytes while it waits in the listen queue,
    // so connecting and sending succeed although the server has not accepted it.
    second.send("{\"id\":2,\"cmd\":\"ping\"}\n");
    for (int i = 0; i < 20; ++i) server.poll(host.snapshot());
    second.collect();
    EXPECT_EQ(second.received, "");
    first.close();
    // The server has to notice the closed socket before it can take the waiting one, which may
    // need more than one poll. The request sent earlier is not lost.
    EXPECT_TRUE(pump(second, [&] { return second.lines().size() == 1; }));
    EXPECT_EQ(second.lines(), std::vector<std::string>{R"({"id":2,"ok":true,"protocol":"kov-dev-1"})"});
}

// A browser's request closes the connection before anything of it runs,
// wherever its lines stand.
TEST_F(Transport, HttpLinesCloseTheConnectionWithNothingRun) {
    // `answered` is the number of replies before the close: 0 where HTTP comes first, 1 where a
    // ping precedes the header. The quit behind the HTTP line would show if reading went on.
    const struct {
        std::string bytes;
        std::size_t answered;
    } rows[] = {
        {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\n{\"id\":9,\"cmd\":\"quit\"}\n", 0},
        {"GET / HTTP/1.1\n{\"id\":9,\"cmd\":\"quit\"}\n", 0},
        {ping + "Origin: http://example.test\n{\"id\":9,\"cmd\":\"quit\"}\n", 1},
        {ping + "host: 127.0.0.1\n{\"id\":9,\"cmd\":\"quit\"}\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        LoopbackClient client(server.port());
        client.send(row.bytes);
        EXPECT_TRUE(pump(client, [&] { return client.closed; }));
        EXPECT_EQ(client.lines().size(), row.answered);
        EXPECT_FALSE(server.quit_requested());
    }
}

// The start of the line decides. A method must be in upper case with a space after it; host and
// origin match in any case but need the colon directly after the name. JSON that merely contains a
// method word is not HTTP.
TEST(HttpLine, MethodWordsWithASpaceAndTheHostAndOriginHeaders) {
    const struct {
        const char* line;
        bool http;
    } rows[] = {
        {"GET / HTTP/1.1", true},  {"POST /x HTTP/1.1", true}, {"PUT /", true},      {"DELETE /", true},
        {"HEAD /", true},          {"OPTIONS *", true},        {"PATCH /", true},    {"CONNECT a:1", true},
        {"TRACE /", true},         {"Host: a", true},          {"host:a", true},     {"HOST:", true},
        {"Origin: null", true},    {"oRiGiN:x", true},         {"GET", false},       {"GETX /", false},
        {"get / HTTP/1.1", false}, {" GET /", false},          {"Hostname: a", false}, {"Host : a", false},
        {"{\"cmd\":\"GET \"}", false}, {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(detail::dev::is_http_line(row.line), row.http);
    }
}

TEST_F(Transport, EachPollRefreshesARunningProbe) {
    DevServer paused{0, true, [this] { return now; }};
    host.location = DevLocation{0x1000, {}, 0, 0};
    // The pc 8192 is 0x2000. The host stands at 0x1000, so the probe begins unreached, and the
    // later move to 0x2000 is what ends it.
    const std::string line =
        R"({"id":1,"cmd":"run_until","pc":8192,"mpr":"0000000000000000","instructions":100,"ticks":1000})";
    ASSERT_TRUE(test::answer(paused, line, host.snapshot()).starts_with(R"({"id":1,"ok":true)"));
    host.location = DevLocation{0x2000, {}, 4, 0};
    host.ticks = 30;
    DevSnapshot without_location = host.snapshot();
    // The pointer is cleared in this copy alone. The poll throws but keeps the probe running, so
    // the next poll with a location can still finish it.
    without_location.location = nullptr;
    EXPECT_EQ(server_error_text([&] { paused.poll(without_location); }), "instruction probe lost host location");
    EXPECT_TRUE(paused.instruction_control());
    paused.poll(host.snapshot());
    EXPECT_FALSE(paused.instruction_control());
    EXPECT_EQ(impl_of(paused).window.state, DevProbeState::reached);
    EXPECT_EQ(impl_of(paused).window.ticks, 30u);
    EXPECT_TRUE(paused.paused(0));
}

}  // namespace
}  // namespace kov
