// The commands of the "kov-dev-1" protocol as handlers over one request:
// each checks its fields and gates in a fixed order, calls at most the host
// callbacks it needs, and appends the members of its success response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devserver/dev_server_impl.hpp"
#include "devserver/request_fields.hpp"

namespace kov::detail::dev {

struct Request {
    DevServer::Impl& server;
    const RequestFields& fields;
    const DevSnapshot& snapshot;
    // The success response so far, {"id":N,"ok":true without its closing
    // brace; a handler appends each member with its leading comma.
    std::string& out;
};

using Handler = void (*)(Request&);

// The handler of a command name (exact and case-sensitive), or null.
Handler find_handler(std::string_view name);

// Response members.
void append_number(std::string& out, std::string_view key, std::uint64_t value);
void append_bool(std::string& out, std::string_view key, bool value);
// A value that is already JSON, a callback's result for example.
void append_json(std::string& out, std::string_view key, std::string_view json);

// Run control: pause, stepping, the probe, input, processor edits and
// checkpoints.
void ping(Request& r);
void status(Request& r);
void set_input(Request& r);
void clear_input(Request& r);
void pause(Request& r);
void resume(Request& r);
void quit(Request& r);
void step_frames(Request& r);
void reference_frames(Request& r);
void run_until(Request& r);
void reference_until(Request& r);
void write_cpu(Request& r);
void save_checkpoint(Request& r);
void load_checkpoint(Request& r);

// Inspection, display and screenshots.
void read_memory(Request& r);
void read_memory_block(Request& r);
void write_memory(Request& r);
void disc_origin(Request& r);
void bus_trace_summary(Request& r);
void capture_summary(Request& r);
void capture_sources(Request& r);
void resize_window(Request& r);
void display_settings(Request& r);
void screenshot(Request& r);
void present_shot(Request& r);

}  // namespace kov::detail::dev
