// The front end's side of the development server: the snapshot each host
// service lends the server, with the callbacks through which a request
// reaches the live machine, the hosts and the observers. A callback is
// offered only in runs whose options ask for its feature, and every refusal
// of the machine's is a kov::Fault that the server answers as an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "devserver/dev_snapshot.hpp"
#include "frontend/machine_build.hpp"
#include "frontend/run_loop.hpp"
#include "frontend/run_settings.hpp"

namespace kov {

// The processor's position at an instruction boundary, for the probe.
inline DevLocation dev_location(const Cpu& cpu) {
    return DevLocation{cpu.pc, cpu.mpr, cpu.native_steps, cpu.interpreter_steps};
}

class DevBindings {
public:
    DevBindings(Bus& bus, Cpu& cpu, const RunSettings& settings, RunState& run, LoopHosts& hosts,
                const BuildRecord& build);

    // A fresh snapshot of the live run; its callbacks reach this object and
    // are meant to live for one poll.
    DevSnapshot snapshot();

    // ---- The callbacks' work ----
    std::string status() const;
    void begin_reference();
    // Compare-and-set of the processor seed (cpu_seed_bytes).
    void write_cpu(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& expected);
    std::string capture_summary() const;
    std::string capture_sources(std::uint64_t token, std::uint32_t offset, std::uint32_t limit) const;
    std::string disc_origin(std::uint32_t address, std::uint32_t length) const;
    VideoFrame screenshot(bool present) const;
    void resize_window(std::uint32_t width, std::uint32_t height);
    std::string display(const DevDisplayRequest& request);
    std::vector<std::uint8_t> read_memory(std::uint32_t address, std::uint32_t length) const;
    void write_memory(std::uint32_t address, const std::vector<std::uint8_t>& data,
                      const std::vector<std::uint8_t>& expected);

private:
    // The capture's "window" member: where the capture window stands.
    std::string capture_window() const;

    Bus& bus_;
    Cpu& cpu_;
    const RunSettings& settings_;
    RunState& run_;
    LoopHosts& hosts_;
    const BuildRecord& build_;
};

}  // namespace kov
