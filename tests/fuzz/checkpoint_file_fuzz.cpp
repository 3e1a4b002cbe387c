// The checkpoint file reader and the continuation permit reader on any
// bytes, read from a real file as the program reads them. The first byte
// picks the reader; for checkpoint files it may also ask for the header's
// lengths, identity and body digest to be made right, so that the host
// section, the title section and the machine payload behind them are
// reached. A refusal is a kov::Fault, or for the header and host section an
// ArchiveError with one of the archive's messages; the live machine the
// file is decoded against is never changed.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "checkpoint/archive.hpp"
#include "checkpoint/checkpoint_file.hpp"
#include "checkpoint/continuation_permit.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace {

using namespace kov;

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

// A raw-payload machine with continuous video, the joypad and the audio
// output: a file must agree with its configuration to decode.
struct Live {
    Bus bus;
    Live() {
        for (std::uint32_t bank = 0x80; bank <= 0x87; ++bank) bus.bank_kind[bank] = BankKind::ram;
        bus.bank_kind[work_ram_bank] = BankKind::ram;
        bus.bank_kind[io_bank] = BankKind::io;
        bus.enable_work_ram_mirrors();
        bus.enable_continuous_video();
        bus.enable_joypad(true, false);
        for (std::uint32_t slot = 0; slot < joypad_slots; ++slot) bus.joypad.set_type(slot, 2);
        bus.enable_audio_output(AudioProfile::raw, 44100, AudioTiming::vesk);
    }
};

void put_u32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Makes the header agree with the body: identity, body digest and length.
void repair(std::vector<unsigned char>& file) {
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

void checkpoint_file_case(std::uint8_t mode, std::span<const std::uint8_t> bytes) {
    static Live live;
    std::vector<unsigned char> file(bytes.begin(), bytes.end());
    if (mode & 2) repair(file);
    const auto path = fuzz::scratch() / "fuzz.kovc";
    fuzz::write_file(path, std::span<const std::uint8_t>(file.data(), file.size()));
    const CheckpointAdapterBinding binding{std::string(64, 'b'), static_cast<std::size_t>(mode >> 4)};
    const std::string expected = (mode & 4) ? checkpoint_hash(file) : std::string();
    try {
        const CheckpointFile loaded =
            load_checkpoint_file(path, identity, live.bus, expected, (mode & 8) ? &binding : nullptr);
        fuzz::require(loaded.machine != nullptr, "a load returned no machine");
        fuzz::require(loaded.sha256 == checkpoint_hash(file), "a load reported another file digest");
        for (const auto mask : loaded.host.scripted) fuzz::require(mask <= 4095, "a scripted mask above 12 bits");
        for (const auto mask : loaded.host.remote) fuzz::require(mask <= 4095, "a remote mask above 12 bits");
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
