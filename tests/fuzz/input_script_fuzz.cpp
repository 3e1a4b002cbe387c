// The input-script reader on any bytes: a refusal is a kov::Fault with one
// of the reader's messages, and the byte rules speak before the lines do; an
// accepted script holds at most 256 events with strictly increasing ticks
// and 12-bit masks, and written again in plain decimal reads back the same.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/input_script.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;

const fuzz::Refusal refusal{{
    "cannot open input script",
    "cannot read input script",
    "input script exceeds 16 KiB",
    "input script must contain ASCII text",
    "extra fields in input script",
    "input script requires KOV_INPUT 1 header",
    "input event requires a tick and five button masks",
    "input script exceeds 256 events",
    "input script ticks must increase strictly",
    "input script button mask exceeds 12 bits",
    "invalid unsigned integer in input script",
    "input script integer overflow",
}};

bool text_byte(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0x7E); }

std::string plain(const std::vector<InputEvent>& events) {
    std::string text = "KOV_INPUT 1\n";
    for (const InputEvent& event : events) {
        text += std::to_string(event.tick);
        for (const std::uint16_t mask : event.masks) text += " " + std::to_string(mask);
        text += "\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::scratch() / "script.txt";
    fuzz::write_file(path, std::span(data, size));
    std::vector<InputEvent> events;
    std::string message;
    const bool read = fuzz::accepted<Fault>(
        [&] {
            try {
                events = read_input_script(path.string());
            } catch (const Fault& fault) {
                message = fault.what();
                throw;
            }
        },
        refusal);

    // The whole file is read and checked byte by byte before any line.
    const std::size_t checked = size < input_script_max_bytes ? size : input_script_max_bytes;
    std::size_t first_bad = checked;
    for (std::size_t i = 0; i < checked; ++i) {
        if (!text_byte(data[i])) {
            first_bad = i;
            break;
        }
    }
    if (first_bad < checked) {
        fuzz::require(message == "input script must contain ASCII text", "a byte rule did not speak first");
    } else if (size > input_script_max_bytes) {
        fuzz::require(message == "input script exceeds 16 KiB", "the size rule did not speak first");
    }
    if (!read) return 0;

    fuzz::require(events.size() <= input_script_max_events, "more than 256 events accepted");
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) fuzz::require(events[i - 1].tick < events[i].tick, "ticks do not increase strictly");
        for (const std::uint16_t mask : events[i].masks) fuzz::require(mask <= 0x0FFF, "a mask beyond 12 bits");
    }
    if (!(detail::parse_input_script(plain(events)) == events)) fuzz::finding("the plain form reads back differently");
    return 0;
}
