// The checkpoint file reader and the continuation permit reader on any
// bytes, read from a real file as the program reads them. The first byte
// picks the reader; for checkpoint files it may also ask for the header's
// lengths, identity and body digest to be made right, so that the host
// section, the title section and the machine payload behind them are
// reached. The machine payload is held as a skeleton of a busy System Card
// machine's payload (tests/fuzz/support/payload_machines): the harness puts
// its big blocks back, and a payload of the magic alone stands for the
// machine's own, which the mutator then starts from; so a file reaches the
// checks of the host state against the decoded machine. A refusal is a
// kov::Fault, or for the header and host section an ArchiveError with one
// of the archive's messages; the live machine the file is decoded against
// is never changed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checkpoint/archive.hpp"
#include "checkpoint/checkpoint_file.hpp"
#include "checkpoint/continuation_permit.hpp"
#include "checkpoint/machine_checkpoint.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"
#include "tests/fuzz/support/payload_machines.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using namespace kov;
using Bytes = std::vector<unsigned char>;

const fuzz::Refusal archive_refusal{{
    "truncated checkpoint",
    "invalid checkpoint boolean",
    "checkpoint string exceeds bounds",
    "checkpoint vector exceeds bounds",
}};

const fuzz::Refusal permit_refusal{{
    "invalid checkpoint continuation permit",
    "checkpoint continuation permit exceeds bounded read",
    "checkpoint continuation permit digest mismatch",
    "unsupported checkpoint continuation permit",
    "invalid checkpoint continuation permit fields",
    "trailing checkpoint continuation permit fields",
}};

const std::string identity(64, 'a');
constexpr std::string_view core_magic("KOVCORE\0", 8);

fuzz::BusyMachine& live() { return fuzz::busy_machine(fuzz::PayloadMachine::system_card); }

// Where the payload skeleton of a checkpoint input starts: the first core
// magic behind the file header, if any.
std::size_t payload_start(std::span<const std::uint8_t> file) {
    if (file.size() < checkpoint_file::header_bytes) return file.size();
    const std::string_view text = fuzz::text_of(file);
    const std::size_t at = text.find(core_magic, checkpoint_file::header_bytes);
    return at == std::string_view::npos ? file.size() : at;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Makes the header agree with the body: identity, body digest and length.
void repair(Bytes& file) {
    if (file.size() < checkpoint_file::header_bytes) return;
    put_u32(file, 16, 64);
    std::copy(identity.begin(), identity.end(), file.begin() + 20);
    put_u32(file, 84, 64);
    const std::span<const unsigned char> body(file.data() + checkpoint_file::header_bytes,
                                              file.size() - checkpoint_file::header_bytes);
    const std::string digest = checkpoint_hash(body);
    std::copy(digest.begin(), digest.end(), file.begin() + 88);
    const std::uint64_t length = body.size();
    for (int i = 0; i < 8; ++i) file[152 + i] = static_cast<unsigned char>(length >> (8 * i));
}

// The file an input stands for: its bytes up to the payload skeleton, then
// the payload that the skeleton fills to. Its buffer lives on: fresh
// megabytes for every input would cost more than the reader.
Bytes& file_of(std::span<const std::uint8_t> bytes) {
    static Bytes file;
    const std::size_t start = payload_start(bytes);
    const std::span<const std::uint8_t> skeleton = bytes.subspan(start);
    std::span<const unsigned char> payload;
    if (skeleton.size() == core_magic.size()) {
        payload = live().payload;
    } else if (!skeleton.empty()) {
        payload = live().fill(skeleton);
    }
    file.assign(bytes.begin(), bytes.begin() + start);
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

void checkpoint_file_case(std::uint8_t mode, std::span<const std::uint8_t> bytes) {
    Bytes& file = file_of(bytes);
    if (mode & 2) repair(file);
    const auto path = fuzz::scratch() / "fuzz.kovc";
    fuzz::write_file(path, std::span<const std::uint8_t>(file.data(), file.size()));
    const CheckpointAdapterBinding binding{std::string(64, 'b'), static_cast<std::size_t>(mode >> 4)};
    const std::string file_digest = checkpoint_hash(file);
    const std::string expected = (mode & 4) ? file_digest : std::string();
    try {
        const CheckpointFile loaded =
            load_checkpoint_file(path, identity, live().bus, expected, (mode & 8) ? &binding : nullptr);
        fuzz::require(loaded.machine != nullptr, "a load returned no machine");
        fuzz::require(loaded.sha256 == file_digest, "a load reported another file digest");
        for (const auto mask : loaded.host.scripted) fuzz::require(mask <= 4095, "a scripted mask above 12 bits");
        for (const auto mask : loaded.host.remote) fuzz::require(mask <= 4095, "a remote mask above 12 bits");
        fuzz::require(loaded.host.source_wav_frames <= loaded.machine->bus.audio_output.frames,
                      "a WAV cursor past the produced frames");
    } catch (const checkpoint::ArchiveError& error) {
        if (!archive_refusal.known(error.what())) {
            fuzz::finding(std::string("archive refusal with an unknown message: ") + error.what());
        }
        fuzz::trace_refusal(error.what());
    } catch (const Fault& error) {
        fuzz::require(*error.what() != '\0', "a refusal without a message");
        fuzz::trace_refusal(error.what());
    } catch (const std::exception& error) {
        fuzz::finding(std::string("exception of type ") + typeid(error).name() + ": " + error.what());
    }
}

void permit_case(std::span<const std::uint8_t> bytes) {
    const auto path = fuzz::scratch() / "fuzz.permit";
    fuzz::write_file(path, bytes);
    CheckpointContinuation permit;
    const bool read = fuzz::accepted<Fault>(
        [&] { permit = read_checkpoint_continuation(path, checkpoint_hash(bytes)); }, permit_refusal);
    if (!read) return;
    for (const std::string* field : {&permit.source_identity, &permit.destination_identity,
                                     &permit.checkpoint_sha256, &permit.receipt_sha256}) {
        fuzz::require(checkpoint_hex_identity(*field), "an accepted permit holds a malformed digest");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    live();
    return 0;
}

// A checkpoint input whose payload is the magic alone grows into the
// machine's skeleton before it is mutated.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int) {
    if (size > 1 && (data[0] & 1) == 0) {
        const std::size_t start = 1 + payload_start(std::span(data + 1, size - 1));
        const fuzz::BusyMachine& machine = live();
        if (size - start == core_magic.size() && start + machine.skeleton.size() <= max_size) {
            std::memcpy(data + start, machine.skeleton.data(), machine.skeleton.size());
            size = start + machine.skeleton.size();
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] & 1) {
        permit_case(rest);
    } else {
        checkpoint_file_case(data[0], rest);
    }
    return 0;
}
