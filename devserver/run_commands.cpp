// The commands that control the run: pause and resume, frame stepping, the
// instruction probe, remote pad input, processor edits, checkpoints and quit.
// Each makes its checks in a fixed order and changes nothing of the server
// until all of them have passed.
#include <array>
#include <limits>

#include "devserver/dev_commands.hpp"
#include "devserver/protocol_text.hpp"
#include "platform/fault.hpp"

namespace kov::detail::dev {
namespace {

constexpr std::uint64_t max_pad_mask = 0x0FFF;  // twelve buttons
constexpr std::uint64_t max_pad_port = 4;       // five controller slots
constexpr std::uint64_t max_step_frames = 600;

// The callback is optional; a host that sets none is simply not told.
void input_changed(const Request& r) {
    if (r.snapshot.input_changed) r.snapshot.input_changed();
}

// Shared body of step_frames and reference_frames. Once the snapshot reports reference execution,
// the plain form is refused, so a client cannot slip back to it by stepping.
void step_or_reference_frames(Request& r, bool reference) {
    DevServer::Impl& s = r.server;
    const DevSnapshot& snap = r.snapshot;
    if (s.running()) throw Fault("instruction probe is active");
    r.fields.require_allowed_fields({"frames"});
    if (!reference && snap.reference) throw Fault("reference execution requires reference_frames");
    if (reference && (!s.pause_requested || s.target_pending(snap.frame)))
        throw Fault("reference execution requires a quiescent remote pause");
    if (snap.local_paused) throw Fault("release the local desktop pause before stepping frames");
    const std::uint64_t frames = r.fields.integer_field("frames");
    // frames is bounded first, so the subtraction cannot wrap. It keeps the target from
    // overflowing: with 600 frames, a current frame above the 64-bit maximum minus 600 is refused.
    if (frames < 1 || frames > max_step_frames || snap.frame > std::numeric_limits<std::uint64_t>::max() - frames)
        throw Fault("frame count out of range");
    if (reference) {
        // Comes after the argument checks, so a request with a bad frame count never switches the
        // host to reference execution.
        if (!snap.begin_reference) throw Fault("reference execution requires explicit host opt-in");
        snap.begin_reference();
        s.yield_after_response = true;
    }
    s.pause_requested = true;
    s.stepping = true;
    // The target is absolute: at frame 100 a request for 5 frames gives 105, which the client gets
    // back to wait for.
    s.target_frame = snap.frame + frames;
    append_number(r.out, "target_frame", s.target_frame);
}

// Shared body of run_until and reference_until. The probe starts from the location and ticks of
// this snapshot, which is why the server must be in a quiescent remote pause.
void probe_until(Request& r, bool reference) {
    DevServer::Impl& s = r.server;
    const DevSnapshot& snap = r.snapshot;
    r.fields.require_allowed_fields({"pc", "mpr", "mpr_mask", "instructions", "ticks"});
    if (!s.quiescent_remote_pause(snap) || !snap.location)
        throw Fault("instruction probe requires a quiescent supported host");
    if (!reference && snap.reference) throw Fault("reference execution requires reference_until");
    const std::uint64_t pc = r.fields.integer_field("pc");
    const std::uint64_t mask = r.fields.integer_field("mpr_mask", 255, false);
    const std::uint64_t instructions = r.fields.integer_field("instructions");
    const std::uint64_t ticks = r.fields.integer_field("ticks");
    const std::vector<std::uint8_t> mpr = decode_hex(r.fields.string_field("mpr"));
    // decode_hex accepts 1 to 256 bytes, so the length needs its own test: exactly 16 digits fill
    // the eight-byte target, and a longer list would overrun it in the copy below.
    if (pc > 0xFFFF || mask > 0xFF || mpr.size() != 8) throw Fault("invalid instruction probe mapping");
    std::array<std::uint8_t, 8> target{};
    std::copy(mpr.begin(), mpr.end(), target.begin());

    // Built as a local, so that an exception from start or a missing opt-in leaves the server's
    // current window as it was.
    DevInstructionWindow probe;
    probe.start(snap.location(), snap.ticks, static_cast<std::uint16_t>(pc), target,
                static_cast<std::uint8_t>(mask), instructions, ticks);
    if (reference) {
        if (!snap.begin_reference) throw Fault("reference execution requires host opt-in");
        snap.begin_reference();
    }
    // The pause stays requested, so the machine is held again at the
    // boundary where the probe stops.
    s.window = probe;
    s.pause_requested = true;
    // A frame target and a probe are separate ways to advance; starting the probe drops the
    // stepping one.
    s.stepping = false;
    s.yield_after_response = true;
    append_json(r.out, "instruction_window", s.window.json());
}

// Shared body of save_checkpoint and load_checkpoint. It asks for quiescent_pause, where the probe
// and processor edits ask for quiescent_remote_pause.
void checkpoint(Request& r, bool load) {
    DevServer::Impl& s = r.server;
    const DevSnapshot& snap = r.snapshot;
    r.fields.require_allowed_fields({"name"});
    if (!s.quiescent_pause(snap)) throw Fault("checkpoints require a quiescent pause");
    const auto& callback = load ? snap.load_checkpoint : snap.save_checkpoint;
    if (!callback) throw Fault("developer checkpoints require explicit host opt-in");
    const std::string name = r.fields.string_field("name");
    // The callback runs before the flags below change, so a load that throws leaves the pause
    // state alone. Its result is inserted unquoted and must itself be JSON.
    append_json(r.out, "checkpoint", callback(name));
    if (load) {
        // The restored machine stays held until the client lets it run.
        s.pause_requested = true;
        s.stepping = false;
        s.yield_after_response = true;
    }
}

}  // namespace

void ping(Request& r) {
    r.fields.require_allowed_fields({});
    r.out += ",\"protocol\":\"kov-dev-1\"";
}

void status(Request& r) {
    const DevServer::Impl& s = r.server;
    const DevSnapshot& snap = r.snapshot;
    r.fields.require_allowed_fields({});
    append_number(r.out, "frame", snap.frame);
    append_number(r.out, "ticks", snap.ticks);
    // True for either kind of pause; local_paused, sent separately, lets the client tell which one
    // holds the machine.
    append_bool(r.out, "paused", snap.local_paused || s.remote_pause(snap.frame));
    append_bool(r.out, "local_paused", snap.local_paused);
    // The empty object keeps the reply valid JSON when the host supplies no status.
    append_json(r.out, "host", snap.status ? snap.status() : std::string("{}"));
    if (s.window.state != DevProbeState::idle) append_json(r.out, "instruction_window", s.window.json());
}

void set_input(Request& r) {
    r.fields.require_allowed_fields({"mask", "port"});
    const std::uint64_t mask = r.fields.integer_field("mask");
    const std::uint64_t port = r.fields.integer_field("port", 0, false);
    if (mask > max_pad_mask || port > max_pad_port) throw Fault("input mask or port out of range");
    // The port indexes the array directly, so the range check above must stay ahead of this line.
    // The new mask replaces the old one; bits are not merged.
    r.server.remote_masks[port] = static_cast<std::uint16_t>(mask);
    input_changed(r);
}

void clear_input(Request& r) {
    r.fields.require_allowed_fields({"port"});
    // Presence decides, not the value: port 0 clears only the first slot, while a request without
    // a port clears them all.
    if (r.fields.has("port")) {
        const std::uint64_t port = r.fields.integer_field("port");
        if (port > max_pad_port) throw Fault("input port out of range");
        r.server.remote_masks[port] = 0;
    } else {
        r.server.remote_masks.fill(0);
    }
    input_changed(r);
}

// Has no precondition on the run state: it replaces whatever probe window is set and cancels frame
// stepping, where resume refuses while a probe runs.
void pause(Request& r) {
    r.fields.require_allowed_fields({});
    r.server.window = DevInstructionWindow{};
    r.server.pause_requested = true;
    r.server.stepping = false;
}

void resume(Request& r) {
    r.fields.require_allowed_fields({});
    if (r.server.running()) throw Fault("instruction probe is active");
    // Once reference execution is chosen the machine may only advance in
    // bounded reference runs.
    if (r.snapshot.reference) throw Fault("reference execution requires bounded reference_frames");
    r.server.pause_requested = false;
    r.server.stepping = false;
}

// Only raises a flag and releases the remote buttons; the handler returns normally, so the client
// still gets its reply.
void quit(Request& r) {
    r.fields.require_allowed_fields({});
    r.server.quit_received = true;
    r.server.remote_masks.fill(0);
}

void step_frames(Request& r) { step_or_reference_frames(r, false); }
void reference_frames(Request& r) { step_or_reference_frames(r, true); }
void run_until(Request& r) { probe_until(r, false); }
void reference_until(Request& r) { probe_until(r, true); }

void write_cpu(Request& r) {
    DevServer::Impl& s = r.server;
    const DevSnapshot& snap = r.snapshot;
    r.fields.require_allowed_fields({"data", "expected"});
    if (!s.quiescent_remote_pause(snap)) throw Fault("CPU edit requires a quiescent remote pause");
    if (!snap.write_cpu) throw Fault("CPU edits require reference and memory-write host opt-in");
    const std::vector<std::uint8_t> data = decode_hex(r.fields.string_field("data"));
    const std::vector<std::uint8_t> expected = decode_hex(r.fields.string_field("expected"));
    // Both strings must decode to the full seed size, since the host receives them as a pair: the
    // new state and the state the client believes is current.
    if (data.size() != cpu_seed_bytes || expected.size() != cpu_seed_bytes)
        throw Fault("CPU seed requires exactly15bytes");
    // Must come before the lines below: if the host throws, the probe window and the yield flag
    // stay unchanged.
    snap.write_cpu(data, expected);
    // A probe measured against the old processor state means nothing now.
    s.window = DevInstructionWindow{};
    s.yield_after_response = true;
    append_number(r.out, "length", cpu_seed_bytes);
}

void save_checkpoint(Request& r) { checkpoint(r, false); }
void load_checkpoint(Request& r) { checkpoint(r, true); }

}  // namespace kov::detail::dev
