// The machine payload decoder on damaged payloads of busy machines of every
// memory profile (no profile, System Card, super System Card with Arcade
// Card and captured Q, base, populous and SF2 HuCards). An input is a
// machine byte and a payload skeleton: the payload's fields without its big
// blocks, which the harness puts back (tests/fuzz/support/payload_machines).
// An input of the machine byte alone stands for the machine's own payload,
// and the mutator starts from that skeleton. A refusal is a kov::Fault; an
// accepted payload is a machine that encodes back to the same bytes and
// survives a second round unchanged; the live machine is never touched.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "checkpoint/machine_checkpoint.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"
#include "tests/fuzz/support/payload_machines.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using namespace kov;
using Bytes = std::vector<unsigned char>;

fuzz::BusyMachine& machine_of(std::uint8_t byte) {
    return fuzz::busy_machine(static_cast<fuzz::PayloadMachine>(byte % fuzz::payload_machine_count));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (std::uint8_t kind = 0; kind < fuzz::payload_machine_count; ++kind) machine_of(kind);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int) {
    if (size == 1) {
        const Bytes& skeleton = machine_of(data[0]).skeleton;
        if (1 + skeleton.size() <= max_size) {
            std::memcpy(data + 1, skeleton.data(), skeleton.size());
            size = 1 + skeleton.size();
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    fuzz::BusyMachine& live = machine_of(data[0]);
    const std::span<const unsigned char> payload =
        size == 1 ? std::span<const unsigned char>(live.payload) : live.fill(std::span(data + 1, size - 1));
    std::unique_ptr<MachineCheckpoint> decoded;
    const bool ok = fuzz::accepted<Fault>([&] { decoded = decode_checkpoint(payload, live.bus); });
    // The decoder only reads the live machine; an encode of it is the slowest
    // part of an input, so every 64th input checks that it stayed as it was.
    static unsigned inputs = 0;
    if (++inputs % 64 == 0 && encode_checkpoint(live.bus, live.cpu) != live.payload) {
        fuzz::finding("the decoder changed the live machine");
    }
    if (!ok) return 0;

    // A decoded machine passed every rule, so it encodes; the encoding is
    // canonical, so it gives back the accepted bytes.
    const Bytes again = encode_checkpoint(decoded->bus, decoded->cpu);
    if (!std::equal(again.begin(), again.end(), payload.begin(), payload.end())) {
        fuzz::finding("an accepted payload encodes again differently");
    }
    std::unique_ptr<MachineCheckpoint> second;
    if (!fuzz::accepted<Fault>([&] { second = decode_checkpoint(again, live.bus); })) {
        fuzz::finding("a payload encoded from a decoded machine is refused");
    }
    if (encode_checkpoint(second->bus, second->cpu) != again) fuzz::finding("a second round changed the payload");
    return 0;
}
