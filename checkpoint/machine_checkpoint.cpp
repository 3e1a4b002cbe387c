// The machine payload as a whole: its header, the processor and the core
// groups through the field codec, then the sound and CD group; and the
// decoder's fixed order of checks before a decoded machine is handed out.
#include "checkpoint/machine_checkpoint.hpp"

#include <utility>

#include "checkpoint/archive.hpp"
#include "checkpoint/audio_checkpoint.hpp"
#include "checkpoint/machine_validation.hpp"
#include "checkpoint/payload_codec.hpp"
#include "checkpoint/payload_messages.hpp"
#include "platform/fault.hpp"

namespace kov {
namespace {

namespace message = checkpoint::message;
using checkpoint::detail::core_magic;
using checkpoint::detail::core_schema;

// A payload holds the machine as of one tick, so every device is brought to
// the processor's tick before anything of it is read.
void bring_devices_up_to(Bus& bus, const Cpu& cpu) { bus.sync(cpu); }

// What a device keeps beside its state, derived from it, is rebuilt for a
// decoded machine here (the bus rebuilds its plain-bank table itself as its
// fields are read). The frame buffers keep room for the largest picture, so
// that drawing and swapping frames never allocate.
void restore_derived_state(Bus& bus) {
    VideoOutput& out = bus.vdc.video_output;
    if (out.enabled) {
        out.front.rgb.reserve(video_frame_capacity);
        out.back.rgb.reserve(video_frame_capacity);
    }
}

std::unique_ptr<MachineCheckpoint> decode(std::span<const unsigned char> payload, const Bus& live) {
    // Refused before anything is allocated.
    if (payload.size() > checkpoint::archive_cap_bytes) throw Fault(message::payload_too_large);
    checkpoint::Reader in(payload);
    std::array<unsigned char, 8> magic{};
    std::uint32_t schema = 0;
    in(magic, schema);
    if (magic != core_magic || schema != core_schema) throw Fault(message::unsupported_schema);

    auto decoded = std::make_unique<MachineCheckpoint>();
    Bus& bus = decoded->bus;
    // The disc reader is never carried: the decoded unit shares the live one
    // from the start, so that references to it can be bound while reading.
    bus.cd_control.provider = live.cd_control.provider;
    checkpoint::detail::FieldCodec<checkpoint::Reader> codec(in, bus.cd_control.provider);
    codec.record(decoded->cpu);
    codec.record(bus);
    checkpoint::read_audio(in, bus);
    if (in.remaining() != 0) throw Fault(message::trailing_bytes);

    checkpoint::validate(bus, decoded->cpu);
    checkpoint::compare_configuration(bus, live);
    restore_derived_state(bus);
    return decoded;
}

}  // namespace

std::vector<unsigned char> encode_checkpoint(Bus& bus, const Cpu& cpu) {
    bring_devices_up_to(bus, cpu);
    const Bus& machine = bus;
    checkpoint::validate(machine, cpu);
    checkpoint::Writer out(checkpoint::checkpoint_reserve_bytes);
    out(core_magic, core_schema);
    checkpoint::detail::FieldCodec<checkpoint::Writer> codec(out, machine.cd_control.provider);
    codec.record(cpu);
    codec.record(machine);
    checkpoint::write_audio(out, machine);
    return out.take();
}

std::unique_ptr<MachineCheckpoint> decode_checkpoint(std::span<const unsigned char> payload, const Bus& live) {
    try {
        return decode(payload, live);
    } catch (const checkpoint::ArchiveError& error) {
        // Callers of the decoder see only kov::Fault.
        throw Fault(error.what());
    }
}

void restore_checkpoint(Bus& bus, Cpu& cpu, std::span<const unsigned char> payload) {
    std::unique_ptr<MachineCheckpoint> decoded = decode_checkpoint(payload, bus);
    bus = std::move(decoded->bus);
    cpu = decoded->cpu;
}

}  // namespace kov
