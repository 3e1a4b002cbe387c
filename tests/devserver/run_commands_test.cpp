// The commands that control the run, against a recording host: the order
// of their checks, their answers when the host offers no callback, what
// they change of the pause, stepping and probe, and the remote pad masks.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "devserver/dev_server.hpp"
#include "tests/devserver/support/command_table.hpp"
#include "tests/devserver/support/fake_host.hpp"

namespace kov {
namespace {

using test::answer;
using test::CommandRow;
using test::FakeHost;
using test::impl_of;
using test::run_rows;

// Sends single request lines to a development server through answer(), with no socket involved,
// and compares the response text, the server's state and the fake host's recorded calls. The table
// tests start from a server and host built afresh for each row, while the later tests keep one
// server and let commands build on each other. Most requests pass through request(), which fixes
// the id at 5, so expected responses carry the same id. The probe requests share the constant
// below, whose pc 57344 is 0xE000 and whose eight mapping bytes must match what a test later
// reports at the target.
constexpr const char* probe_fields = R"("pc":57344,"mpr":"ff00f8f9fafbfcfd","instructions":10,"ticks":99)";

// The comma before the extra fields is added only when there are some, so a bare command stays
// valid JSON. For example, request("ping") gives {"id":5,"cmd":"ping"}, while passing "x":1
// appends it after a comma.
std::string request(const char* cmd, const std::string& fields = "") {
    return std::string(R"({"id":5,"cmd":")") + cmd + "\"" + (fields.empty() ? "" : ",") + fields + "}";
}

// The message is inserted without JSON escaping, so it must not contain quotes or backslashes.
// Comparisons are on the whole line, which makes the wording of each refusal part of what is
// tested.
std::string error(const char* message) { return std::string(R"({"id":5,"ok":false,"error":")") + message + "\"}"; }

// The complete answer of a command that has nothing to report; a response with extra fields does
// not equal it.
const std::string ok = R"({"id":5,"ok":true})";

// Many rows give the server two reasons to refuse, and the message that comes back shows which
// check runs first. For resume, an active probe plus an unknown field reports the field, and a
// probe plus reference execution reports the probe, so the order is fields, probe, reference. For
// step_frames the probe comes before the fields. Reordering checks in a command therefore breaks
// rows here even when the set of refusals stays the same.
TEST(RunCommands, ChecksInTheirOrder) {
    // Thirty hex digits are the 15 bytes a CPU seed must have. The rows with 28 and 32 digits (14
    // and 16 bytes) sit on either side of that length, one in data and the other in expected, so
    // both fields are held to it.
    const std::string seed = std::string(30, '0');
    const std::string seed_fields = R"("data":")" + seed + R"(","expected":")" + seed + "\"";
    const std::string probe = probe_fields;
    // The window as reported right after a probe starts: nothing counted yet. The request carries
    // no mpr_mask, so the 255 here also pins the default, under which all eight mapping bytes
    // count.
    const std::string probing_json =
        R"({"schema":1,"state":"running","native_steps":0,"interpreter_steps":0,"ticks":0,"target_pc":57344,"mpr_mask":255})";
    // The last column matters as much as the response: "location" beside an error means the
    // request passed the checks that need no host and was refused only afterwards. That happens
    // with mask 127 and pc 57344: 57344 / 8192 is slot 7, and 127 leaves bit 7 clear, so the
    // target's own slot is not covered. Successful frame targets count from the host's frame 100,
    // so 600 frames give 700. Designated initializers must follow the order of the fields in
    // ServerState.
    const std::vector<CommandRow> rows = {
        // ping and status take no fields and have no gate.
        {{.remote = false, .probe = true}, request("ping"), R"({"id":5,"ok":true,"protocol":"kov-dev-1"})", ""},
        {{}, request("ping", R"("x":1)"), error("unknown request field"), ""},
        {{}, request("status", R"("x":1)"), error("unknown request field"), ""},
        // resume: fields, then the probe, then reference execution.
        {{.probe = true}, request("resume", R"("x":1)"), error("unknown request field"), ""},
        {{.probe = true, .reference = true}, request("resume"), error("instruction probe is active"), ""},
        {{.reference = true}, request("resume"), error("reference execution requires bounded reference_frames"), ""},
        {{.remote = false}, request("resume"), ok, ""},
        // step_frames and reference_frames.
        {{.probe = true}, request("step_frames", R"("x":1)"), error("instruction probe is active"), ""},
        {{.local = true, .reference = true}, request("step_frames", R"("x":1)"), error("unknown request field"), ""},
        {{.local = true, .reference = true}, request("step_frames", R"("frames":1)"), error("reference execution requires reference_frames"), ""},
        {{.local = true}, request("step_frames", R"("frames":0)"), error("release the local desktop pause before stepping frames"), ""},
        {{}, request("step_frames"), error("missing frames"), ""},
        {{}, request("step_frames", R"("frames":0)"), error("frame count out of range"), ""},
        {{}, request("step_frames", R"("frames":601)"), error("frame count out of range"), ""},
        {{}, request("step_frames", R"("frames":600)"), R"({"id":5,"ok":true,"target_frame":700})", ""},
        {{.remote = false, .target = true}, request("step_frames", R"("frames":1)"), R"({"id":5,"ok":true,"target_frame":101})", ""},
        {{.remote = false, .local = true, .reference = true}, request("reference_frames", R"("frames":1)"), error("reference execution requires a quiescent remote pause"), ""},
        {{.target = true, .local = true}, request("reference_frames", R"("frames":1)"), error("reference execution requires a quiescent remote pause"), ""},
        {{.local = true, .reference = true}, request("reference_frames", R"("frames":1)"), error("release the local desktop pause before stepping frames"), ""},
        {{.without = "begin_reference"}, request("reference_frames", R"("frames":601)"), error("frame count out of range"), ""},
        {{.without = "begin_reference"}, request("reference_frames", R"("frames":1)"), error("reference execution requires explicit host opt-in"), ""},
        {{.reference = true}, request("reference_frames", R"("frames":2)"), R"({"id":5,"ok":true,"target_frame":102})", "begin_reference"},
        // run_until and reference_until.
        {{.remote = false}, request("run_until", R"("x":1)"), error("unknown request field"), ""},
        {{.remote = false}, request("run_until", probe), error("instruction probe requires a quiescent supported host"), ""},
        {{.probe = true}, request("run_until", probe), error("instruction probe requires a quiescent supported host"), ""},
        {{.target = true}, request("run_until", probe), error("instruction probe requires a quiescent supported host"), ""},
        {{.local = true}, request("run_until", probe), error("instruction probe requires a quiescent supported host"), ""},
        {{.without = "location"}, request("run_until", probe), error("instruction probe requires a quiescent supported host"), ""},
        {{.reference = true}, request("run_until"), error("reference execution requires reference_until"), ""},
        {{}, request("run_until", R"("pc":1,"mpr":"zz","instructions":10)"), error("missing ticks"), ""},
        {{}, request("run_until", R"("pc":1,"mpr_mask":"ff","instructions":10,"ticks":5)"), error("expected integer mpr_mask"), ""},
        {{}, request("run_until", R"("pc":1,"mpr":"zz","instructions":10,"ticks":5)"), error("memory data must contain only hex digits"), ""},
        {{}, request("run_until", R"("pc":1,"mpr":"000102030405060","instructions":10,"ticks":5)"), error("memory hex must contain 1..256 complete bytes"), ""},
        {{}, request("run_until", R"("pc":1,"mpr":"00010203040506","instructions":10,"ticks":5)"), error("invalid instruction probe mapping"), ""},
        {{}, request("run_until", R"("pc":65536,"mpr":"0001020304050607","instructions":10,"ticks":5)"), error("invalid instruction probe mapping"), ""},
        {{}, request("run_until", R"("pc":1,"mpr":"0001020304050607","mpr_mask":256,"instructions":10,"ticks":5)"), error("invalid instruction probe mapping"), ""},
        {{}, request("run_until", R"("pc":57344,"mpr":"0001020304050607","mpr_mask":127,"instructions":10,"ticks":5)"), error("instruction probe requires bounded work and target source mapping"), "location"},
        {{}, request("run_until", probe), (std::string(R"({"id":5,"ok":true,"instruction_window":)") + probing_json + "}"), "location"},
        {{.without = "begin_reference"}, request("reference_until", probe), error("reference execution requires host opt-in"), "location"},
        {{.reference = true}, request("reference_until", probe), (std::string(R"({"id":5,"ok":true,"instruction_window":)") + probing_json + "}"), "location; begin_reference"},
        // write_cpu.
        {{.remote = false, .without = "write_cpu"}, request("write_cpu", R"("x":1)"), error("unknown request field"), ""},
        {{.local = true, .without = "write_cpu"}, request("write_cpu"), error("CPU edit requires a quiescent remote pause"), ""},
        {{.without = "write_cpu"}, request("write_cpu"), error("CPU edits require reference and memory-write host opt-in"), ""},
        {{}, request("write_cpu", R"("data":"00")"), error("missing expected"), ""},
        {{}, request("write_cpu", R"("data":"0g","expected":5)"), error("memory data must contain only hex digits"), ""},
        {{}, request("write_cpu", R"("data":")" + std::string(28, '0') + R"(","expected":")" + seed + "\""), error("CPU seed requires exactly15bytes"), ""},
        {{}, request("write_cpu", R"("data":")" + seed + R"(","expected":")" + std::string(32, '0') + "\""), error("CPU seed requires exactly15bytes"), ""},
        {{}, request("write_cpu", seed_fields), R"({"id":5,"ok":true,"length":15})", ("write_cpu " + seed + " " + seed)},
        // Checkpoints: a quiescent pause of either kind.
        {{.probe = true}, request("save_checkpoint", R"("x":1)"), error("unknown request field"), ""},
        {{.remote = false}, request("save_checkpoint", R"("name":"a")"), error("checkpoints require a quiescent pause"), ""},
        {{.probe = true}, request("save_checkpoint", R"("name":"a")"), error("checkpoints require a quiescent pause"), ""},
        {{.target = true, .local = true}, request("load_checkpoint", R"("name":"a")"), error("checkpoints require a quiescent pause"), ""},
        {{.without = "save_checkpoint"}, request("save_checkpoint"), error("developer checkpoints require explicit host opt-in"), ""},
        {{.without = "load_checkpoint"}, request("load_checkpoint"), error("developer checkpoints require explicit host opt-in"), ""},
        {{}, request("save_checkpoint", R"("name":1)"), error("expected string name"), ""},
        {{.remote = false, .local = true}, request("save_checkpoint", R"("name":"a.kovc")"), R"({"id":5,"ok":true,"checkpoint":{"saved":true}})", "save_checkpoint a.kovc"},
        {{.local = true}, request("load_checkpoint", R"("name":"b.kovc")"), R"({"id":5,"ok":true,"checkpoint":{"loaded":true}})", "load_checkpoint b.kovc"},
    };
    run_rows(rows);
}

// Missing callbacks fall into two groups. Without status the host object is empty, and without
// input_changed the mask commands still succeed; the other commands here are refused with a fixed
// message. A missing location is reported before any callback runs, whereas a missing
// begin_reference is noticed by reference_until only after location has been asked.
TEST(RunCommands, HostWithoutACallbackGetsTheFixedAnswer) {
    const std::string probe = probe_fields;
    const std::vector<CommandRow> rows = {
        {{.without = "status"}, request("status"), R"({"id":5,"ok":true,"frame":100,"ticks":0,"paused":true,"local_paused":false,"host":{}})", ""},
        {{.without = "input_changed"}, request("set_input", R"("mask":1)"), ok, ""},
        {{.without = "input_changed"}, request("clear_input"), ok, ""},
        {{.reference = true, .without = "begin_reference"}, request("reference_until", probe), error("reference execution requires host opt-in"), "location"},
        {{.without = "begin_reference"}, request("reference_frames", R"("frames":1)"), error("reference execution requires explicit host opt-in"), ""},
        {{.without = "location"}, request("reference_until", probe), error("instruction probe requires a quiescent supported host"), ""},
        {{.without = "write_cpu"}, request("write_cpu"), error("CPU edits require reference and memory-write host opt-in"), ""},
        {{.without = "save_checkpoint"}, request("save_checkpoint", R"("name":"a")"), error("developer checkpoints require explicit host opt-in"), ""},
        {{.without = "load_checkpoint"}, request("load_checkpoint", R"("name":"a")"), error("developer checkpoints require explicit host opt-in"), ""},
    };
    run_rows(rows);
}

// From one state (remote pause, frame stepping that reached frame 7, a probe
// that reached its target) each command leaves the pause, stepping, target,
// probe and yield as the protocol's table says.
TEST(RunCommands, ChangeThePauseSteppingAndProbeAsTheTableSays) {
    const std::string seed = std::string(30, '0');
    // After the request line, the columns hold the expected state once it is answered. Pause and
    // write_cpu drop the finished probe to idle, while resume and frame stepping keep its result.
    // The target stays 7 even where stepping is switched off, because only the stepping flag
    // decides whether it counts. For the two frame commands it becomes 100 + 3 = 103.
    const struct {
        std::string line;
        bool pause;
        bool stepping;
        std::uint64_t target;
        DevProbeState probe;
        bool yield;
    } rows[] = {
        {request("pause"), true, false, 7, DevProbeState::idle, false},
        {request("resume"), false, false, 7, DevProbeState::reached, false},
        {request("step_frames", R"("frames":3)"), true, true, 103, DevProbeState::reached, false},
        {request("reference_frames", R"("frames":3)"), true, true, 103, DevProbeState::reached, true},
        {request("run_until", probe_fields), true, false, 7, DevProbeState::running, true},
        {request("reference_until", probe_fields), true, false, 7, DevProbeState::running, true},
        {request("write_cpu", R"("data":")" + seed + R"(","expected":")" + seed + "\""), true, true, 7,
         DevProbeState::idle, true},
        {request("load_checkpoint", R"("name":"a")"), true, false, 7, DevProbeState::reached, true},
        {request("save_checkpoint", R"("name":"a")"), true, true, 7, DevProbeState::reached, false},
        {request("quit"), true, true, 7, DevProbeState::reached, false},
        {request("status"), true, true, 7, DevProbeState::reached, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        DevServer server(0, true);
        DevServer::Impl& impl = impl_of(server);
        // The host reports frame 100 below, already past target 7, so this stepping counts as
        // finished and the commands that need a quiescent pause are accepted. A target still
        // ahead, such as 101, would have them refused.
        impl.stepping = true;
        impl.target_frame = 7;
        // Starts at tick 0 toward pc 0x10 with an all-zero mapping, allowing 10 instructions and
        // 100 ticks. The update then arrives at 0x10 with the same mapping after 1 native step and
        // 4 ticks, well inside both limits, so the probe ends as reached.
        impl.window.start(DevLocation{}, 0, 0x10, {}, 0xFF, 10, 100);
        impl.window.update(DevLocation{0x10, {}, 1, 0}, 4);
        ASSERT_EQ(impl.window.state, DevProbeState::reached);
        FakeHost host;
        host.frame = 100;
        const std::string response = answer(server, row.line, host.snapshot());
        // Only the beginning is compared, since several of these commands add fields of their own
        // after the ok. The check still rules out a refusal, which would leave the state unchanged
        // and could match a row by accident.
        EXPECT_TRUE(response.starts_with(R"({"id":5,"ok":true)")) << response;
        EXPECT_EQ(impl.pause_requested, row.pause);
        EXPECT_EQ(impl.stepping, row.stepping);
        EXPECT_EQ(impl.target_frame, row.target);
        EXPECT_EQ(impl.window.state, row.probe);
        EXPECT_EQ(impl.yield_after_response, row.yield);
    }
}

TEST(RunCommands, RefusedCommandsChangeNothing) {
    DevServer server(0, true);
    DevServer::Impl& impl = impl_of(server);
    FakeHost host;
    // Five frames below the largest 64-bit value, so a step of 6 would overflow the target and
    // must be refused, while 5 lands exactly on 18446744073709551615 and is allowed.
    host.frame = std::numeric_limits<std::uint64_t>::max() - 5;
    // This copy is taken before any command, to be compared with the window at the end.
    const DevInstructionWindow window = impl.window;
    EXPECT_EQ(answer(server, request("step_frames", R"("frames":6)"), host.snapshot()), error("frame count out of range"));
    EXPECT_EQ(answer(server, request("step_frames", R"("frames":5)"), host.snapshot()),
              R"({"id":5,"ok":true,"target_frame":18446744073709551615})");
    // The accepted step left stepping on with its target five frames ahead. Unless it is cleared,
    // the next commands would be refused for lacking a quiescent pause and would never reach the
    // failing callbacks.
    impl.stepping = false;

    // A failing host callback answers with its message; the server's state
    // stays, since the callback failed before anything was changed.
    host.fault = "checkpoint file refused";
    EXPECT_EQ(answer(server, request("load_checkpoint", R"("name":"a")"), host.snapshot()), error("checkpoint file refused"));
    // The text concerns a checkpoint but begin_reference throws it here, which shows that the
    // host's message is passed on unchanged whichever callback failed.
    EXPECT_EQ(answer(server, request("reference_frames", R"("frames":1)"), host.snapshot()), error("checkpoint file refused"));
    EXPECT_TRUE(impl.pause_requested);
    EXPECT_FALSE(impl.stepping);
    // Both commands ask for a yield when they succeed, so a flag set before the callback had
    // returned would show up here.
    EXPECT_FALSE(impl.yield_after_response);
    EXPECT_EQ(impl.window, window);
}

TEST(RunCommands, PauseAbandonsARunningProbeThatResumeMayNotEnd) {
    DevServer server(0, true);
    FakeHost host;
    // The probe must start away from its target 0xE000, so that it is still running when the next
    // commands arrive.
    host.location = DevLocation{0x1000, {0xFF, 0, 0, 0, 0, 0, 0, 0}, 50, 60};
    // The 18 characters compared end with the comma after true, so a plain ok without further
    // fields does not pass.
    ASSERT_EQ(answer(server, request("run_until", probe_fields), host.snapshot()).substr(0, 18), R"({"id":5,"ok":true,)");
    EXPECT_TRUE(server.instruction_control());
    // The remote pause is still requested, but a running probe overrides it so that instructions
    // can execute toward the target.
    EXPECT_FALSE(server.paused(0));
    EXPECT_EQ(answer(server, request("resume"), host.snapshot()), error("instruction probe is active"));
    EXPECT_EQ(answer(server, request("step_frames", R"("frames":1)"), host.snapshot()), error("instruction probe is active"));
    EXPECT_EQ(answer(server, request("pause"), host.snapshot()), ok);
    EXPECT_FALSE(server.instruction_control());
    EXPECT_TRUE(server.paused(0));
    // An abandoned probe leaves no partial counts behind: the window equals a newly constructed
    // one. This differs from a probe that reached its target, whose result survives a resume.
    EXPECT_EQ(impl_of(server).window, DevInstructionWindow{});
}

TEST(RunCommands, StatusReportsPausesHostAndAProbeThatIsNotIdle) {
    DevServer server(0, false);
    FakeHost host;
    host.frame = 12;
    host.ticks = 345;
    EXPECT_EQ(answer(server, request("status"), host.snapshot()),
              R"({"id":5,"ok":true,"frame":12,"ticks":345,"paused":false,"local_paused":false,"host":{"pc":57344}})");
    // The desktop's pause alone makes the reported paused true, although no client has asked for
    // one; local_paused tells the two cases apart.
    host.local_paused = true;
    EXPECT_EQ(answer(server, request("status"), host.snapshot()),
              R"({"id":5,"ok":true,"frame":12,"ticks":345,"paused":true,"local_paused":true,"host":{"pc":57344}})");
    host.local_paused = false;

    // A probe toward $E000 that reaches it after 3 native and 2 interpreted
    // instructions and 40 ticks stays visible, paused, until replaced.
    ASSERT_TRUE(answer(server, request("pause"), host.snapshot()).ends_with("true}"));
    // These counters, 10 native and 20 interpreted, together with the host's tick 345, become the
    // baseline from which the probe measures its progress.
    host.location = DevLocation{0x1000, {0, 0, 0, 0, 0, 0, 0, 0}, 10, 20};
    ASSERT_TRUE(answer(server, request("run_until", probe_fields), host.snapshot()).starts_with(R"({"id":5,"ok":true,)"));
    EXPECT_EQ(answer(server, request("status"), host.snapshot()),
              R"({"id":5,"ok":true,"frame":12,"ticks":345,"paused":false,"local_paused":false,"host":{"pc":57344},)"
              R"("instruction_window":{"schema":1,"state":"running","native_steps":0,"interpreter_steps":0,"ticks":0,"target_pc":57344,"mpr_mask":255}})");
    // Arrival needs both pc 0xE000 and the eight mapping bytes of the request. The reported
    // progress is the difference from the start: 13 - 10 = 3 native, 22 - 20 = 2 interpreted and
    // 385 - 345 = 40 ticks, within the limits of 10 instructions and 99 ticks.
    server.instruction_boundary(DevLocation{0xE000, {0xFF, 0x00, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD}, 13, 22}, 385);
    EXPECT_TRUE(server.paused(12));
    EXPECT_FALSE(server.instruction_control());
    // Only a running probe blocks resume, so a finished one lets it through, and the status below
    // still carries the result.
    EXPECT_EQ(answer(server, request("resume"), host.snapshot()), ok);
    EXPECT_EQ(answer(server, request("status"), host.snapshot()),
              R"({"id":5,"ok":true,"frame":12,"ticks":345,"paused":false,"local_paused":false,"host":{"pc":57344},)"
              R"("instruction_window":{"schema":1,"state":"reached","native_steps":3,"interpreter_steps":2,"ticks":40,"target_pc":57344,"mpr_mask":255}})");
}

TEST(RunCommands, FrameSteppingPausesOnceTheTargetFrameIsReached) {
    DevServer server(0, false);
    FakeHost host;
    host.frame = 40;
    EXPECT_EQ(answer(server, request("step_frames", R"("frames":2)"), host.snapshot()),
              R"({"id":5,"ok":true,"target_frame":42})");
    EXPECT_FALSE(server.paused(40));
    EXPECT_FALSE(server.paused(41));
    // The comparison is "at or past the target", not equality: frames 40 and 41 run, and 43 is
    // still paused in case the exact frame was missed.
    EXPECT_TRUE(server.paused(42));
    EXPECT_TRUE(server.paused(43));
    EXPECT_EQ(answer(server, request("resume"), host.snapshot()), ok);
    // Frame 42 paused a moment ago; resume has ended the stepping, so the old target no longer
    // holds the machine.
    EXPECT_FALSE(server.paused(42));
}

// A mask has 12 bits, so 4095 is accepted and 4096 refused, and ports run from 0 to 4. Leaving out
// the port means port 0 for set_input but all ports for clear_input.
TEST(RunCommands, RemotePadMasks) {
    DevServer server(0, false);
    FakeHost host;
    // The steps share one server, so their order matters: masks lists the state accumulated so
    // far, and a refused step repeats the masks of the step before it.
    const struct {
        std::string line;
        std::string response;
        std::array<std::uint16_t, 5> masks;
        bool merged;
    } steps[] = {
        {request("set_input", R"("mask":4095)"), ok, {4095, 0, 0, 0, 0}, true},
        {request("set_input", R"("mask":3,"port":4)"), ok, {4095, 0, 0, 0, 3}, true},
        {request("set_input", R"("mask":4096)"), error("input mask or port out of range"), {4095, 0, 0, 0, 3}, false},
        {request("set_input", R"("mask":1,"port":5)"), error("input mask or port out of range"), {4095, 0, 0, 0, 3}, false},
        {request("set_input", R"("port":1)"), error("missing mask"), {4095, 0, 0, 0, 3}, false},
        {request("set_input", R"("mask":1,"slot":1)"), error("unknown request field"), {4095, 0, 0, 0, 3}, false},
        {request("set_input", R"("mask":5,"port":2)"), ok, {4095, 0, 5, 0, 3}, true},
        {request("clear_input", R"("port":5)"), error("input port out of range"), {4095, 0, 5, 0, 3}, false},
        {request("clear_input", R"("port":"0")"), error("expected integer port"), {4095, 0, 5, 0, 3}, false},
        {request("clear_input", R"("port":0)"), ok, {0, 0, 5, 0, 3}, true},
        {request("clear_input"), ok, {0, 0, 0, 0, 0}, true},
        {request("set_input", R"("mask":9,"port":1)"), ok, {0, 9, 0, 0, 0}, true},
        // quit clears every mask without asking the host to merge them.
        {request("quit"), ok, {0, 0, 0, 0, 0}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        // The host is shared by all steps, so its record is emptied to leave only the calls of the
        // current one.
        host.calls.clear();
        EXPECT_EQ(answer(server, step.line, host.snapshot()), step.response);
        EXPECT_EQ(server.input_masks(), step.masks);
        EXPECT_EQ(test::joined(host.calls), step.merged ? "input_changed" : "");
    }
    EXPECT_TRUE(server.quit_requested());
}

TEST(RunCommands, RestoredMasksAreTakenWholeOrNotAtAll) {
    DevServer server(0, false);
    FakeHost host;
    answer(server, request("set_input", R"("mask":7,"port":3)"), host.snapshot());
    // The array replaces what was there rather than merging with it: port 3 held 7 and now holds
    // 4. The 4095 checks that the largest valid mask can be restored.
    server.restore_input_masks({1, 2, 4095, 4, 5});
    EXPECT_EQ(server.input_masks(), (std::array<std::uint16_t, 5>{1, 2, 4095, 4, 5}));
    try {
        // The bad mask comes last, after four valid ones, so an implementation that stored masks
        // while checking them would leave 9s behind and fail the final comparison.
        server.restore_input_masks({9, 9, 9, 9, 4096});
        ADD_FAILURE() << "a mask of 4096 was taken";
    } catch (const Fault& e) {
        EXPECT_STREQ(e.what(), "invalid checkpoint remote input");
    }
    EXPECT_EQ(server.input_masks(), (std::array<std::uint16_t, 5>{1, 2, 4095, 4, 5}));
}

}  // namespace
}  // namespace kov
