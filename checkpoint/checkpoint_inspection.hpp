// Offline reading of one checkpoint file: what it holds (the processor, the
// host state, its digests and a digest that ignores which execution tier
// ran) and the backup RAM it carries, without executing or restoring
// anything. The source must be an ordinary, singly linked file reached
// without links or "..", and the backup-RAM reader accepts only machines
// whose backup RAM is the CD unit's bank F7 alone.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "checkpoint/bram_export.hpp"
#include "checkpoint/checkpoint_file.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"

namespace kov {

// The typed report's record.
struct CheckpointInspection {
    Cpu cpu;
    CheckpointHostState host;  // with its adapter state
    std::string sha256;                 // the whole file
    std::string payload_sha256;         // the machine payload
    std::string host_sha256;            // the host section (and title section)
    std::string tier_neutral_sha256;    // the payload with the tier step counts at 0
    std::optional<std::string> adapter_state_sha256;
    std::uint64_t frame = 0;            // completed-frame sequence number
    std::uint64_t raster_frames = 0;
    std::uint64_t pending_pcm_frames = 0;
    bool joypad_enabled = false;
    std::array<std::uint16_t, 5> pressed{};
};

// The backup-RAM diagnostic's record.
struct CheckpointBramDiagnostic {
    BramImage bram{};
    std::string sha256;
    std::string payload_sha256;
    std::string bram_sha256;
    std::uint64_t frame = 0;
    std::uint64_t raster_frames = 0;
    std::uint64_t pending_pcm_frames = 0;
    Cpu cpu;
    CheckpointHostState host;
};

// Reads the checkpoint at `path`, which must carry `identity` and have the
// whole-file digest `expected_sha256`, decoded against `live` (only read).
// `adapter` is the title section expected, null for none. Throws kov::Fault
// (checkpoint::ArchiveError for a truncated header or host section).
CheckpointInspection inspect_checkpoint_state(const std::filesystem::path& path, const std::string& identity,
                                              const std::string& expected_sha256, const Bus& live,
                                              const CheckpointAdapterBinding* adapter);

// The same for the backup RAM; `live` must have the backup-RAM layout too,
// checked before the file is read.
CheckpointBramDiagnostic inspect_checkpoint_bram(const std::filesystem::path& path, const std::string& identity,
                                                 const std::string& expected_sha256, const Bus& live);

// The layout the backup-RAM diagnostic reads: physical memory, the CD unit
// enabled, no HuCard, and the backup-RAM kind on bank F7 and no other bank.
void require_bram_layout(const Bus& bus);

namespace detail {

// The source rules' messages; the two readers differ only in these words.
struct SourceMessages {
    const char* exact;
    const char* traversal;
    const char* link;
    const char* reparse;
    const char* ordinary;
};
extern const SourceMessages report_source_messages;
extern const SourceMessages bram_source_messages;

void require_ordinary_source(const std::filesystem::path& path, const std::string& identity,
                             const std::string& expected_sha256, const SourceMessages& messages);

}  // namespace detail

}  // namespace kov
