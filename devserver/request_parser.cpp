// A hand-written reader of flat JSON objects. Only space, tab and carriage
// return count as whitespace: a client that ends its lines with CR LF has
// the CR skipped, while any other control byte is an error.
#include "devserver/request_parser.hpp"

#include <cstdint>
#include <string>

#include "platform/fault.hpp"

namespace kov::detail::dev {
namespace {

// The largest integer a double holds exactly; clients in languages whose
// numbers are doubles cannot send more without losing digits.
constexpr std::uint64_t largest_exact_integer = 9007199254740991;

// Accepts either case, so 'b' and 'B' both give 11; -1 marks any other character and leaves the
// error to the caller.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the line once from left to right: pos_ is the next unread byte and only grows. object
// drives str and value, which consume just their own token, and a read of line_[pos_] has to
// follow an at_end test. A finished or failed parse does not rewind, so one Parser serves one
// line.
class Parser {
public:
    explicit Parser(std::string_view line) : line_(line) {}

    RequestFields object() {
        RequestFields fields;
        skip_space();
        if (at_end() || line_[pos_] != '{') throw Fault("invalid flat JSON request");
        ++pos_;
        skip_space();
        if (!at_end() && line_[pos_] == '}') {
            ++pos_;
        } else {
            for (;;) {
                std::string key = str();
                skip_space();
                if (at_end() || line_[pos_] != ':') throw Fault("invalid flat JSON request");
                ++pos_;
                skip_space();
                // this-> is needed because the new variable already hides the method of the same
                // name in its own initializer.
                Value value = this->value();
                if (!fields.add(std::move(key), std::move(value))) throw Fault("duplicate request field");
                // Tested after the insertion, so ten fields pass and the eleventh is refused.
                if (fields.size() > max_request_fields) throw Fault("too many request fields");
                skip_space();
                if (at_end()) throw Fault("invalid flat JSON request");
                const char next = line_[pos_++];
                if (next == '}') break;
                // After a comma the loop returns to str, which demands a quote, so a trailing
                // comma as in {"a":1,} is an error.
                if (next != ',') throw Fault("invalid flat JSON request");
            }
        }
        skip_space();
        if (!at_end()) throw Fault("trailing JSON text");
        return fields;
    }

    // One string token: a double quote, ASCII text with escapes, a double quote.
    std::string str() {
        skip_space();
        if (at_end() || line_[pos_] != '"') throw Fault("invalid flat JSON request");
        ++pos_;
        std::string text;
        for (;;) {
            if (at_end()) throw Fault("unterminated JSON string");
            const char c = line_[pos_++];
            if (c == '"') return text;
            // char may be signed, and a byte such as 0xC3 would then compare as negative; the cast
            // gives it its value 195.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte > 0x7E) throw Fault("strings must contain ASCII JSON characters");
            if (c != '\\') {
                text.push_back(c);
                continue;
            }
            if (at_end()) throw Fault("unterminated JSON string");
            // The escaped character is consumed here, so \" does not end the string. The result
            // may be a control character that the test above refuses in raw form.
            text.push_back(escape(line_[pos_++]));
        }
    }

private:
    bool at_end() const { return pos_ >= line_.size(); }

    void skip_space() {
        while (!at_end() && (line_[pos_] == ' ' || line_[pos_] == '\t' || line_[pos_] == '\r')) ++pos_;
    }

    char escape(char letter) {
        switch (letter) {
        case '"': return '"';
        case '/': return '/';
        case '\\': return '\\';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'u': break;
        default: throw Fault("invalid JSON escape");
        }
        unsigned code = 0;
        for (int digit = 0; digit < 4; ++digit) {
            if (at_end()) throw Fault("incomplete JSON escape");
            const int value = hex_value(line_[pos_++]);
            if (value < 0) throw Fault("invalid JSON escape");
            // Each digit shifts the earlier ones up four bits: 0041 runs through 0, 0, 4 and 0x41,
            // the letter A.
            code = code << 4 | static_cast<unsigned>(value);
        }
        if (code >= 0x80) throw Fault("only ASCII JSON escapes are supported");
        return static_cast<char>(code);
    }

    Value value() {
        if (at_end()) throw Fault("expected unsigned integer or string");
        Value value;
        if (line_[pos_] == '"') {
            value.is_string = true;
            value.text = str();
            return value;
        }
        const std::size_t start = pos_;
        while (!at_end() && line_[pos_] >= '0' && line_[pos_] <= '9') ++pos_;
        const std::size_t digits = pos_ - start;
        if (digits == 0) throw Fault("expected unsigned integer or string");
        // A lone 0 is valid, but 07 is refused because JSON allows no leading zeros.
        if (digits > 1 && line_[start] == '0') throw Fault("expected unsigned integer or string");
        std::uint64_t number = 0;
        for (std::size_t i = start; i < pos_; ++i) {
            // Checked before each step, so a run of any length cannot wrap.
            number = number * 10 + static_cast<std::uint64_t>(line_[i] - '0');
            // The value before the step is at most 9007199254740991, so the step yields at most
            // 90071992547409919, which 64 bits hold easily.
            if (number > largest_exact_integer) throw Fault("JSON integer exceeds exact range");
        }
        value.number = number;
        return value;
    }

    // A view of the caller's text, which must outlive the Parser; keys and string values are
    // copied out of it.
    std::string_view line_;
    std::size_t pos_ = 0;
};

}  // namespace

RequestFields parse_request(std::string_view line) { return Parser(line).object(); }

}  // namespace kov::detail::dev
