// The title-adapter runtime: construction with every check of the adapter's
// declared id, settings and events and of the settings text, the binding digest, the status object, and the
// checkpoint blob with its restore checks.
#include "diagnostics/title_adapter_runtime.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/opcode_table.hpp"
#include "diagnostics/title_adapter_context.hpp"
#include "diagnostics/title_adapter_settings.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"
#include "platform/sha256.hpp"

namespace kov {

namespace {

// Builds a runtime from a title's declaration, a mode and a settings text, then reports, saves and
// restores it. The constructor copies the declaration before checking it, and the rest of the
// class reads only that copy. Mode decides what exists afterwards: pristine still gets a digest
// but no state and an empty checkpoint, while enhanced carries state bytes and counters. A restore
// takes two calls, validate_restore, which throws without changing anything, then commit_restore,
// which replaces counters and state together.
constexpr std::size_t max_settings = 32;
constexpr std::size_t max_events = 256;
constexpr std::uint8_t max_selector = 15;  // the HuCard mapper latch keeps four bits
constexpr std::uint32_t blob_version = 1;
constexpr char blob_magic[8] = {'K', 'O', 'V', 'T', 'I', 'T', 'L', 'E'};
// One transaction changes at most the RAM bytes a context may stage and the
// four registers.
constexpr std::uint64_t max_ram_bytes_per_transaction = TitleAdapterContext::max_ram_edits;
constexpr std::uint64_t max_register_writes_per_transaction = 4;

// The empty test must come before the first byte is used as an index. The length has to equal the
// opcode's because before copies source.size() bytes into arrays of longest_instruction entries.
bool valid_event(const TitleEventSpec& event) {
    if (!detail::is_title_adapter_name(event.name) || event.selector > max_selector) return false;
    if (event.source.empty()) return false;
    const std::uint8_t opcode = event.source[0];
    return opcode_infos[opcode].defined && event.source.size() == opcode_lengths[opcode];
}

// The name is left out on purpose: two events with different names on one site count as
// duplicates. The search in before stops at its first match, so the second of them could never
// run.
bool same_site(const TitleEventSpec& a, const TitleEventSpec& b) {
    return a.pc == b.pc && a.mpr == b.mpr && a.selector == b.selector && a.source == b.source;
}

std::string bytes_sha256(std::span<const std::uint8_t> bytes) {
    return detail::text_sha256(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Writes the least significant byte first whatever the host's byte order, so 0x102 goes out as 02
// 01 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Walks down from the highest offset so that the last byte ends up most significant: 02 01 00 00
// reads back as 0x102. There is no bounds check here, so the blob's size must be known before the
// call.
std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// The blob's counters, read from a blob whose framing has been checked.
TitleAdapterStats blob_stats(std::span<const std::uint8_t> blob) {
    TitleAdapterStats stats;
    // Eight magic bytes, a four-byte version and a four-byte length put the first counter at 16,
    // and five counters of eight bytes end at 56, which is blob_header_bytes. The order must stay
    // that of checkpoint_state.
    stats.matched_events = get_le(blob, 16, 8);
    stats.transactions = get_le(blob, 24, 8);
    stats.ram_bytes_changed = get_le(blob, 32, 8);
    stats.register_writes = get_le(blob, 40, 8);
    stats.consumed_retirements = get_le(blob, 48, 8);
    return stats;
}

bool well_framed(std::span<const std::uint8_t> blob, std::uint32_t state_bytes) {
    // The size comparison comes first because it guards the reads after it: a short or empty blob
    // fails here before memcmp or get_le touches it.
    return blob.size() == TitleAdapterRuntime::blob_header_bytes + state_bytes &&
           std::memcmp(blob.data(), blob_magic, sizeof blob_magic) == 0 && get_le(blob, 8, 4) == blob_version &&
           get_le(blob, 12, 4) == state_bytes;
}

// A product bound applies only while the product itself fits in 64 bits.
bool within(std::uint64_t value, std::uint64_t transactions, std::uint64_t per_transaction) {
    // With 4 per transaction, 3 transactions allow up to 12 register writes. Once the product
    // would pass 64 bits, it is larger than any value the counter can hold, so true is the exact
    // answer and not a relaxed one.
    if (transactions > std::numeric_limits<std::uint64_t>::max() / per_transaction) return true;
    return value <= transactions * per_transaction;
}

bool consistent(const TitleAdapterStats& s) {
    // These orders hold in any run: after counts a transaction only together with a match, and
    // each match needs a retired total above the last consumed one, so the consumed total grows by
    // at least one per match.
    if (s.transactions > s.matched_events || s.matched_events > s.consumed_retirements) return false;
    if (s.transactions == 0 && (s.ram_bytes_changed != 0 || s.register_writes != 0)) return false;
    return within(s.ram_bytes_changed, s.transactions, max_ram_bytes_per_transaction) &&
           within(s.register_writes, s.transactions, max_register_writes_per_transaction);
}

}  // namespace

TitleAdapterRuntime::TitleAdapterRuntime(const TitleAdapterSpec* spec, std::string_view mode,
                                         std::string_view settings) {
    if (mode != "pristine" && mode != "enhanced") {
        throw Fault("title adapter mode requires pristine or enhanced");
    }
    if (spec == nullptr) {
        // Returning here leaves the members at their defaults, so the digest is empty, before and
        // after do nothing, and status_json leaves out the identity fields.
        if (mode == "enhanced" || !settings.empty()) throw Fault("consumer has no title adapter");
        return;
    }
    spec_ = *spec;
    compiled_ = true;
    enabled_ = mode == "enhanced";

    // The handler is tested here because after calls it without a test, and an empty std::function
    // would throw something other than a Fault.
    if (!detail::is_title_adapter_name(spec_.id) || !is_lower_hex(spec_.manifest_sha256, sha256_hex_chars) ||
        spec_.state_bytes > max_state_bytes || !spec_.handler || spec_.settings.size() > max_settings ||
        spec_.events.empty() || spec_.events.size() > max_events) {
        throw Fault("invalid title adapter specification");
    }

    // std::string compares as unsigned bytes, a prefix first.
    std::stable_sort(spec_.settings.begin(), spec_.settings.end(),
                     [](const TitleSettingSpec& a, const TitleSettingSpec& b) { return a.name < b.name; });
    for (std::size_t i = 0; i < spec_.settings.size(); ++i) {
        const TitleSettingSpec& s = spec_.settings[i];
        // After the sort, equal names are neighbours, so comparing each name with the previous one
        // finds every duplicate.
        if (!detail::is_title_adapter_name(s.name) || s.minimum > s.maximum || s.default_value < s.minimum ||
            s.default_value > s.maximum || (i > 0 && s.name == spec_.settings[i - 1].name)) {
            throw Fault("invalid title adapter setting specification");
        }
        // Values are appended in the order of the sorted settings, so one index serves both
        // vectors. Sorting the settings again later would attach values to the wrong names.
        setting_values_.push_back(s.default_value);
    }
    // The text overrides the defaults just stored. In pristine mode the next call then refuses a
    // value that differs from its default, so spelling out a default is accepted in either mode.
    detail::assign_title_settings(spec_.settings, settings, setting_values_);
    canonical_settings_ = detail::canonical_title_settings(spec_.settings, setting_values_, !enabled_);

    for (std::size_t i = 0; i < spec_.events.size(); ++i) {
        const TitleEventSpec& event = spec_.events[i];
        if (!valid_event(event)) throw Fault("invalid title adapter event specification");
        // Compares every pair of events. The limit of 256 events keeps this to at most 32640
        // comparisons.
        for (std::size_t k = 0; k < i; ++k) {
            if (spec_.events[k].name == event.name || same_site(spec_.events[k], event)) {
                throw Fault("duplicate title adapter event");
            }
        }
    }

    // Only indices are sorted and the events stay in declared order, so an index in Pending refers
    // to the declaration. Events at 0x9000, 0x8000 and 0x9000 give the order 1, 0, 2.
    event_order_.resize(spec_.events.size());
    for (std::uint32_t i = 0; i < event_order_.size(); ++i) event_order_[i] = i;
    std::stable_sort(event_order_.begin(), event_order_.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return spec_.events[a].pc < spec_.events[b].pc; });

    // The zero bytes keep the fields apart: no two different (id, manifest,
    // mode, settings) give the same hashed text.
    std::string binding = "kov-title-adapter-binding-1";
    // No field can itself hold a zero byte, since only checked names, hexadecimal, the two mode
    // words and decimal numbers get this far. Mode is a field of its own, so equal settings bind
    // differently in the two modes.
    for (const std::string_view field : {std::string_view(spec_.id), std::string_view(spec_.manifest_sha256), mode,
                                         std::string_view(canonical_settings_)}) {
        binding += '\0';
        binding += field;
    }
    binding_digest_ = detail::text_sha256(binding);

    // Without this the state stays empty, which is why status_json reports zero state bytes in
    // pristine mode even when the declaration asks for some.
    if (enabled_) state_.assign(spec_.state_bytes, 0);
}

std::string TitleAdapterRuntime::status_json() const {
    std::string out = "{\"schema\":1,\"compiled\":";
    out += compiled_ ? "true" : "false";
    out += ",\"mode\":";
    out += enabled_ ? "\"enhanced\"" : "\"pristine\"";
    if (compiled_) {
        // These strings go between quotes without escaping. That works because the constructor
        // limits names to letters, digits, '_' and '-', and the canonical settings add only '=',
        // ',' and numbers. Widening the name rule would require escaping here.
        out += ",\"id\":\"" + spec_.id + "\",\"manifest_sha256\":\"" + spec_.manifest_sha256 +
               "\",\"binding_sha256\":\"" + binding_digest_ + "\",\"settings\":\"" + canonical_settings_ +
               "\",\"state_bytes\":" + std::to_string(state_.size()) + ",\"state_sha256\":\"" +
               bytes_sha256(state_) + "\"";
    }
    out += ",\"matched_events\":" + std::to_string(stats_.matched_events);
    out += ",\"transactions\":" + std::to_string(stats_.transactions);
    out += ",\"ram_bytes_changed\":" + std::to_string(stats_.ram_bytes_changed);
    out += ",\"register_writes\":" + std::to_string(stats_.register_writes);
    return out + "}";
}

std::vector<std::uint8_t> TitleAdapterRuntime::checkpoint_state() const {
    // The empty blob is also the only one validate_restore accepts in pristine mode.
    if (!enabled_) return {};
    std::vector<std::uint8_t> blob(blob_magic, blob_magic + sizeof blob_magic);
    blob.reserve(blob_header_bytes + state_.size());
    put_u32(blob, blob_version);
    // The cast loses nothing, because the constructor caps the state at max_state_bytes.
    put_u32(blob, static_cast<std::uint32_t>(state_.size()));
    put_u64(blob, stats_.matched_events);
    put_u64(blob, stats_.transactions);
    put_u64(blob, stats_.ram_bytes_changed);
    put_u64(blob, stats_.register_writes);
    put_u64(blob, stats_.consumed_retirements);
    blob.insert(blob.end(), state_.begin(), state_.end());
    return blob;
}

void TitleAdapterRuntime::validate_restore(std::span<const std::uint8_t> blob) const {
    if (!enabled_) {
        if (!blob.empty()) throw Fault("pristine title mode refuses adapter state");
        return;
    }
    // Framing is checked before the counters, since blob_stats reads at fixed offsets.
    if (!well_framed(blob, spec_.state_bytes)) throw Fault("unsupported title adapter checkpoint state");
    if (!consistent(blob_stats(blob))) throw Fault("inconsistent title adapter checkpoint counters");
}

void TitleAdapterRuntime::validate_restore(std::span<const std::uint8_t> blob, std::uint64_t native_steps,
                                           std::uint64_t interpreter_steps) const {
    validate_restore(blob);
    if (!enabled_) return;
    // The first test refuses a sum that would wrap. With 70 native and 50 interpreted steps, a
    // consumed total of 120 passes and 121 is refused; a larger one would make after reject new
    // events until the processor had caught up.
    if (native_steps > std::numeric_limits<std::uint64_t>::max() - interpreter_steps ||
        native_steps + interpreter_steps < blob_stats(blob).consumed_retirements) {
        throw Fault("title adapter checkpoint counters exceed guest retirements");
    }
}

void TitleAdapterRuntime::commit_restore(std::span<const std::uint8_t> blob) {
    if (!enabled_) return;
    // The caller has validated the blob; its framing is checked again because
    // reading a blob of another size would run past its end.
    if (!well_framed(blob, spec_.state_bytes)) throw Fault("unsupported title adapter checkpoint state");
    stats_ = blob_stats(blob);
    state_.assign(blob.begin() + blob_header_bytes, blob.end());
    // The old line describes an event of the run being replaced.
    last_audit_json_.clear();
}

}  // namespace kov
