// The request handler: parses one line, reads its id and command name, runs
// the command and queues exactly one response. Every failure on the way,
// a host callback's included, becomes an error response; none stops the run.
#include <array>
#include <exception>
#include <utility>

#include "devserver/dev_commands.hpp"
#include "devserver/protocol_text.hpp"
#include "devserver/request_parser.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace detail::dev {
namespace {

struct Command {
    std::string_view name;
    Handler handler;
};

constexpr std::array<Command, 25> commands = {{
    {"ping", ping},
    {"status", status},
    {"set_input", set_input},
    {"clear_input", clear_input},
    {"pause", pause},
    {"resume", resume},
    {"quit", quit},
    {"step_frames", step_frames},
    {"reference_frames", reference_frames},
    {"run_until", run_until},
    {"reference_until", reference_until},
    {"write_cpu", write_cpu},
    {"save_checkpoint", save_checkpoint},
    {"load_checkpoint", load_checkpoint},
    {"disc_origin", disc_origin},
    {"bus_trace_summary", bus_trace_summary},
    {"capture_summary", capture_summary},
    {"capture_sources", capture_sources},
    {"read_memory", read_memory},
    {"read_memory_block", read_memory_block},
    {"write_memory", write_memory},
    {"resize_window", resize_window},
    {"display_settings", display_settings},
    {"screenshot", screenshot},
    {"present_shot", present_shot},
}};

}  // namespace

Handler find_handler(std::string_view name) {
    for (const Command& command : commands)
        if (command.name == name) return command.handler;
    return nullptr;
}

void append_number(std::string& out, std::string_view key, std::uint64_t value) {
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(value);
}

void append_bool(std::string& out, std::string_view key, bool value) {
    out += ",\"";
    out += key;
    out += value ? "\":true" : "\":false";
}

void append_json(std::string& out, std::string_view key, std::string_view json) {
    out += ",\"";
    out += key;
    out += "\":";
    out += json;
}

}  // namespace detail::dev

void DevServer::Impl::command(std::string_view line, const DevSnapshot& snapshot) {
    using namespace detail::dev;
    // Until the id has been read, a failure cannot name the request.
    std::string id = "null";
    try {
        const RequestFields fields = parse_request(line);
        id = std::to_string(fields.integer_field("id"));
        const std::string name = fields.string_field("cmd");
        const Handler handler = find_handler(name);
        if (handler == nullptr) throw Fault("unknown command");
        std::string out = "{\"id\":" + id + ",\"ok\":true";
        Request request{*this, fields, snapshot, out};
        handler(request);
        out.push_back('}');
        respond(std::move(out));
    } catch (const std::exception& error) {
        respond("{\"id\":" + id + ",\"ok\":false,\"error\":" + quote(error.what()) + "}");
    }
}

}  // namespace kov
