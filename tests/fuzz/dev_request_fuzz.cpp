// The development server's request handler on any lines, one fresh server
// and a fake host per input: every line gets exactly one response, a single
// line of ASCII JSON with the id echoed once it was read. The grammar is
// checked against a reader written here from the protocol's rules: both
// refuse the same lines with the same message and read the same fields, and
// a line refused before its command runs calls no host callback.
// Input: a flags byte (bit 0 the server starts paused, bit 1 the desktop
// holds its own pause, bit 2 reference execution is selected, bit 3 every
// host callback fails), then request lines separated by line feeds.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "devserver/dev_commands.hpp"
#include "devserver/dev_server.hpp"
#include "devserver/dev_server_impl.hpp"
#include "devserver/protocol_text.hpp"
#include "devserver/request_parser.hpp"
#include "tests/devserver/support/fake_host.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;

constexpr std::uint64_t largest_exact_integer = 9007199254740991;  // 2^53 - 1
// The tenth distinct field is still accepted; the eleventh is refused.
constexpr std::size_t max_fields = 10;
// Lines after the sixteenth are ignored, which bounds the work one input can cause.
constexpr std::size_t max_lines = 16;

// ---- The grammar, from the protocol's rules ----

struct ModelValue {
    // Tells which of the two members below was read; the other keeps its default.
    bool is_string = false;
    std::string text;
    std::uint64_t number = 0;
};

using ModelFields = std::map<std::string, ModelValue>;

// Thrown by `ModelReader` and also kept as a result in `compare_parsers`. It does not derive from
// `std::exception`, so handlers for the server's own errors cannot catch it.
struct ModelRefusal {
    std::string message;
};

// Reads the line once from left to right and throws at the first broken rule. The order of the
// checks is part of the model, because a line with two errors must give the same message as the
// parser.
class ModelReader {
public:
    explicit ModelReader(std::string_view line) : line_(line) {}

    ModelFields object() {
        ModelFields fields;
        skip();
        if (end() || line_[pos_] != '{') refuse("invalid flat JSON request");
        ++pos_;
        skip();
        if (!end() && line_[pos_] == '}') {
            ++pos_;
        } else {
            for (;;) {
                // A comma always leads back here, so a trailing comma as in {"id":1,} is refused
                // for want of a quote.
                std::string key = string_token();
                skip();
                if (end() || line_[pos_] != ':') refuse("invalid flat JSON request");
                ++pos_;
                skip();
                const ModelValue value = this->value();
                // Tested after the value is read: a repeated key with a malformed value is refused
                // for the value, not for the repetition.
                if (fields.contains(key)) refuse("duplicate request field");
                fields[key] = value;
                // Counted after insertion, so a repeated key on a full object is reported as a
                // duplicate and not as one field too many.
                if (fields.size() > max_fields) refuse("too many request fields");
                skip();
                if (end()) refuse("invalid flat JSON request");
                const char c = line_[pos_++];
                if (c == '}') break;
                if (c != ',') refuse("invalid flat JSON request");
            }
        }
        skip();
        if (!end()) refuse("trailing JSON text");
        return fields;
    }

private:
    [[noreturn]] static void refuse(const char* message) { throw ModelRefusal{message}; }
    bool end() const { return pos_ >= line_.size(); }
    // Line feeds are not skipped here; the harness has already split the input at them.
    void skip() {
        while (!end() && (line_[pos_] == ' ' || line_[pos_] == '\t' || line_[pos_] == '\r')) ++pos_;
    }

    // Serves both keys and string values, and returns the text with its escapes decoded.
    std::string string_token() {
        skip();
        if (end() || line_[pos_] != '"') refuse("invalid flat JSON request");
        ++pos_;
        std::string text;
        for (;;) {
            if (end()) refuse("unterminated JSON string");
            const auto byte = static_cast<unsigned char>(line_[pos_++]);
            if (byte == '"') return text;
            // This applies to raw bytes only. A control character such as a tab can still enter
            // the text through an escape.
            if (byte < 0x20 || byte > 0x7E) refuse("strings must contain ASCII JSON characters");
            if (byte != '\\') {
                text.push_back(static_cast<char>(byte));
                continue;
            }
            if (end()) refuse("unterminated JSON string");
            const char letter = line_[pos_++];
            // The two tables run in parallel: the letter's place in `simple` is the place of its
            // character in `meaning`. For example, n is at index 5, where `meaning` holds the line
            // feed.
            const std::string_view simple = "\"/\\bfnrt";
            const std::string_view meaning = "\"/\\\b\f\n\r\t";
            if (const std::size_t at = simple.find(letter); at != std::string_view::npos) {
                text.push_back(meaning[at]);
                continue;
            }
            if (letter != 'u') refuse("invalid JSON escape");
            unsigned code = 0;
            for (int i = 0; i < 4; ++i) {
                if (end()) refuse("incomplete JSON escape");
                const char h = line_[pos_++];
                unsigned digit;
                if (h >= '0' && h <= '9') digit = static_cast<unsigned>(h - '0');
                else if (h >= 'a' && h <= 'f') digit = static_cast<unsigned>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') digit = static_cast<unsigned>(h - 'A' + 10);
                else refuse("invalid JSON escape");
                // Four digits build the code from the left: 0041 gives 0, 0, 4 and then 4 * 16 + 1
                // = 65, the letter A.
                code = code * 16 + digit;
            }
            // Tested after all four digits, so a bad digit is reported as an invalid escape even
            // when the digits before it already pass the ASCII range.
            if (code >= 0x80) refuse("only ASCII JSON escapes are supported");
            text.push_back(static_cast<char>(code));
        }
    }

    // Signs, literals and nested values have no leading digit and are refused here. A fraction
    // such as 1.5 is read as 1, and `object` then refuses the point.
    ModelValue value() {
        if (end()) refuse("expected unsigned integer or string");
        ModelValue value;
        if (line_[pos_] == '"') {
            value.is_string = true;
            value.text = string_token();
            return value;
        }
        std::string digits;
        while (!end() && line_[pos_] >= '0' && line_[pos_] <= '9') digits.push_back(line_[pos_++]);
        // A lone 0 is accepted and 01 is not. This comes before the range test, so an overlong
        // number with a leading zero gets this message.
        if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) refuse("expected unsigned integer or string");
        // Sixteen digits already pass 2^53 - 1.
        if (digits.size() > 16 || std::stoull(digits) > largest_exact_integer) {
            // The length is tested first, so `std::stoull` sees at most sixteen digits and cannot
            // overflow. 9007199254740991 is accepted, 9007199254740992 is refused.
            refuse("JSON integer exceeds exact range");
        }
        value.number = std::stoull(digits);
        return value;
    }

    std::string_view line_;
    std::size_t pos_ = 0;
};

// ---- Responses ----

// One JSON value of a response: objects, arrays, strings of printable ASCII
// with escapes, unsigned numbers without leading zeros, true, false, null.
class JsonCheck {
public:
    explicit JsonCheck(std::string_view text) : text_(text) {}

    // No whitespace is skipped anywhere in this class, so a response with a space between its
    // tokens fails, as does one with bytes after the closing brace.
    bool whole_object() { return peek() == '{' && value(0) && pos_ == text_.size(); }

private:
    // The end of the text reads as NUL, which no rule accepts, so callers need no bounds check of
    // their own.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    bool string() {
        if (!take('"')) return false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c < 0x20 || c > 0x7E) return false;
            if (c != '\\') continue;
            const char e = peek();
            // At the end of the text this steps one past it, but `e` is then NUL and the string is
            // refused before the position is used again.
            ++pos_;
            if (e == 'u') {
                for (int i = 0; i < 4; ++i) {
                    const char h = peek();
                    // Hex digits must be lower case here, though `ModelReader` takes both cases in
                    // requests.
                    if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'))) return false;
                    ++pos_;
                }
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos || e == '\0') {
                return false;
            }
        }
        return false;
    }
    // Reads digits only. In 1.5 it stops at the point, and the caller fails because it finds
    // neither a comma nor a closing bracket.
    bool number() {
        const std::size_t start = pos_;
        while (peek() >= '0' && peek() <= '9') ++pos_;
        const std::size_t digits = pos_ - start;
        return digits > 0 && !(digits > 1 && text_[start] == '0');
    }
    bool value(int depth) {
        // Bounds the recursion: the outer object is depth 0, and a value at depth 17 is refused.
        if (depth > 16) return false;
        switch (peek()) {
        case '{':
            ++pos_;
            if (take('}')) return true;
            // The loop wants another member after each comma, so a trailing comma fails.
            do {
                if (!string() || !take(':') || !value(depth + 1)) return false;
            } while (take(','));
            return take('}');
        case '[':
            ++pos_;
            if (take(']')) return true;
            do {
                if (!value(depth + 1)) return false;
            } while (take(','));
            return take(']');
        case '"': return string();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: return number();
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// What the response to a line must begin with, and all of it for a refusal,
// when the reader alone decides; none when the command decides.
std::optional<std::string> expected_response(std::string_view line, bool& refused_before_command) {
    // Set first so that each early return below counts as a refusal; it is cleared only once a
    // handler is found.
    refused_before_command = true;
    const auto refusal = [](const std::string& id, const std::string& message) {
        return "{\"id\":" + id + ",\"ok\":false,\"error\":" + detail::dev::quote(message) + "}";
    };
    ModelFields fields;
    try {
        fields = ModelReader(line).object();
    } catch (const ModelRefusal& r) {
        // The id is null even if the line held a readable id before the error, because the fields
        // are lost with the exception.
        return refusal("null", r.message);
    }
    const auto id = fields.find("id");
    // The id is judged before the command, so {} is answered with the missing id. From the missing
    // `cmd` on, refusals carry the id.
    if (id == fields.end()) return refusal("null", "missing id");
    if (id->second.is_string) return refusal("null", "expected integer id");
    const std::string id_text = std::to_string(id->second.number);
    const auto cmd = fields.find("cmd");
    if (cmd == fields.end()) return refusal(id_text, "missing cmd");
    if (!cmd->second.is_string) return refusal(id_text, "expected string cmd");
    if (detail::dev::find_handler(cmd->second.text) == nullptr) return refusal(id_text, "unknown command");
    refused_before_command = false;
    // Stops before true or false, since the command settles the outcome. The caller compares this
    // as a prefix, and a refusal as the whole response.
    return "{\"id\":" + id_text + ",\"ok\":";
}

// The parser itself agrees with the model: the same refusal, or the same
// fields (count, kinds and values).
void compare_parsers(std::string_view line) {
    // Holds an empty refusal until the model has finished, then either its fields or the refusal
    // it threw.
    std::variant<ModelRefusal, ModelFields> model;
    try {
        model = ModelReader(line).object();
    } catch (const ModelRefusal& r) {
        model = r;
    }
    detail::dev::RequestFields fields;
    try {
        fields = detail::dev::parse_request(line);
    } catch (const std::runtime_error& error) {
        // A refusal by the parser must be matched by the model with the same message; a model that
        // accepted the line is a finding too.
        if (!std::holds_alternative<ModelRefusal>(model) || std::get<ModelRefusal>(model).message != error.what()) {
            fuzz::finding(std::string("the parser refused a line with \"") + error.what() + "\" that the rules " +
                          (std::holds_alternative<ModelRefusal>(model)
                               ? "refuse with \"" + std::get<ModelRefusal>(model).message + "\""
                               : std::string("accept")));
        }
        return;
    }
    if (std::holds_alternative<ModelRefusal>(model)) {
        fuzz::finding("the parser accepted a line the rules refuse with \"" + std::get<ModelRefusal>(model).message +
                      "\"");
    }
    const ModelFields& expected = std::get<ModelFields>(model);
    // Equal counts, together with each expected key being found below, rule out extra fields in
    // the parser's result.
    fuzz::require(fields.size() == expected.size(), "the parser read another number of fields");
    for (const auto& [key, value] : expected) {
        fuzz::require(fields.has(key), "the parser lost a field");
        if (value.is_string) {
            fuzz::require(fields.string_field(key) == value.text, "the parser read another string");
        } else {
            fuzz::require(fields.integer_field(key) == value.number, "the parser read another number");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view text = fuzz::text_of(std::span(data + 1, size - 1));

    std::uint64_t clock = 0;
    // The clock moves 1000 on each call and reads no real time, so an input replays the same way.
    DevServer server(0, (flags & 1) != 0, [&clock] { return clock += 1000; });
    DevServer::Impl& impl = test::impl_of(server);
    test::FakeHost host;
    host.frame = 100;
    host.ticks = 5000;
    host.local_paused = (flags & 2) != 0;
    host.reference = (flags & 4) != 0;
    if (flags & 8) host.fault = "host callback failed";
    VideoFrame picture;
    picture.width = 4;
    picture.height = 3;
    picture.rgb.assign(4 * 3 * 3, 0x5A);
    host.guest_picture = picture;
    host.present_picture = picture;
    // Taken once, after the flags have set up the host; the same snapshot goes with every line of
    // the input.
    const DevSnapshot snapshot = host.snapshot();

    std::size_t start = 0;
    // `start` may equal the size, so an empty text still gives one empty line, and a text ending
    // in a line feed gives an empty last line.
    for (std::size_t n = 0; n < max_lines && start <= text.size(); ++n) {
        const std::size_t stop = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, stop - start);
        start = stop + 1;

        compare_parsers(line);
        bool refused_before_command = false;
        const std::optional<std::string> expected = expected_response(line, refused_before_command);
        const std::size_t calls_before = host.calls.size();

        // Emptied before each line so that what it holds afterwards is this line's response alone;
        // the offset into it goes back to 0 with it.
        impl.send_buffer.clear();
        impl.send_offset = 0;
        try {
            impl.command(line, snapshot);
        } catch (const std::exception& error) {
            fuzz::finding(std::string("the request handler let an exception out: ") + error.what());
        }
        const std::string& sent = impl.send_buffer;
        // The first line feed must also be the last byte, which rules out a second response as
        // well as a missing one.
        fuzz::require(!sent.empty() && sent.back() == '\n' && sent.find('\n') == sent.size() - 1,
                      "not exactly one response line");
        const std::string_view response(sent.data(), sent.size() - 1);
        fuzz::require(JsonCheck(response).whole_object(), "a response that is not one JSON object of ASCII");
        if (refused_before_command) {
            fuzz::require(response == *expected, "a refusal other than the rules give");
            fuzz::require(host.calls.size() == calls_before, "a refused line called the host");
        } else {
            fuzz::require(response.starts_with(*expected), "a response without the request's id and outcome");
        }
        // Keeps the call log short. The count is taken afresh for each line, so clearing it here
        // does not disturb the comparison above.
        if (host.calls.size() > 64) host.calls.clear();
    }
    return 0;
}
