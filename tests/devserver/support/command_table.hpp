// Tables of requests against exact responses: each row puts the server and
// the host into a described state, sends one request line and states the
// response and the host callbacks that ran, in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/devserver/support/fake_host.hpp"

namespace kov::test {

// Every probe started by a table row: target 0xE000 under the full mask.
inline void start_probe(DevServer::Impl& impl) {
    impl.window.start(DevLocation{}, 0, 0xE000, {}, 0xFF, 10, 1000);
}

struct ServerState {
    bool remote = true;     // a client asked for the pause
    bool probe = false;     // an instruction probe is running
    bool target = false;    // frame stepping has not reached its frame yet
    bool local = false;     // the desktop holds its own pause
    bool reference = false; // the host has selected reference execution
    const char* without = "";  // the one callback the host does not offer
};

inline void remove_callback(DevSnapshot& s, const std::string& name) {
    if (name.empty()) return;
    if (name == "status") s.status = nullptr;
    else if (name == "input_changed") s.input_changed = nullptr;
    else if (name == "begin_reference") s.begin_reference = nullptr;
    else if (name == "location") s.location = nullptr;
    else if (name == "write_cpu") s.write_cpu = nullptr;
    else if (name == "save_checkpoint") s.save_checkpoint = nullptr;
    else if (name == "load_checkpoint") s.load_checkpoint = nullptr;
    else if (name == "capture_summary") s.capture_summary = nullptr;
    else if (name == "bus_trace_summary") s.bus_trace_summary = nullptr;
    else if (name == "disc_origin") s.disc_origin = nullptr;
    else if (name == "capture_sources") s.capture_sources = nullptr;
    else if (name == "screenshot") s.screenshot = nullptr;
    else if (name == "resize_window") s.resize_window = nullptr;
    else if (name == "display") s.display = nullptr;
    else if (name == "read_memory") s.read_memory = nullptr;
    else if (name == "write_memory") s.write_memory = nullptr;
    else ADD_FAILURE() << "no callback named " << name;
}

struct CommandRow {
    ServerState state;
    std::string line;
    std::string response;
    std::string calls;  // host calls joined by "; "
};

inline std::string joined(const std::vector<std::string>& calls) {
    std::string out;
    for (const std::string& call : calls) out += (out.empty() ? "" : "; ") + call;
    return out;
}

// Runs each row on a fresh server and host; the host's frame is 100.
inline void run_rows(const std::vector<CommandRow>& rows, FakeHost base = {}) {
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.line);
        DevServer server(0, row.state.remote);
        DevServer::Impl& impl = impl_of(server);
        FakeHost host = base;
        host.frame = 100;
        host.local_paused = row.state.local;
        host.reference = row.state.reference;
        if (row.state.probe) start_probe(impl);
        if (row.state.target) {
            impl.stepping = true;
            impl.target_frame = 101;
        }
        DevSnapshot snapshot = host.snapshot();
        remove_callback(snapshot, row.state.without);
        EXPECT_EQ(answer(server, row.line, snapshot), row.response);
        EXPECT_EQ(joined(host.calls), row.calls);
    }
}

}  // namespace kov::test
