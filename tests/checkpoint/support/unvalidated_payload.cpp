/*
 * Writes a machine to bytes through one codec over one writer. The magic and schema go first, then
 * the processor, the bus, and the sound and CD group; the finished buffer is moved on by take().
 */
#include "tests/checkpoint/support/unvalidated_payload.hpp"

#include "checkpoint/payload_codec.hpp"

namespace kov::test {

std::vector<unsigned char> encode_unvalidated(const Bus& bus, const Cpu& cpu) {
    checkpoint::Writer out(checkpoint::checkpoint_reserve_bytes);
    out(checkpoint::detail::core_magic, checkpoint::detail::core_schema);
    checkpoint::detail::FieldCodec<checkpoint::Writer> codec(out, bus.cd_control.provider);
    codec.record(cpu);
    codec.record(bus);
    // The sound and CD group closes the payload.
    codec.record(bus.cd_control);
    codec.record(bus.psg);
    codec.record(bus.adpcm);
    codec.record(bus.audio_output);
    return out.take();
}

}  // namespace kov::test
