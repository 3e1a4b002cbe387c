// The two offline readers share the source rules and the load; they differ in
// what they take from the restored machine, which is dropped before they
// return.
#include "checkpoint/checkpoint_inspection.hpp"

#include <span>

#include "checkpoint/archive.hpp"
#include "checkpoint/machine_checkpoint.hpp"
#include "core/memory_map.hpp"
#include "platform/fault.hpp"
#include "platform/file_status.hpp"

namespace kov {
namespace detail {

// The entries fill SourceMessages by position: exact, traversal, link, reparse, ordinary. All five
// are plain strings, so a swapped pair would still compile and report the wrong reason.
const SourceMessages report_source_messages{
    "checkpoint inspection requires exact identity and whole-file SHA256",
    "checkpoint inspection source parent traversal is not supported",
    "checkpoint inspection source links are not supported",
    "checkpoint inspection source reparse points are not supported",
    "checkpoint inspection requires an ordinary singly linked source file",
};

const SourceMessages bram_source_messages{
    "checkpoint BRAM diagnostic requires exact identity and whole-file SHA256",
    "checkpoint BRAM source parent traversal is not supported",
    "checkpoint BRAM source links are not supported",
    "checkpoint BRAM source reparse points are not supported",
    "checkpoint BRAM diagnostic requires an ordinary singly linked source file",
};

void require_ordinary_source(const std::filesystem::path& path, const std::string& identity,
                             const std::string& expected_sha256, const SourceMessages& messages) {
    // The form of both digests is checked before the path is examined. The loader takes an empty
    // file digest as none prescribed, so a caller of these readers has to name the exact file
    // here; the comparison with the file's bytes is left to the load.
    if (!checkpoint_hex_identity(identity) || !checkpoint_hex_identity(expected_sha256)) {
        throw Fault(messages.exact);
    }
    // Every case but ordinary throws, so control reaches the link count check only for a path
    // whose prefixes were all accepted.
    switch (walk_path_prefixes(path)) {
    case PrefixWalk::ordinary:
        break;
    case PrefixWalk::parent_element:
        throw Fault(messages.traversal);
    case PrefixWalk::link:
        throw Fault(messages.link);
    case PrefixWalk::unreadable:
        // A name that cannot be asked about is refused like one that
        // redirects: the reader cannot tell the two apart.
        throw Fault(messages.reparse);
    }
    // A second name could change the file while the first is checked.
    if (!is_singly_linked_file(path)) throw Fault(messages.ordinary);
}

}  // namespace detail

namespace {

constexpr const char* bram_profile_required = "checkpoint BRAM diagnostic requires an explicit CD/F7 BRAM profile";
constexpr const char* bram_layout_required = "checkpoint BRAM diagnostic requires the canonical F7 bank layout";

// The span borrows the container's storage and must not outlive it. Its length is the element
// count, which equals the byte count only for one-byte elements.
template <class Data>
std::span<const unsigned char> bytes_of(const Data& data) {
    return {reinterpret_cast<const unsigned char*>(data.data()), data.size()};
}

}  // namespace

void require_bram_layout(const Bus& bus) {
    // One message covers a missing memory, a disabled CD unit, a configured HuCard and a wrong
    // kind on the backup-RAM bank.
    if (!bus.memory || !bus.cd_control.enabled || bus.hucard_configured() ||
        bus.bank_kind()[bram_bank] != BankKind::bram) {
        throw Fault(bram_profile_required);
    }
    // The bank itself has passed above, so the loop looks only for a second bank of the same kind.
    for (std::size_t bank = 0; bank < bank_count; ++bank) {
        if (bank != bram_bank && bus.bank_kind()[bank] == BankKind::bram) throw Fault(bram_layout_required);
    }
}

CheckpointInspection inspect_checkpoint_state(const std::filesystem::path& path, const std::string& identity,
                                              const std::string& expected_sha256, const Bus& live,
                                              const CheckpointAdapterBinding* adapter) {
    detail::require_ordinary_source(path, identity, expected_sha256, detail::report_source_messages);
    CheckpointFile loaded = load_checkpoint_file(path, identity, live, expected_sha256, adapter);
    // The machine belongs to loaded and dies with it on return, so the record takes copies and
    // digests, never references.
    MachineCheckpoint& restored = *loaded.machine;

    CheckpointInspection record;
    record.cpu = restored.cpu;
    record.host = loaded.host;
    record.sha256 = loaded.sha256;
    record.payload_sha256 = loaded.payload_sha256;
    // The digest is taken over a fresh encoding of the decoded host state, which includes the
    // title section when there is one.
    record.host_sha256 = checkpoint_hash(encode_checkpoint_host(loaded.host));
    // This covers the adapter's state bytes without its binding, and stays absent when the file
    // has no title section.
    if (loaded.host.adapter) record.adapter_state_sha256 = checkpoint_hash(loaded.host.adapter->state);

    // Whether an instruction ran translated or interpreted leaves the machine
    // the same; only these counters tell the tiers apart.
    Cpu neutral = restored.cpu;
    // The counts are cleared in a copy, so record.cpu keeps the real ones. Two otherwise equal
    // machines, one with 900 native and 100 interpreter steps and one with 0 and 1000, get the
    // same tier-neutral digest.
    neutral.native_steps = 0;
    neutral.interpreter_steps = 0;
    neutral.native_block_steps = 0;
    neutral.interpreter_block_steps = 0;
    record.tier_neutral_sha256 = checkpoint_hash(encode_checkpoint(restored.bus, neutral));

    record.frame = restored.bus.vdc.video_output.frames;
    record.raster_frames = restored.bus.vdc.frames;
    record.pending_pcm_frames = restored.bus.audio_output.pending_pcm_frames;
    record.joypad_enabled = restored.bus.joypad.enabled;
    for (std::size_t slot = 0; slot < record.pressed.size(); ++slot) {
        record.pressed[slot] = restored.bus.joypad.pads[slot].pressed;
    }
    return record;
}

CheckpointBramDiagnostic inspect_checkpoint_bram(const std::filesystem::path& path, const std::string& identity,
                                                 const std::string& expected_sha256, const Bus& live) {
    detail::require_ordinary_source(path, identity, expected_sha256, detail::bram_source_messages);
    // Checking the live bus first refuses an unsuitable machine before the load.
    require_bram_layout(live);
    CheckpointFile loaded = load_checkpoint_file(path, identity, live, expected_sha256, nullptr);
    const MachineCheckpoint& restored = *loaded.machine;
    // The restored bus is checked in its own right, since the copy below reads its memory and its
    // bank layout, not those of live.
    require_bram_layout(restored.bus);

    CheckpointBramDiagnostic record;
    for (std::uint32_t i = 0; i < bram_bytes; ++i) {
        // Each address is translated to its storage index, so the image runs in address order:
        // byte 0 comes from bram_base, the last from bram_base + bram_bytes - 1.
        record.bram[i] = restored.bus.memory[restored.bus.storage_index(bram_base + i, BankKind::bram)];
    }
    record.sha256 = loaded.sha256;
    record.payload_sha256 = loaded.payload_sha256;
    record.bram_sha256 = checkpoint_hash(bytes_of(record.bram));
    record.frame = restored.bus.vdc.video_output.frames;
    record.raster_frames = restored.bus.vdc.frames;
    record.pending_pcm_frames = restored.bus.audio_output.pending_pcm_frames;
    record.cpu = restored.cpu;
    record.host = loaded.host;
    return record;
}

}  // namespace kov
