// Developer checkpoint files (".kovc"): a header bound to the writer's host
// identity and the body's digest, the host's run state, an optional title
// section, and the machine payload. Names are portable basenames inside one
// checkpoint directory; a save never replaces a file and a load reads the
// file once, whole, and checks it before anything is decoded.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checkpoint/machine_checkpoint.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/opcode_table.hpp"
#include "platform/output_file.hpp"

namespace kov {

// What a title adapter saved beside the machine.
struct CheckpointAdapterState {
    std::string binding;  // the adapter's binding digest
    std::vector<unsigned char> state;

    bool operator==(const CheckpointAdapterState&) const = default;
};

// Master-clock ticks between two host services of the run loop (about
// 0.93 ms of guest time). A saved next service point therefore lies at most
// this far ahead of the processor.
inline constexpr std::uint64_t service_interval_ticks = 20000;

// The host's run state at the moment of the save.
struct CheckpointHostState {
    std::array<std::uint16_t, 5> scripted{};  // masks of the input script and --buttons, pad 0 first
    std::array<std::uint16_t, 5> remote{};    // masks the development client holds
    std::uint64_t input_applied = 0;          // input-script events applied
    std::uint64_t memory_requests = 0;        // development memory writes accepted
    std::uint64_t memory_changes = 0;         // bytes they changed
    std::uint64_t source_wav_frames = 0;      // frames written to the WAV capture
    std::uint64_t next_poll = 0;              // tick of the next host service
    std::optional<CheckpointAdapterState> adapter;

    bool operator==(const CheckpointHostState&) const = default;
};

// What a loader expects of a title section.
struct CheckpointAdapterBinding {
    std::string binding;
    std::size_t state_bytes = 0;
};

// A saved or loaded checkpoint: the machine (after a load only), the host
// state and the digests of the whole file and of the machine payload.
struct CheckpointFile {
    std::unique_ptr<MachineCheckpoint> machine;
    CheckpointHostState host;
    std::string sha256;
    std::string payload_sha256;
};

namespace checkpoint_file {

inline constexpr char magic[8] = {'K', 'O', 'V', 'D', 'E', 'V', 'C', 'P'};
inline constexpr char adapter_magic[8] = {'K', 'O', 'V', 'T', 'I', 'T', 'L', 'E'};
inline constexpr std::uint32_t schema_plain = 1;
inline constexpr std::uint32_t schema_with_adapter = 2;
// The header carries the interface version of translated code.
using kov::runtime_abi;
inline constexpr std::uint32_t adapter_version = 1;
inline constexpr std::size_t adapter_state_limit = 4160;
inline constexpr std::size_t header_bytes = 160;
inline constexpr std::size_t host_section_bytes = 60;
inline constexpr std::size_t max_name_chars = 96;

}  // namespace checkpoint_file

// Checks a basename and the directory; returns directory / name. The file
// may or may not exist. Throws kov::Fault.
std::filesystem::path checkpoint_path(const std::filesystem::path& directory, const std::string& name);

// The start-up check of --checkpoint-dir: refuses a link, makes the
// directory canonical (a failure raises std::filesystem::filesystem_error)
// and tries a probe name in it. Every later checkpoint name is joined to the
// directory returned.
std::filesystem::path prepare_checkpoint_directory(const std::filesystem::path& given);

// The host section, with the title section when `host.adapter` is present.
std::vector<unsigned char> encode_checkpoint_host(const CheckpointHostState& host);

// Writes a new checkpoint file at `path` (a name from checkpoint_path).
// The bytes go to a temporary name beside it, are synced, and are then
// published under `path` without replacing anything, and the directory is
// synced; when the save fails nothing stands under `path` and the temporary
// file is gone. `bus` is brought up to the processor's tick first, which
// changes no state a guest or a checkpoint can see. The returned file has no
// machine.
CheckpointFile save_checkpoint_file(const std::filesystem::path& path, const std::string& identity, Bus& bus,
                                    const Cpu& cpu, const CheckpointHostState& host, const OutputFaults& faults = {});

// Reads, checks and decodes the file against `live`, which it only reads.
// `identity` is the identity the file must carry; an empty `expected_sha256`
// prescribes no file digest; `adapter` is null when no title section is
// expected. Throws kov::Fault, or checkpoint::ArchiveError for a truncated
// header or host section.
CheckpointFile load_checkpoint_file(const std::filesystem::path& path, const std::string& identity, const Bus& live,
                                    const std::string& expected_sha256, const CheckpointAdapterBinding* adapter);

namespace detail {

// The checks of a load on bytes already read (every step after the read).
CheckpointFile decode_checkpoint_file(std::span<const unsigned char> file, const std::string& identity,
                                      const Bus& live, const std::string& expected_sha256,
                                      const CheckpointAdapterBinding* adapter);

// The temporary name of a save's attempt: the target's name followed by
// ".kov-save-PID-TICKS-ATTEMPT"; never itself a checkpoint basename.
std::filesystem::path checkpoint_temporary_name(const std::filesystem::path& target, std::uint64_t process_id,
                                                std::uint64_t ticks_ms, std::uint32_t attempt);

// The process identifier in `name` when it is exactly a temporary name that
// checkpoint_temporary_name gives for a valid basename; none otherwise.
std::optional<std::uint64_t> checkpoint_temporary_writer(const std::string& name);

}  // namespace detail

}  // namespace kov
