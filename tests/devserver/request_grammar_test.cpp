// The request grammar as a client meets it: request lines against the exact
// response lines, the id echoed only once it has been read, string escapes,
// error texts quoted for the wire, and a sweep of damaged lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devserver/dev_server.hpp"
#include "tests/devserver/support/fake_host.hpp"

namespace kov {
namespace {

using test::answer;
using test::FakeHost;

// The whole line is parsed before any field is looked at, so a syntax error answers with a null id
// even where a good id came earlier, as in the rows with trailing text. After that the id is
// looked up by key, wherever it stands, then cmd, and errors from there on carry the id. Ten
// fields parse and fail later as unknown with id 7, while the eleventh stops the parser and loses
// the id.
TEST(RequestGrammar, LinesAnswerExactly) {
    const struct {
        std::string line;
        std::string response;
    } rows[] = {
        // Whitespace is space, tab and carriage return, anywhere between tokens.
        {R"({"id":7,"cmd":"ping"})", R"({"id":7,"ok":true,"protocol":"kov-dev-1"})"},
        {" \t\r{ \t\"id\"\r: 7 ,\t\"cmd\" :\"ping\" } \r\t", R"({"id":7,"ok":true,"protocol":"kov-dev-1"})"},
        {R"({"cmd":"ping","id":0})", R"({"id":0,"ok":true,"protocol":"kov-dev-1"})"},
        {R"({"id":9007199254740991,"cmd":"ping"})", R"({"id":9007199254740991,"ok":true,"protocol":"kov-dev-1"})"},
        // Not an object, or a broken one.
        {"", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {" \t\r", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {"\n", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {"[1]", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {"{", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {R"({id:7})", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {R"({"id" 7})", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {R"({"id":7 "cmd":"ping"})", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {R"({"id":7,"cmd":"ping",})", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {R"({"id":7,"cmd":"ping")", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {R"({"id":1.5,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {R"({"id":1e3,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {R"({"id":7x,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {"{\"id\":7,\n\"cmd\":\"ping\"}", R"({"id":null,"ok":false,"error":"invalid flat JSON request"})"},
        {R"({"id":7,"cmd":"ping"} x)", R"({"id":null,"ok":false,"error":"trailing JSON text"})"},
        {R"({"id":7,"cmd":"ping"}})", R"({"id":null,"ok":false,"error":"trailing JSON text"})"},
        {"{\"id\":7,\"cmd\":\"ping\"}\xff", R"({"id":null,"ok":false,"error":"trailing JSON text"})"},
        // Values: unsigned integers without leading zeros, up to 2^53 - 1, or strings.
        {R"({"id":})", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":)", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":05,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":00,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":-1,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":+1,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":true,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":null,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":[7],"cmd":"ping"})", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":{},"cmd":"ping"})", R"({"id":null,"ok":false,"error":"expected unsigned integer or string"})"},
        {R"({"id":9007199254740992,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"JSON integer exceeds exact range"})"},
        {R"({"id":18446744073709551616,"cmd":"ping"})",
         R"({"id":null,"ok":false,"error":"JSON integer exceeds exact range"})"},
        {R"({"id":123456789012345678901234567890,"cmd":"ping"})",
         R"({"id":null,"ok":false,"error":"JSON integer exceeds exact range"})"},
        // Keys once each, at most ten fields.
        {R"({"id":7,"id":8,"cmd":"ping"})", R"({"id":null,"ok":false,"error":"duplicate request field"})"},
        {R"({"id":7,"cmd":"ping","a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8})",
         R"({"id":7,"ok":false,"error":"unknown request field"})"},
        {R"({"id":7,"cmd":"ping","a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9})",
         R"({"id":null,"ok":false,"error":"too many request fields"})"},
        // Strings: printable ASCII and the JSON escapes that stay in ASCII.
        {R"({"id":7,"cmd":"p\u0069ng"})", R"({"id":7,"ok":true,"protocol":"kov-dev-1"})"},
        {R"({"id":7,"cmd":"p\u0049NG"})", R"({"id":7,"ok":false,"error":"unknown command"})"},
        {R"({"id":7,"cmd":"ping\u00e9"})", R"({"id":null,"ok":false,"error":"only ASCII JSON escapes are supported"})"},
        {R"({"id":7,"cmd":"ping\u0080"})", R"({"id":null,"ok":false,"error":"only ASCII JSON escapes are supported"})"},
        {"{\"id\":7,\"cmd\":\"pi\tng\"}", R"({"id":null,"ok":false,"error":"strings must contain ASCII JSON characters"})"},
        {"{\"id\":7,\"cmd\":\"caf\xc3\xa9\"}",
         R"({"id":null,"ok":false,"error":"strings must contain ASCII JSON characters"})"},
        {"{\"id\":7,\"cmd\":\"\x7f\"}", R"({"id":null,"ok":false,"error":"strings must contain ASCII JSON characters"})"},
        {R"({"id":7,"cmd":"\x"})", R"({"id":null,"ok":false,"error":"invalid JSON escape"})"},
        {R"({"id":7,"cmd":"\U0041"})", R"({"id":null,"ok":false,"error":"invalid JSON escape"})"},
        {R"({"id":7,"cmd":"\u00g1"})", R"({"id":null,"ok":false,"error":"invalid JSON escape"})"},
        {R"({"id":7,"cmd":"\u00)", R"({"id":null,"ok":false,"error":"incomplete JSON escape"})"},
        {R"({"id":7,"cmd":"\u00"})", R"({"id":null,"ok":false,"error":"invalid JSON escape"})"},
        {R"({"id":7,"cmd":"ping)", R"({"id":null,"ok":false,"error":"unterminated JSON string"})"},
        {R"({"id":7,"cmd":"ping\)", R"({"id":null,"ok":false,"error":"unterminated JSON string"})"},
        // The id is echoed from the moment it has been read.
        {R"({})", R"({"id":null,"ok":false,"error":"missing id"})"},
        {R"({"cmd":"ping"})", R"({"id":null,"ok":false,"error":"missing id"})"},
        {R"({"id":"7","cmd":"ping"})", R"({"id":null,"ok":false,"error":"expected integer id"})"},
        {R"({"id":7})", R"({"id":7,"ok":false,"error":"missing cmd"})"},
        {R"({"id":7,"cmd":5})", R"({"id":7,"ok":false,"error":"expected string cmd"})"},
        {R"({"id":7,"cmd":"PING"})", R"({"id":7,"ok":false,"error":"unknown command"})"},
        {R"({"id":7,"cmd":""})", R"({"id":7,"ok":false,"error":"unknown command"})"},
        {R"({"id":7,"cmd":"ping","x":1})", R"({"id":7,"ok":false,"error":"unknown request field"})"},
        {R"({"id":7,"cmd":"ping","x":"1"})", R"({"id":7,"ok":false,"error":"unknown request field"})"},
    };
    // One server answers every row, so a refused line must leave nothing behind that changes the
    // next answer.
    DevServer server(0, false);
    FakeHost host;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // The response is compared as a whole, so field order and spacing are part of what clients
        // can rely on.
        EXPECT_EQ(answer(server, row.line, host.snapshot()), row.response);
    }
}

TEST(RequestGrammar, EscapesDecodeToTheirBytes) {
    DevServer server(0, true);
    FakeHost host;
    // The raw literal keeps each backslash in the request, which leaves the decoding to the
    // server. The capital letters between the escapes make a dropped or swapped one easy to place
    // in the result.
    EXPECT_EQ(answer(server, R"({"id":1,"cmd":"save_checkpoint","name":"q\"s\/b\\B\bF\fN\nR\rT\t\u0041\u007f\u0000"})",
                     host.snapshot()),
              R"({"id":1,"ok":true,"checkpoint":{"saved":true}})");
    // This has to be an assertion that ends the test, because the next line reads the first
    // element.
    ASSERT_EQ(host.calls.size(), 1u);
    // The recorded call is the command, a space and the decoded name. The zero byte is added as a
    // character of its own, since a string built from a literal would end before it and the
    // comparison would miss it.
    EXPECT_EQ(host.calls[0], std::string("save_checkpoint q\"s/b\\B\bF\fN\nR\rT\tA\x7f") + '\0');
}

TEST(RequestGrammar, ErrorTextsAreQuotedForTheWire) {
    DevServer server(0, true);
    FakeHost host;
    // The text holds one of each kind that needs care in a response: quotes, a newline, a
    // backslash and a byte above ASCII.
    host.fault = "bad \"name\"\nback\\slash \xe9";
    EXPECT_EQ(answer(server, R"({"id":3,"cmd":"load_checkpoint","name":"x"})", host.snapshot()),
              R"({"id":3,"ok":false,"error":"bad \"name\"\u000aback\\slash \u00e9"})");
}

// Every prefix of good lines, and every byte of them replaced by a sample of
// other bytes, is answered with exactly one printable ASCII line that is an
// error or a success, and never anything else.
TEST(RequestGrammar, DamagedLinesAlwaysGetOneCleanAnswer) {
    const std::vector<std::string> good = {
        R"({"id":12,"cmd":"run_until","pc":57344,"mpr":"ff00f8f9fafbfcfd","mpr_mask":255,"instructions":10,"ticks":99})",
        R"( {"id":9007199254740991, "cmd":"save_checkpoint", "name":"a\"\\\/\b\f\n\r\t\u0041z"} )",
    };
    // The sample mixes characters that steer the parser with whitespace, digits, control bytes and
    // bytes above ASCII. A 'u' after a backslash starts a new escape, a quote ends a string early,
    // and a '0' can turn a number into one with a leading zero.
    const std::uint8_t replacements[] = {0x00, 0x09, 0x0A, 0x0D, 0x20, '"', ',', '0', '1', ':', '\\',
                                         '{',  '}',  'u',  0x7F, 0x80, 0xFF};
    DevServer server(0, true);
    FakeHost host;
    // A single snapshot serves the whole sweep, so the answers differ by their lines alone.
    const DevSnapshot snapshot = host.snapshot();
    // The check accepts success as well as error, because a damaged line can still be valid: a
    // changed digit gives another number, and a replacement can equal the byte it replaces. An
    // assertion that fails in here leaves just the lambda, so the sweep goes on with the next
    // line.
    auto check = [&](const std::string& line) {
        const std::string response = answer(server, line, snapshot);
        ASSERT_TRUE(response.starts_with("{\"id\":")) << line;
        ASSERT_TRUE(response.ends_with("}")) << line;
        ASSERT_TRUE(response.find("\"ok\":true") != std::string::npos ||
                    response.find("\"ok\":false,\"error\":\"") != std::string::npos)
            << line;
        // Both bounds are needed whatever the sign of char: a byte of 0x80 or more is negative
        // where char is signed and fails the first, and elsewhere fails the second. A raw newline
        // fails too, which is what proves the answer is one line.
        for (const char c : response) ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << line;
    };
    for (const std::string& line : good) {
        // The range takes in both ends: n = 0 sends the empty line, and n = line.size() sends the
        // good line undamaged.
        for (std::size_t n = 0; n <= line.size(); ++n) check(line.substr(0, n));
        for (std::size_t i = 0; i < line.size(); ++i) {
            for (const std::uint8_t byte : replacements) {
                // Each replacement starts from a new copy, so exactly one position is touched at a
                // time and damage does not add up.
                std::string damaged = line;
                // The cast is there for 0x80 and 0xFF, which do not fit a signed char as values
                // but keep their bit pattern.
                damaged[i] = static_cast<char>(byte);
                check(damaged);
            }
        }
    }
}

}  // namespace
}  // namespace kov
