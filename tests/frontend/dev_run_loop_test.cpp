// The run loop with a development server on loopback and the bus trace:
// the server is polled at host services, its remote pause holds the
// machine, the probe stops before the instruction at its target, frame
// stepping pauses at its frame, remote input joins the pads, a client's
// quit ends the run, and the trace attaches at the first step. The fake
// hosts' clock runs only when the loop sleeps, so a wall limit ends a run
// that a client left paused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devserver/dev_server.hpp"
#include "diagnostics/bus_trace.hpp"
#include "frontend/dev_bindings.hpp"
#include "frontend/run_loop.hpp"
#include "frontend/run_report.hpp"
#include "tests/devserver/support/loopback_client.hpp"
#include "tests/frontend/support/fake_hosts.hpp"

namespace kov {
namespace {

// Ten NOPs from $E000 in RAM bank $80, then BRA back to $E000.
struct DevLoopMachine {
    Bus bus;
    Cpu cpu;
    RunSettings settings;
    RunState run;
    test::FakeHosts hosts{cpu};
    BuildRecord build;
    DevBindings bindings{bus, cpu, settings, run, hosts, build};
    DevServer server{0, true};

    explicit DevLoopMachine(bool video = false) {
        constexpr std::uint32_t ram_bank = 0x80;
        bus.map_banks(ram_bank, ram_bank, BankKind::ram);
        std::vector<std::uint8_t> program(10, 0xEA);
        program.push_back(0x80);
        program.push_back(static_cast<std::uint8_t>(-12));  // BRA $E000
        bus.load(ram_bank << 13, program.data(), program.size());
        if (video) bus.enable_continuous_video();
        bus.enable_joypad(false, false);
        cpu.mpr[7] = ram_bank;
        cpu.pc = 0xE000;
        settings.boot.tier = Tier::hybrid;
        settings.boot.max_steps = 10000000;
        settings.boot.max_ticks = ~std::uint64_t{0};
        settings.wall_seconds = 1;
        settings.development.port = 0;
        run = RunState(settings);
        run.dev = &server;
        run.dev_bindings = &bindings;
    }

    void run_all() {
        pre_loop_pause(bus, cpu, settings, run, hosts);
        run_loop(bus, cpu, settings, run, hosts);
    }
};

std::string request(int id, const std::string& cmd, const std::string& fields = "") {
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\"" + fields + "}\n";
}

TEST(DevRunLoop, NothingRunsWhileTheServerHoldsTheStartAndQuitEndsTheRun) {
    DevLoopMachine m;
    test::LoopbackClient client(m.server.port());
    client.send(request(1, "quit"));
    m.run_all();
    EXPECT_EQ(m.run.instructions, 0u);
    EXPECT_EQ(m.cpu.ticks, 0u);
    EXPECT_TRUE(m.run.closed);
    EXPECT_FALSE(m.run.wall);
    EXPECT_STREQ(stop_reason(m.run, m.server.quit_requested()), "dev_quit");
    client.collect();
    EXPECT_EQ(client.lines(), std::vector<std::string>{R"({"id":1,"ok":true})"});
}

TEST(DevRunLoop, AHeldStartEndsAtTheWallLimitWithoutAnInstruction) {
    DevLoopMachine m;
    m.run_all();
    EXPECT_EQ(m.run.instructions, 0u);
    EXPECT_TRUE(m.run.wall);
    EXPECT_STREQ(stop_reason(m.run, m.server.quit_requested()), "wall_limit");
}

TEST(DevRunLoop, TheProbeHoldsTheMachineBeforeTheInstructionAtItsTarget) {
    DevLoopMachine m;
    test::LoopbackClient client(m.server.port());
    // $E005 under MPR7 = $80: five NOPs run, the sixth is held.
    client.send(request(1, "run_until",
                        R"(,"pc":57349,"mpr":"0000000000000080","mpr_mask":128,"instructions":1000,"ticks":1000000)"));
    m.run_all();
    EXPECT_EQ(m.cpu.pc, 0xE005);
    EXPECT_EQ(m.run.instructions, 5u);
    EXPECT_TRUE(m.run.wall);
    EXPECT_FALSE(m.server.instruction_control());
    EXPECT_TRUE(m.server.paused(0));

    client.send(request(2, "status"));
    m.server.poll(m.bindings.snapshot());
    client.collect();
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"("instruction_window":{"schema":1,"state":"running")"), std::string::npos) << lines[0];
    const std::string reached = R"("instruction_window":{"schema":1,"state":"reached","native_steps":0,)"
                                R"("interpreter_steps":5,"ticks":)";
    EXPECT_NE(lines[1].find(reached), std::string::npos) << lines[1];
}

TEST(DevRunLoop, FrameSteppingRunsToItsFrameAndHoldsThere) {
    DevLoopMachine m(true);
    test::LoopbackClient client(m.server.port());
    client.send(request(1, "step_frames", R"(,"frames":2)"));
    m.run_all();
    EXPECT_EQ(m.bus.vdc.video_output.frames, 2u);
    EXPECT_TRUE(m.run.wall);
    // Held at the first boundary after the second frame completed: the
    // instruction that completed it was the last to run.
    const std::uint64_t at_hold = m.cpu.ticks;
    EXPECT_GE(at_hold, m.bus.vdc.video_output.completed_ticks);
    EXPECT_LT(at_hold - m.bus.vdc.video_output.completed_ticks, 100u);
}

TEST(DevRunLoop, AFailingServerEndsTheRunWithoutAFaultStop) {
    // A kov::Fault in the loop would stop the machine with "bus_fault" and
    // its report; the server losing track of the run must instead leave the
    // loop, so the program ends with status 2 and no report. A probe started
    // when the processor had counted 100 instructions sees the count go back.
    DevLoopMachine m;
    m.cpu.interpreter_steps = 100;
    test::LoopbackClient client(m.server.port());
    client.send(request(1, "run_until",
                        R"(,"pc":57349,"mpr":"0000000000000080","mpr_mask":128,"instructions":1000,"ticks":1000000)"));
    pre_loop_pause(m.bus, m.cpu, m.settings, m.run, m.hosts);
    ASSERT_TRUE(m.server.instruction_control());
    m.cpu.interpreter_steps = 0;
    try {
        run_loop(m.bus, m.cpu, m.settings, m.run, m.hosts);
        ADD_FAILURE() << "the run loop ended normally";
    } catch (const Fault& fault) {
        ADD_FAILURE() << "a kov::Fault left the loop: " << fault.what();
    } catch (const DevServerError& error) {
        EXPECT_STREQ(error.what(), "instruction probe counters regressed");
    }
    EXPECT_EQ(m.run.fault_text, "");
    EXPECT_EQ(m.run.instructions, 0u);
}

TEST(DevRunLoop, RemoteMasksJoinTheScriptedAndDesktopInputAndGoWithTheClient) {
    DevLoopMachine m;
    m.run.scripted_masks = {0x001, 0, 0, 0, 0};
    m.hosts.host_buttons = {0, 0x800, 0, 0, 0};
    {
        test::LoopbackClient client(m.server.port());
        client.send(request(1, "set_input", R"(,"mask":291,"port":1)") + request(2, "set_input", R"(,"mask":16)"));
        pre_loop_pause(m.bus, m.cpu, m.settings, m.run, m.hosts);
        EXPECT_EQ(m.bus.joypad.pads[0].pressed, 0x011);
        EXPECT_EQ(m.bus.joypad.pads[1].pressed, 0x923);
    }
    // The client has gone: the next service drops its masks.
    for (int i = 0; i < 100 && m.server.input_masks()[1] != 0; ++i) {
        detail::host_service(m.bus, m.cpu, m.settings, m.run, m.hosts);
    }
    EXPECT_EQ(m.bus.joypad.pads[0].pressed, 0x001);
    EXPECT_EQ(m.bus.joypad.pads[1].pressed, 0x800);
}

TEST(BusTraceInTheRun, AttachesAtTheFirstStepAndIsCompleteOnlyAtItsOwnLimit) {
    struct Case {
        std::uint64_t steps;
        std::uint64_t calls;
        bool complete;
    };
    for (const Case& c : {Case{10, 3, true}, Case{2, 2, false}, Case{0, 0, false}}) {
        SCOPED_TRACE(c.steps);
        Bus bus;
        Cpu cpu;
        bus.map_banks(0x80, 0x80, BankKind::ram);
        bus.map_banks(work_ram_bank, work_ram_bank, BankKind::ram);
        const std::uint8_t loop[] = {0x80, 0xFE};
        bus.load(0x100000, loop, sizeof loop);
        cpu.mpr[7] = 0x80;
        cpu.pc = 0xE000;
        RunSettings settings;
        settings.boot.tier = Tier::hybrid;
        settings.boot.max_steps = c.steps;
        settings.boot.max_ticks = ~std::uint64_t{0};
        RunState run(settings);
        test::FakeHosts hosts(cpu);
        BusTrace trace({3, 60000, 100000, 60000});
        run.trace = &trace;
        run_loop(bus, cpu, settings, run, hosts);
        // The shutdown attaches a trace the loop never reached.
        attach_bus_trace(bus, cpu, run);
        trace.detach();
        EXPECT_TRUE(run.trace_attached);
        EXPECT_EQ(trace.calls().size(), c.calls);
        const std::string section = bus_trace_section(&trace);
        EXPECT_EQ(section, R"({"schema":1,"enabled":true,"calls":)" + std::to_string(c.calls) +
                               R"(,"events":0,"call_limit":3,"event_limit":60000,"native":0,"interpreted":)" +
                               std::to_string(c.calls) + R"(,"irq":0,"complete":)" +
                               (c.complete ? "true" : "false") + "}");
    }
}

}  // namespace
}  // namespace kov
