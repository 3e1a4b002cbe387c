// Disc-origin tracking: tags of RAM bytes, the register tags that carry a
// value from a load to a store, the per-step window and the query.
#include "diagnostics/disc_origin.hpp"

#include <string>
#include <utility>

#include "core/bus.hpp"
#include "core/opcode_table.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// Follows disc bytes through guest code one instruction at a time. Opening a step snapshots the
// register tags, the read and write hooks watch its data accesses, and finishing it derives the
// new register tags from the snapshot, the last read and the opcode's role. RAM tags live in a map
// keyed by storage index and are planted only when a store, push or block transfer writes the
// value its source tag holds. A tag whose byte or register no longer has that value is ignored or
// dropped. attach must come before any step, because the step hooks dereference the bus and
// processor pointers.
constexpr unsigned reg_a = 0;
constexpr unsigned reg_x = 1;
constexpr unsigned reg_y = 2;

// What an opcode does with a tag. Immediate loads and every opcode not
// listed drop all three register tags.
enum class Role : std::uint8_t { other, store, load, swap, copy, block };

struct OpcodeRole {
    Role role = Role::other;
    std::uint8_t target = 0;  // the register stored, loaded, or copied into
    std::uint8_t source = 0;  // swap partner, or the register copied from
};

// Stores and pushes give a register's tag to memory; loads from memory and
// pulls take one; the swaps and transfers between registers move tags.
constexpr OpcodeRole role_of(Op op, Mode mode) {
    const bool from_memory = mode != Mode::imm;
    switch (op) {
        case Op::sta: case Op::pha: return {Role::store, reg_a, 0};
        case Op::stx: case Op::phx: return {Role::store, reg_x, 0};
        case Op::sty: case Op::phy: return {Role::store, reg_y, 0};
        case Op::lda: return from_memory ? OpcodeRole{Role::load, reg_a, 0} : OpcodeRole{};
        case Op::ldx: return from_memory ? OpcodeRole{Role::load, reg_x, 0} : OpcodeRole{};
        case Op::ldy: return from_memory ? OpcodeRole{Role::load, reg_y, 0} : OpcodeRole{};
        case Op::pla: return {Role::load, reg_a, 0};
        case Op::plx: return {Role::load, reg_x, 0};
        case Op::ply: return {Role::load, reg_y, 0};
        case Op::sax: return {Role::swap, reg_a, reg_x};
        case Op::say: return {Role::swap, reg_a, reg_y};
        case Op::sxy: return {Role::swap, reg_x, reg_y};
        case Op::tax: return {Role::copy, reg_x, reg_a};
        case Op::tay: return {Role::copy, reg_y, reg_a};
        case Op::txa: return {Role::copy, reg_a, reg_x};
        case Op::tya: return {Role::copy, reg_a, reg_y};
        // Block transfers are recognised by their addressing mode, so their opcodes need no cases
        // of their own.
        default: return mode == Mode::block ? OpcodeRole{Role::block, 0, 0} : OpcodeRole{};
    }
}

constexpr std::array<OpcodeRole, 256> make_roles() {
    std::array<OpcodeRole, 256> roles{};
    for (unsigned code = 0; code < 256; ++code) {
        const OpcodeInfo& info = opcode_infos[code];
        // Undefined opcodes keep Role::other, so executing one drops the register tags.
        if (info.defined) roles[code] = role_of(info.op, info.mode);
    }
    return roles;
}

constexpr std::array<OpcodeRole, 256> roles = make_roles();

std::uint8_t register_value(const Cpu& cpu, unsigned index) {
    return index == reg_a ? cpu.a : index == reg_x ? cpu.x : cpu.y;
}

}  // namespace

DiscOrigin::DiscOrigin() { tags_.max_load_factor(1.0f); }

DiscOrigin::~DiscOrigin() {
    // The slot is cleared only if it holds this tracker; otherwise destroying an unattached one
    // would detach another that is in use.
    if (detail::disc_origin_slot.observer == static_cast<detail::DiscOriginHooks*>(this)) {
        detail::attach_disc_origin(nullptr, nullptr, nullptr);
    }
}

void DiscOrigin::attach(Bus& bus, Cpu& cpu) {
    const detail::DiscOriginHooks* held = detail::disc_origin_slot.observer;
    // Checked before any member changes, so a refused attach leaves this tracker as it was.
    // Attaching the same tracker again is allowed and resets it.
    if (held != nullptr && held != this) throw Fault("another disc origin observer is attached");
    bus_ = &bus;
    cpu_ = &cpu;
    detail::attach_disc_origin(this, &bus, &cpu);
    reset();
}

void DiscOrigin::reset() {
    tags_.clear();
    registers_ = {};
    entry_registers_ = {};
    last_read_.reset();
    step_open = false;
    fetch_depth = 0;
    reads_ = 0;
    writes_ = 0;
    ++epoch_;
    // Takes the current step counts as the baseline, so that steps run before the reset do not
    // look like missed ones when the next step opens.
    record_step_counts();
}

void DiscOrigin::record_step_counts() {
    seen_native_steps_ = cpu_ != nullptr ? cpu_->native_steps : 0;
    seen_interpreter_steps_ = cpu_ != nullptr ? cpu_->interpreter_steps : 0;
}

bool DiscOrigin::tracked_ram(std::uint32_t physical) const {
    return physical < physical_bytes && bus_ != nullptr && bus_->plain_ram(bank_of(physical));
}

// All aliases of one RAM byte share the key: its index in physical memory.
std::uint32_t DiscOrigin::key(std::uint32_t physical) const { return bus_->storage_index(physical, BankKind::ram); }

std::optional<DiscOrigin::Tag> DiscOrigin::tag(std::uint32_t physical) const {
    if (!tracked_ram(physical)) return std::nullopt;
    const std::uint32_t k = key(physical);
    const auto found = tags_.find(k);
    if (found == tags_.end()) return std::nullopt;
    // Catches a byte changed without passing through write(). The stale entry stays in the map,
    // since this query is const, until a write, an invalidate or a reset removes it.
    if (bus_->memory[k] != found->second.value) return std::nullopt;
    return found->second;
}

void DiscOrigin::drop_changed(std::array<std::optional<Tag>, 3>& tags) const {
    for (unsigned r = 0; r < 3; ++r) {
        // A tag made for 0x40 is dropped if the register now holds 0x41.
        if (tags[r] && tags[r]->value != register_value(*cpu_, r)) tags[r].reset();
    }
}

void DiscOrigin::step_opened() {
    const Cpu& cpu = *cpu_;
    // Instructions ran that the tracker did not see.
    if (cpu.native_steps != seen_native_steps_ || cpu.interpreter_steps != seen_interpreter_steps_) {
        drop_registers();
    }
    last_read_.reset();
    entry_registers_ = registers_;
    step_pc_ = cpu.pc;
    step_irq_entries_ = cpu.irq_entries;
    const std::uint32_t opcode = bus_->peek(mapped_address(cpu.mpr, cpu.pc));
    // peek yields 0 where there is no byte and 0x100 | value otherwise, so opcode 0x00 arrives as
    // 0x100 and is not mistaken for an unreadable one.
    step_opcode_ = opcode != 0 ? static_cast<std::uint16_t>(opcode & 0xFF) : 256;
    // Only the snapshot is filtered here; registers_ is rebuilt from it, or cleared, when the step
    // ends.
    drop_changed(entry_registers_);
}

void DiscOrigin::step_finished(Exit exit) {
    const Cpu& cpu = *cpu_;
    record_step_counts();
    // If an interrupt was entered during the step, the register values cannot be credited to this
    // opcode alone. The last test also keeps the value 256 from indexing past the role table.
    if (exit != Exit::executed || cpu.irq_entries != step_irq_entries_ || step_opcode_ > 0xFF) {
        drop_registers();
        return;
    }
    const OpcodeRole role = roles[step_opcode_];
    switch (role.role) {
        case Role::load:
            registers_ = entry_registers_;
            // The last data read of the step supplies the tag, replacing any earlier read. If that
            // read had no origin, the target register loses its tag.
            registers_[role.target] = last_read_;
            break;
        case Role::store:
            registers_ = entry_registers_;
            break;
        case Role::swap:
            registers_ = entry_registers_;
            std::swap(registers_[role.target], registers_[role.source]);
            break;
        case Role::copy:
            registers_ = entry_registers_;
            registers_[role.target] = entry_registers_[role.source];
            break;
        case Role::block:
        case Role::other:
            drop_registers();
            break;
    }
    // Compares with the registers as the instruction left them, so a tag moved by role survives
    // only if the value really arrived.
    drop_changed(registers_);
}

void DiscOrigin::step_abandoned() {
    record_step_counts();
    drop_registers();
}

void DiscOrigin::read(std::uint32_t physical, std::uint8_t value, std::optional<std::uint64_t> disc_offset) {
    // Opcode and operand fetches, and accesses outside a step, must not replace the last data
    // read.
    if (!step_open || fetch_depth != 0) return;
    ++reads_;
    // A disc offset makes a fresh tag; otherwise the tag of the RAM byte is taken, or none, which
    // also clears what an earlier read left.
    last_read_ = disc_offset ? std::optional<Tag>(Tag{*disc_offset, value}) : tag(physical);
}

void DiscOrigin::write(std::uint32_t physical, std::uint8_t value) {
    if (!tracked_ram(physical)) return;
    const std::uint32_t k = key(physical);
    if (!tags_.empty()) tags_.erase(k);  // every RAM write forgets the old origin
    // The old tag is already erased here, so a write outside a step still clears the origin,
    // though it is not counted and plants nothing.
    if (!step_open) return;
    ++writes_;
    // Stack pushes of an interrupt entry belong to no instruction's store.
    if (cpu_->pc != step_pc_ || cpu_->irq_entries != step_irq_entries_ || step_opcode_ > 0xFF) return;
    const OpcodeRole role = roles[step_opcode_];
    std::optional<Tag> source;
    if (role.role == Role::block) {
        // A block transfer alternates reads and writes, so each write takes the tag of the read
        // just before it.
        source = last_read_;
    } else if (role.role == Role::store) {
        // Uses the tag from before the instruction, as registers_ is not updated until the step
        // finishes.
        source = entry_registers_[role.target];
    }
    if (!source || source->value != value) return;
    // Reads the byte back, so a tag is planted only if the write took effect.
    if (bus_->peek(physical) != (0x100u | value)) return;
    tags_[k] = Tag{source->disc_offset, value};
}

void DiscOrigin::invalidate(std::uint32_t physical, std::uint64_t length) {
    // Subtracting avoids overflow in physical + length. An empty range at the very end, physical
    // equal to physical_bytes, is accepted.
    if (physical > physical_bytes || bus_ == nullptr || length > physical_bytes - physical) {
        throw Fault("invalid disc origin invalidate range");
    }
    if (!tags_.empty()) {
        for (std::uint64_t i = 0; i < length; ++i) tags_.erase(key(static_cast<std::uint32_t>(physical + i)));
    }
    // Register tags go even when the range is empty or no RAM byte was tagged.
    drop_registers();
}

std::string DiscOrigin::json(std::uint32_t physical, std::uint32_t length) const {
    // The start is bounded first, so the later subtraction cannot wrap; at the last physical byte
    // only length 1 passes.
    if (physical > physical_bytes - 1 || length < 1 || length > max_query_bytes || bus_ == nullptr ||
        length > physical_bytes - physical) {
        throw Fault("disc origin query requires 1..256 physical bytes");
    }
    std::string out = "{\"schema\":1,\"epoch\":" + std::to_string(epoch_) + ",\"address\":" +
                      std::to_string(physical) + ",\"length\":" + std::to_string(length) +
                      ",\"reads\":" + std::to_string(reads_) + ",\"writes\":" + std::to_string(writes_) +
                      ",\"offsets\":[";
    for (std::uint32_t k = 0; k < length; ++k) {
        if (k != 0) out += ',';
        const std::optional<Tag> found = tag(physical + k);
        out += found ? std::to_string(found->disc_offset) : "null";
    }
    out += "]}";
    return out;
}

}  // namespace kov
