// The code-capture recorder: identities, hit counts, the capacity with its
// drop count, the PC cache in front of the hash index, the summary and the
// source pages for the development server, and the once-only file write.
#include "diagnostics/code_capture.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "core/bus.hpp"
#include "diagnostics/code_capture_file.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"

namespace kov {

namespace {

constexpr std::uint64_t fnv_prime = 16777619;

}  // namespace

// Covers the fields that equality compares. Bytes past the length are left out, which is sound
// because equal identities have equal lengths. A collision only costs time, since the index still
// compares whole identities.
std::size_t CodeCapture::Hash::operator()(const Identity& identity) const noexcept {
    std::uint64_t h = identity.pc;
    for (std::uint8_t value : identity.mpr) h = (h ^ value) * fnv_prime;
    for (unsigned i = 0; i < identity.length && i < identity.bytes.size(); ++i) h = (h ^ identity.bytes[i]) * fnv_prime;
    h ^= identity.length;
    return static_cast<std::size_t>(h);
}

CodeCapture::CodeCapture(const std::filesystem::path& output, std::uint64_t limit, Profile profile)
    : CodeCapture(output, limit, profile, OutputFaults{}) {}

CodeCapture::CodeCapture(const std::filesystem::path& output, std::uint64_t limit, Profile profile,
                         const OutputFaults& faults)
    : file_(faults), capacity_(limit), profile_(profile) {
    // An enum class variable can hold a value that is not an enumerator, and such a value would
    // pass both limit checks below.
    if (profile != Profile::legacy && profile != Profile::extended) throw Fault("invalid code-capture profile");
    if (profile == Profile::extended && (limit == 0 || limit > extended_limit)) {
        throw Fault("extended code-capture limit requires 1..1048576");
    }
    if (profile == Profile::legacy && (limit == 0 || limit > legacy_limit)) {
        throw Fault("code-capture limit requires 1..65536");
    }
    // Both containers get room for the full limit at once. With a load factor of 1 the index has
    // at least one bucket per entry, so neither regrows while recording.
    entries_.reserve(limit);
    index_.max_load_factor(1.0f);
    index_.reserve(limit);
    // One slot for each 16-bit PC, so a PC can index it without a range check.
    pc_cache_.assign(65536, no_position);
    // Created new, so an earlier capture is never replaced, and last, so
    // that nothing after it can fail and leave it. Both layouts are bytes as
    // written: a text stream adds nothing to a line end here.
    if (file_.create(output) != CreateOutcome::created) {
        throw Fault("cannot exclusively create code capture; choose a new output file");
    }
}

void CodeCapture::discard() {
    // Removal comes first, before the close gives up the open file.
    file_.remove();
    file_.close();
}

void CodeCapture::set_execution_policy(bool selected, ExecutionPolicy tier, std::uint32_t native_span) {
    // The first call to before() sets observed_, which fixes the configuration for the whole
    // capture.
    if (observed_ || finalized_) throw Fault("capture execution policy must precede first observation");
    if ((tier != ExecutionPolicy::native && tier != ExecutionPolicy::hybrid) || native_span < 1 ||
        native_span > max_native_span) {
        throw Fault("invalid capture execution policy configuration");
    }
    // A second call may only repeat the same tier and span while the policy is unselected. Setting
    // false, hybrid, 16 and then true, hybrid, 16 works; after that each further call throws.
    if (policy_ && (policy_->selected || policy_->tier != tier || policy_->native_span != native_span)) {
        throw Fault("capture execution policy cannot be reselected");
    }
    policy_ = Policy{selected, tier, native_span};
}

void CodeCapture::set_checkpoint_origin(const CheckpointOrigin& origin) {
    // Accepted once, and before the first step, because before() checks the machine's counters
    // against it.
    if (observed_ || finalized_ || origin_) throw Fault("checkpoint capture origin must precede first observation");
    if (!is_lower_hex(origin.sha256, sha256_hex_chars)) {
        throw Fault("checkpoint capture origin requires lowercase SHA256");
    }
    origin_ = origin;
}

CodeCapture::Pending CodeCapture::before(const Bus& bus, const Cpu& cpu) const {
    // Mutable, so that this const method can still lock the configuration setters.
    observed_ = true;
    if (origin_ && (cpu.ticks < origin_->ticks || cpu.native_steps < origin_->native_steps ||
                    cpu.interpreter_steps < origin_->interpreter_steps)) {
        throw Fault("code capture precedes checkpoint origin");
    }
    Pending pending;
    pending.identity.pc = cpu.pc;
    pending.identity.mpr = cpu.mpr;
    // The counters are taken before any byte is read, so after() can count the step even when its
    // instruction is unreadable.
    pending.native_steps = cpu.native_steps;
    pending.interpreter_steps = cpu.interpreter_steps;
    auto view = [&](unsigned i) {
        // A PC of $FFFF continues at $0000 through MPR0.
        const auto logical = static_cast<std::uint16_t>(cpu.pc + i);
        return bus.peek(mapped_address(cpu.mpr, logical));
    };
    const std::uint32_t opcode = view(0);
    // Bit 8 of a peeked value marks a byte that could be read: 0x1A9 is the byte 0xA9, while 0x0A9
    // is no byte at all.
    if ((opcode & 0x100) == 0) return pending;
    pending.identity.bytes[0] = static_cast<std::uint8_t>(opcode);
    pending.identity.length = opcode_lengths[opcode & 0xFF];
    for (unsigned i = 1; i < pending.identity.length; ++i) {
        const std::uint32_t seen = view(i);
        // Some bytes may already be stored here, but readable is still false, so after() will not
        // record the partial identity.
        if ((seen & 0x100) == 0) return pending;
        pending.identity.bytes[i] = static_cast<std::uint8_t>(seen);
    }
    pending.readable = true;
    return pending;
}

// Sorts each retired instruction into one of three groups: retained under its site, dropped, or
// unreadable. The retained, dropped and unreadable counts therefore add up to retired_, as do
// native_ and interpreted_.
void CodeCapture::after(const Pending& pending, const Cpu& cpu) {
    // Both deltas are bounded separately below because their sum can wrap: 2^64-1 and 2 add up to
    // 1.
    const std::uint64_t dn = cpu.native_steps - pending.native_steps;
    const std::uint64_t di = cpu.interpreter_steps - pending.interpreter_steps;
    if (dn == 0 && di == 0) return;
    // Unsigned: a counter that went backwards shows up as a huge delta.
    if (dn > 1 || di > 1 || dn + di != 1) throw Fault("invalid code-capture retirement delta");
    // With the interpreter reference selected, a native step would contradict the policy written
    // to the file.
    if (policy_ && policy_->selected && dn != 0) throw Fault("interpreter reference capture retired native code");
    ++retired_;
    native_ += dn;
    interpreted_ += di;
    if (!pending.readable) {
        ++unreadable_;
        return;
    }
    const Identity& identity = pending.identity;
    std::uint64_t position = no_position;
    const std::uint32_t cached = pc_cache_[identity.pc];
    // The slot remembers only the last site seen at this PC. Another mapping or other bytes at the
    // same PC make a different site, so the whole identity is compared before the slot is used.
    if (cached != no_position && cached < entries_.size() && entries_[cached].identity == identity) {
        position = cached;
    } else if (auto found = index_.find(identity); found != index_.end()) {
        position = found->second;
    } else if (entries_.size() >= capacity_) {
        // A full capture still counts hits on sites it already knows; only new sites are dropped.
        ++dropped_;
        return;
    } else {
        // Entries are only appended, so a position stays valid. The index, the PC cache and the
        // source_id in the pages all depend on this.
        position = entries_.size();
        entries_.push_back(Entry{identity, 0, 0});
        index_.emplace(identity, position);
    }
    // The capacity is at most 2^20, so every position fits a slot.
    pc_cache_[identity.pc] = static_cast<std::uint32_t>(position);
    Entry& entry = entries_[position];
    entry.native_hits += dn;
    entry.interpreted_hits += di;
    retained_native_ += dn;
    retained_interpreted_ += di;
}

void CodeCapture::finish() {
    if (finalized_) throw Fault("code capture already finalized");
    // Sorting pointers gives the file its order while the entries keep their positions.
    std::vector<const Entry*> sorted;
    sorted.reserve(entries_.size());
    for (const Entry& entry : entries_) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(),
              [](const Entry* l, const Entry* r) { return detail::capture_precedes(l->identity, r->identity); });
    if (profile_ == Profile::legacy) {
        detail::write_legacy_capture(file_, *this, sorted);
    } else {
        detail::CaptureRecordWriter writer(file_);
        detail::write_extended_capture(writer, file_, *this, sorted);
    }
    // Set after the writer returns, so a throw from it leaves the capture unfinalized.
    finalized_ = true;
}

void CodeCapture::checkpoint_fields(std::ostream& out) const {
    if (!origin_) return;
    // The leading comma means another field must already have been written.
    out << ",\"checkpoint_origin\":" << checkpoint_origin_json(*origin_);
}

void CodeCapture::policy_fields(std::ostream& out) const {
    if (!policy_) return;
    // A selected policy reports the interpreter and a span of 0 as effective, and keeps the
    // configured tier: hybrid with span 16 gives hybrid, interpreter, 0.
    out << ",\"execution_policy\":{\"schema\":1,\"reference_enabled\":true,\"selected\":"
        << (policy_->selected ? "true" : "false") << ",\"configured_tier\":\"" << policy_name(policy_->tier)
        << "\",\"effective_policy\":\"" << (policy_->selected ? "interpreter" : policy_name(policy_->tier))
        << "\",\"effective_native_span\":" << (policy_->selected ? 0u : policy_->native_span) << '}';
}

// Writes no braces, so the summary and the source pages can each place these fields in their own
// object.
void CodeCapture::summary_fields(std::ostream& out) const {
    out << "\"schema\":1,\"runtime_abi\":" << runtime_abi << ",\"enabled\":true,\"capacity\":" << capacity_
        << ",\"identity_count\":" << entries_.size() << ",\"retired_instructions\":" << retired_
        << ",\"native_instructions\":" << native_ << ",\"interpreted_instructions\":" << interpreted_
        << ",\"retained_native_instructions\":" << retained_native_
        << ",\"retained_interpreted_instructions\":" << retained_interpreted_
        << ",\"dropped_instructions\":" << dropped_ << ",\"unreadable_instructions\":" << unreadable_
        << ",\"complete\":" << (complete() ? "true" : "false");
    checkpoint_fields(out);
    policy_fields(out);
    if (profile_ == Profile::extended) {
        out << ",\"capture_schema\":2,\"capture_format\":\"" << detail::capture_format_name << '"';
    }
}

std::string CodeCapture::summary_json() const {
    std::ostringstream out;
    out << '{';
    summary_fields(out);
    out << '}';
    return out.str();
}

std::string CodeCapture::sources_json(std::uint64_t token, std::uint64_t offset, std::uint64_t limit) const {
    // The token is the retired count, so one more retired instruction makes it stale. Pages read
    // with the same token therefore show the same counts.
    if (token != retired_) throw Fault("stale code-capture retirement token");
    const std::uint64_t count = entries_.size();
    if (limit < 1 || limit > max_source_page || offset > count) throw Fault("code-capture page out of bounds");
    // The check above keeps offset within count, so the subtraction cannot wrap. With 600 entries,
    // offset 512 and limit 256 give 88 sources, next_offset 600 and done. An offset of 600 gives
    // an empty, finished page.
    const std::uint64_t taken = std::min(count - offset, limit);
    const std::uint64_t next = offset + taken;
    std::ostringstream out;
    out << '{';
    summary_fields(out);
    out << ",\"offset\":" << offset << ",\"limit\":" << limit << ",\"next_offset\":" << next
        << ",\"done\":" << (next == count ? "true" : "false") << ",\"sources\":[";
    for (std::uint64_t position = offset; position < next; ++position) {
        const Identity& id = entries_[position].identity;
        out << (position != offset ? "," : "") << "{\"source_id\":" << position << ",\"pc\":" << id.pc << ",\"mpr\":[";
        // A stream would print a std::uint8_t as a character, hence the conversion to unsigned.
        for (unsigned i = 0; i < 8; ++i) out << (i ? "," : "") << unsigned{id.mpr[i]};
        out << "],\"physical\":[";
        for (unsigned k = 0; k < id.length; ++k) out << (k ? "," : "") << detail::capture_physical(id, k);
        out << "],\"native_hits\":" << entries_[position].native_hits
            << ",\"interpreted_hits\":" << entries_[position].interpreted_hits << '}';
    }
    out << "]}";
    return out.str();
}

}  // namespace kov
