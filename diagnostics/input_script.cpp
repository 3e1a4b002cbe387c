// The reader checks every byte of the file before it parses a line, so a file
// that breaks a byte rule reports that whatever its lines say.

#include "diagnostics/input_script.hpp"

#include <array>
#include <optional>

#include "platform/fault.hpp"
#include "platform/hex_text.hpp"
#include "platform/input_file.hpp"
#include "platform/utf8_path.hpp"

namespace kov {

namespace {

// Turns an input script into a list of pad events, in two passes. The file is first read in chunks
// into one string under the size and character rules; the parser then splits that text into lines
// and fields, skips blank and comment lines, requires the header first and converts each remaining
// line into an event. Any broken rule throws a Fault, so a caller gets the whole list or nothing.
constexpr std::size_t event_fields = 6;  // the tick and five pad masks
constexpr std::uint64_t mask_limit = 0x0FFF;

bool allowed_byte(int byte) {
    return byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte <= 0x7E);
}

bool separator(char c) {
    // Carriage return counts as a separator, so lines ending in CR LF parse like those ending in
    // LF.
    return c == ' ' || c == '\t' || c == '\r';
}

std::string read_script_bytes(const std::string& path) {
    std::optional<InputFile> file = InputFile::open(path_from_utf8(path));
    if (!file) {
        throw Fault("cannot open input script");
    }
    std::string text;
    std::array<char, 4096> chunk;
    for (;;) {
        const std::optional<std::size_t> got = file->read(chunk.data(), chunk.size());
        if (!got) {
            throw Fault("cannot read input script");
        }
        for (std::size_t i = 0; i < *got; ++i) {
            // The size test comes first: one byte too many is refused for its
            // count even when it is not text.
            if (text.size() == input_script_max_bytes) {
                throw Fault("input script exceeds 16 KiB");
            }
            if (!allowed_byte(static_cast<unsigned char>(chunk[i]))) {
                throw Fault("input script must contain ASCII text");
            }
            text.push_back(chunk[i]);
        }
        // A short read is taken as the end of the file. A file of exactly 4096 bytes needs a
        // second read, which returns 0.
        if (*got < chunk.size()) {
            return text;
        }
    }
}

}  // namespace

namespace detail {

std::uint64_t input_script_number(std::string_view text) {
    unsigned base = 10;
    std::size_t start = 0;
    // "0x" alone stays decimal and so fails on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    if (start >= text.size()) {
        throw Fault("input script requires an unsigned integer");
    }
    std::uint64_t result = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const int value = hex_digit_value(text[i]);
        const unsigned digit = value < 0 ? 16 : static_cast<unsigned>(value);  // 16: invalid in either base
        // In base 10 this also refuses the letters a to f, whose values are 10 to 15.
        if (digit >= base) {
            throw Fault("invalid unsigned integer in input script");
        }
        // Tests before multiplying, so the result cannot wrap. In base 10, after
        // 1844674407370955161 a digit 5 is accepted and gives 2^64 - 1, while a 6 is refused.
        if (result > (UINT64_MAX - digit) / base) {
            throw Fault("input script integer overflow");
        }
        result = result * base + digit;
    }
    return result;
}

std::vector<InputEvent> parse_input_script(std::string_view text) {
    std::vector<InputEvent> events;
    bool header_seen = false;
    std::size_t line_start = 0;
    // The equal case covers empty text and text ending in a newline: both yield one last empty
    // line, which is skipped. Without a final newline, line_start ends at size + 1 and the loop
    // stops.
    while (line_start <= text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) {
            line_end = text.size();
        }
        const std::string_view line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;

        std::array<std::string_view, event_fields> fields;
        std::size_t count = 0;
        bool comment = false;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && separator(line[i])) {
                ++i;
            }
            if (i == line.size()) {
                break;
            }
            const std::size_t begin = i;
            while (i < line.size() && !separator(line[i])) {
                ++i;
            }
            const std::string_view field = line.substr(begin, i - begin);
            // A # opens a comment only in the first field; after six fields, a trailing "#note" is
            // an extra field and is refused.
            if (count == 0 && field.front() == '#') {
                comment = true;
                break;
            }
            // Checked before storing, which keeps the index inside the array.
            if (count == event_fields) {
                throw Fault("extra fields in input script");
            }
            fields[count++] = field;
        }
        if (comment || count == 0) {
            continue;
        }
        if (!header_seen) {
            // The version is compared as text, so "01" or "0x1" is refused.
            if (count != 2 || fields[0] != "KOV_INPUT" || fields[1] != "1") {
                throw Fault("input script requires KOV_INPUT 1 header");
            }
            header_seen = true;
            continue;
        }
        if (count != event_fields) {
            throw Fault("input event requires a tick and five button masks");
        }
        // Comes before the numbers are parsed, so a 257th event reports the limit even if its
        // fields are malformed.
        if (events.size() == input_script_max_events) {
            throw Fault("input script exceeds 256 events");
        }
        InputEvent event;
        event.tick = input_script_number(fields[0]);
        // Equal ticks are refused too. The first event has nothing to compare with and may use
        // tick 0.
        if (!events.empty() && events.back().tick >= event.tick) {
            throw Fault("input script ticks must increase strictly");
        }
        for (std::size_t pad = 0; pad < event.masks.size(); ++pad) {
            const std::uint64_t mask = input_script_number(fields[pad + 1]);
            // Must precede the narrowing cast: 0x10001 would otherwise be stored as 1.
            if (mask > mask_limit) {
                throw Fault("input script button mask exceeds 12 bits");
            }
            event.masks[pad] = static_cast<std::uint16_t>(mask);
        }
        events.push_back(event);
    }
    // Reached by text holding only blank lines and comments. A header with no events passes and
    // gives an empty list.
    if (!header_seen) {
        throw Fault("input script requires KOV_INPUT 1 header");
    }
    return events;
}

}  // namespace detail

std::vector<InputEvent> read_input_script(const std::string& path) {
    return detail::parse_input_script(read_script_bytes(path));
}

}  // namespace kov
