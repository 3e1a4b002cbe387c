// A host for the development server that offers every callback and records
// each call as one line of text, so a test can assert which callbacks ran,
// with which arguments, and that a refused request called none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devserver/dev_server.hpp"
#include "devserver/dev_server_impl.hpp"
#include "devserver/dev_snapshot.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"

namespace kov::test {

// Stands in for the emulator side of the server: a test sets the public fields, takes a snapshot()
// and passes it to answer(), then reads calls to see what the server asked for. The callbacks
// write their arguments into calls and return canned values or values taken from the fields. They
// point back at this object, so it must stay alive and in place for as long as a snapshot of it is
// used.
struct FakeHost {
    std::uint64_t frame = 0;
    std::uint64_t ticks = 0;
    std::uint64_t frame_ticks = 0;
    bool local_paused = false;
    bool reference = false;
    DevLocation location;
    VideoFrame guest_picture;
    VideoFrame present_picture;
    // Bytes read_memory leaves out of what was asked.
    std::uint32_t short_read = 0;
    // When set, every callback that can fail throws a kov::Fault with it.
    std::string fault;
    std::vector<std::string> calls;

    static std::string hex(const std::vector<std::uint8_t>& bytes) { return encode_hex(bytes); }

    // The call is stored before the fault is thrown, so a callback that fails still appears in
    // calls. An empty fault means success.
    void record(std::string call) {
        calls.push_back(std::move(call));
        if (!fault.empty()) throw Fault(fault);
    }

    // The plain values are copied now, so changing frame, ticks or the pause flags later needs a
    // new snapshot. The location, pictures, short_read and fault are read when a callback runs, so
    // changes to those reach snapshots already taken.
    DevSnapshot snapshot() {
        DevSnapshot s;
        s.frame = frame;
        s.ticks = ticks;
        s.frame_ticks = frame_ticks;
        s.local_paused = local_paused;
        s.reference = reference;
        s.status = [this] {
            record("status");
            return std::string(R"({"pc":57344})");
        };
        // Skips record() and so succeeds even when fault is set.
        s.input_changed = [this] { calls.push_back("input_changed"); };
        s.begin_reference = [this] { record("begin_reference"); };
        s.location = [this] {
            record("location");
            return location;
        };
        s.write_cpu = [this](const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& expected) {
            record("write_cpu " + hex(data) + " " + hex(expected));
        };
        s.save_checkpoint = [this](const std::string& name) {
            record("save_checkpoint " + name);
            return std::string(R"({"saved":true})");
        };
        s.load_checkpoint = [this](const std::string& name) {
            record("load_checkpoint " + name);
            return std::string(R"({"loaded":true})");
        };
        s.capture_summary = [this] {
            record("capture_summary");
            return std::string(R"({"schema":1})");
        };
        s.bus_trace_summary = [this] {
            record("bus_trace_summary");
            return std::string(R"({"events":0})");
        };
        s.disc_origin = [this](std::uint32_t address, std::uint32_t length) {
            record("disc_origin " + std::to_string(address) + " " + std::to_string(length));
            return std::string("[]");
        };
        s.capture_sources = [this](std::uint64_t retired, std::uint32_t offset, std::uint32_t limit) {
            record("capture_sources " + std::to_string(retired) + " " + std::to_string(offset) + " " +
                   std::to_string(limit));
            return std::string(R"({"sources":[]})");
        };
        s.screenshot = [this](bool present) {
            record(present ? "screenshot present" : "screenshot guest");
            return present ? present_picture : guest_picture;
        };
        s.resize_window = [this](std::uint32_t width, std::uint32_t height) {
            record("resize_window " + std::to_string(width) + " " + std::to_string(height));
        };
        s.display = [this](const DevDisplayRequest& r) {
            record("display " + r.action + " " + r.mode + " " + r.filter + " " + std::to_string(r.width) + " " +
                   std::to_string(r.height) + " " + std::to_string(r.fullscreen) + " " +
                   std::to_string(r.timeout_ms));
            return std::string(R"({"pending":false})");
        };
        s.read_memory = [this](std::uint32_t address, std::uint32_t length) {
            record("read_memory " + std::to_string(address) + " " + std::to_string(length));
            // short_read must not exceed length, because the subtraction is unsigned and would
            // wrap to a huge size.
            std::vector<std::uint8_t> bytes(length - short_read);
            // Each byte is the low eight bits of its own address, so a test can tell where data
            // came from: four bytes from 0x1FE read FE FF 00 01.
            for (std::uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(address + i);
            return bytes;
        };
        s.write_memory = [this](std::uint32_t address, const std::vector<std::uint8_t>& data,
                                const std::vector<std::uint8_t>& expected) {
            record("write_memory " + std::to_string(address) + " " + hex(data) + " " + hex(expected));
        };
        return s;
    }
};

// Runs one request line through the server's request handler and returns
// the response line it queued, without its newline; the queue is emptied
// as if the line had been sent.
inline std::string answer(DevServer& server, std::string_view line, const DevSnapshot& snapshot) {
    // Calls the request handler directly, so neither a connection nor the server's polling takes
    // part in the answer.
    DevServer::Impl& impl = detail::DevServerAccess::impl(server);
    impl.command(line, snapshot);
    std::string sent = impl.send_buffer;
    impl.send_buffer.clear();
    // The offset is reset together with the buffer, since a position inside the old text would be
    // meaningless for the next response.
    impl.send_offset = 0;
    // Removes a single trailing newline; if nothing was queued the result is an empty string.
    if (!sent.empty() && sent.back() == '\n') sent.pop_back();
    return sent;
}

// Gives tests the server's internal state, by reference, so that they can both arrange it and
// inspect it after a command.
inline DevServer::Impl& impl_of(DevServer& server) { return detail::DevServerAccess::impl(server); }

}  // namespace kov::test
