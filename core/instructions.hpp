// HuC6280 instruction semantics, defined once. The interpreter expands the
// opcode table into calls of `execute`; translated page blocks and runs call
// the same templates, so both tiers share every flag rule, cycle count and
// access. The bus is a template parameter with the same accessors and
// protocol operations in each of its forms: the kov::Bus itself (one step),
// the same bus for one interpreted step with no observer attached
// (core/unobserved_bus.hpp), the batched view of it that a run of many steps
// uses (core/batch_bus.hpp), and the view of one translated straight-line
// run (core/run_bus.hpp).
#pragma once

#include <cstdint>
#include <utility>

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/opcode_table.hpp"
#include "platform/fault.hpp"

namespace kov {

// ---- Stack ----

template <class B>
[[gnu::always_inline]] inline void push(B& bus, Cpu& cpu, std::uint8_t value) {
    // SP names the next free slot, so the byte is stored first and SP moves down afterwards. SP is
    // eight bits wide, so a push at 00 writes $2100 and leaves SP at FF; the stack wraps inside
    // its page and never reaches the zero page below it.
    bus.write(cpu, static_cast<std::uint16_t>(0x2100 | cpu.sp), value);
    --cpu.sp;
}

// The mirror of push: SP moves up before the read, so a pop at FF wraps to 00 and reads $2100.
// Values come back in the reverse of the order they were pushed.
template <class B>
[[gnu::always_inline]] inline std::uint8_t pop(B& bus, Cpu& cpu) {
    ++cpu.sp;
    return bus.read(cpu, static_cast<std::uint16_t>(0x2100 | cpu.sp));
}

namespace ops {

// N is bit 7 of the value itself, which works because flag_n is 0x80. The other six status bits
// stay as they were.
inline void set_nz(Cpu& cpu, std::uint8_t value) {
    cpu.p = static_cast<std::uint8_t>((cpu.p & ~(flag_n | flag_z)) | (value & flag_n) | (value == 0 ? flag_z : 0));
}

inline void set_flag(Cpu& cpu, std::uint8_t flag, bool on) {
    cpu.p = static_cast<std::uint8_t>(on ? (cpu.p | flag) : (cpu.p & ~flag));
}

// ADC, and SBC as ADC of the one's complement. Decimal mode leaves V alone.
template <bool subtract>
inline std::uint8_t add(Cpu& cpu, std::uint8_t left, std::uint8_t operand) {
    // For SBC a set C means no borrow. 5 - 3 with C set becomes 0x05 + 0xFC + 1 = 0x102: the value
    // is 2 and C stays set.
    const int addend = subtract ? static_cast<std::uint8_t>(~operand) : operand;
    // flag_c is bit 0, so the mask yields the number 0 or 1 and can be added as it stands.
    const int carry = cpu.p & flag_c;
    int result;
    if ((cpu.p & flag_d) == 0) {
        result = left + addend + carry;
        // V is set when both addends have the same sign and the result has the other one. 0x50 +
        // 0x50 = 0xA0: the inputs agree in bit 7 and the result differs, so V is set. The
        // unnarrowed result serves here because only bit 7 is tested.
        set_flag(cpu, flag_v, ((left ^ result) & ~(addend ^ left) & 0x80) != 0);
    } else {
        // Decimal mode adds digit by digit. For 19 + 28 with C clear, low is 9 + 8 = 17, corrected
        // to 23; that passes 16 into high, making 0x40, and leaves the digit 7, so the result is
        // 0x47.
        int low = carry + (left & 0x0F) + (addend & 0x0F);
        if (!subtract && low > 9) low += 6;
        // In a subtraction, a low sum under 16 means the units digit borrowed. For 42 - 15 with C
        // set the addend is 0xEA: low is 1 + 2 + 10 = 13, corrected to 7, high is 0x120, and the
        // result 0x127 gives 27 with C set.
        if (subtract && low < 16) low -= 6;
        const int high = (low > 15 ? 16 : 0) + (left & 0xF0) + (addend & 0xF0);
        result = (low & 0x0F) | high;
        // The tens are corrected the same way, judged after the carry from the units is in high.
        // 75 + 50 gives 0xC5, then 0x125: 25 with C set. 10 - 20 with C set gives 0xF0, then 0x90:
        // 90 with C clear, a borrow.
        if (!subtract && high >= 0xA0) result += 0x60;
        if (subtract && high <= 0xFF) result -= 0x60;
    }
    // C has to be taken after the decimal corrections and before the result is cut to a byte,
    // since it is bit 8 of the corrected sum. N and Z likewise describe the corrected byte.
    set_flag(cpu, flag_c, result > 255);
    const auto value = static_cast<std::uint8_t>(result);
    set_nz(cpu, value);
    return value;
}

// Compares as unsigned numbers: C means reg is at least the operand. N is only bit 7 of the
// difference and is no ordering: 0x90 against 0x01 leaves 0x8F, so N and C are both set. Unlike
// SBC it ignores the incoming C and D and leaves V alone.
inline void compare(Cpu& cpu, std::uint8_t reg, std::uint8_t operand) {
    const auto difference = static_cast<std::uint8_t>(reg - operand);
    cpu.p = static_cast<std::uint8_t>((cpu.p & ~(flag_n | flag_z | flag_c)) | (difference & flag_n) |
                                      (reg == operand ? flag_z : 0) | (reg >= operand ? flag_c : 0));
}

// The six read-modify-write operations on one byte, shared by the accumulator and memory forms.
// INC and DEC touch only N and Z; the shifts and rotates also move the bit that falls out into C.
template <Op op>
inline std::uint8_t shift(Cpu& cpu, std::uint8_t value) {
    std::uint8_t result;
    if constexpr (op == Op::asl) {
        set_flag(cpu, flag_c, (value & 0x80) != 0);
        result = static_cast<std::uint8_t>(value << 1);
    } else if constexpr (op == Op::rol) {
        // The old C must be saved before set_flag overwrites it with the outgoing bit, or the
        // rotate would feed that bit straight back in. ROR below does the same with C moved to bit
        // 7.
        const std::uint8_t in = cpu.p & flag_c;
        set_flag(cpu, flag_c, (value & 0x80) != 0);
        result = static_cast<std::uint8_t>((value << 1) | in);
    } else if constexpr (op == Op::lsr) {
        set_flag(cpu, flag_c, (value & 0x01) != 0);
        result = static_cast<std::uint8_t>(value >> 1);
    } else if constexpr (op == Op::ror) {
        const std::uint8_t in = (cpu.p & flag_c) ? 0x80 : 0;
        set_flag(cpu, flag_c, (value & 0x01) != 0);
        result = static_cast<std::uint8_t>((value >> 1) | in);
    } else if constexpr (op == Op::inc) {
        result = static_cast<std::uint8_t>(value + 1);
    } else if constexpr (op == Op::dec) {
        result = static_cast<std::uint8_t>(value - 1);
    } else {
        // ASL has been handled above, so the condition is false for whatever op arrives here and a
        // wrong instantiation stops the build.
        static_assert(op == Op::asl, "not a read-modify-write operation");
    }
    set_nz(cpu, result);
    return result;
}

// N and V from the memory byte, Z from the masked test.
inline void test_bits(Cpu& cpu, std::uint8_t memory, std::uint8_t tested) {
    // Z looks only at the tested value while N and V copy bits 7 and 6 of the memory byte. For BIT
    // with A = 0x01 and memory 0xC0 the masked value is 0, so N, V and Z are all set.
    cpu.p = static_cast<std::uint8_t>((cpu.p & ~(flag_n | flag_v | flag_z)) | (memory & (flag_n | flag_v)) |
                                      (tested == 0 ? flag_z : 0));
}

// Computes one accumulator-style operation without storing the result, so that execute can direct
// it either to A or, with T set, to a zero-page byte. The last branch takes any op not named
// before it as a subtraction.
template <Op op>
inline std::uint8_t combine(Cpu& cpu, std::uint8_t left, std::uint8_t operand) {
    if constexpr (op == Op::ora) {
        const auto r = static_cast<std::uint8_t>(left | operand);
        set_nz(cpu, r);
        return r;
    } else if constexpr (op == Op::and_) {
        const auto r = static_cast<std::uint8_t>(left & operand);
        set_nz(cpu, r);
        return r;
    } else if constexpr (op == Op::eor) {
        const auto r = static_cast<std::uint8_t>(left ^ operand);
        set_nz(cpu, r);
        return r;
    } else if constexpr (op == Op::adc) {
        return add<false>(cpu, left, operand);
    } else {
        return add<true>(cpu, left, operand);
    }
}

constexpr bool branch_taken(Op op, std::uint8_t p) {
    switch (op) {
        case Op::bpl: return (p & flag_n) == 0;
        case Op::bmi: return (p & flag_n) != 0;
        case Op::bvc: return (p & flag_v) == 0;
        case Op::bvs: return (p & flag_v) != 0;
        case Op::bcc: return (p & flag_c) == 0;
        case Op::bcs: return (p & flag_c) != 0;
        case Op::bne: return (p & flag_z) == 0;
        case Op::beq: return (p & flag_z) != 0;
        // BRA ends here; execute calls this only for ops from BPL to BRA, so no other op is
        // mistaken for an unconditional branch.
        default: return true;
    }
}

// Depends on the declaration order of Op: reordering its enumerators, or inserting one inside a
// tested range, changes which body execute picks.
constexpr bool in_range(Op op, Op first, Op last) {
    return static_cast<unsigned>(op) >= static_cast<unsigned>(first) &&
           static_cast<unsigned>(op) <= static_cast<unsigned>(last);
}

}  // namespace ops

// Operand bytes as fetched, and the effective address once formed.
struct Operands {
    // The bytes after the opcode in address order; their meaning depends on the mode. In the
    // immediate-with-address modes b1 is the mask and the address starts at b2; in zprel b1 is the
    // zero-page offset and b2 the branch displacement.
    std::uint8_t b1 = 0;
    std::uint8_t b2 = 0;
    std::uint8_t b3 = 0;
    // Filled by form_address; it keeps its initial value in modes that name no data address there,
    // such as the indirect jumps.
    std::uint16_t ea = 0;
};

// Every instruction but a block transfer, which reads its own operands,
// fits its operands into b1..b3.
static_assert([] {
    for (const OpcodeInfo& info : opcode_infos) {
        if (info.defined && info.mode != Mode::block && instruction_length(info.mode) > 4) return false;
    }
    return true;
}(), "an addressing mode has more operand bytes than Operands holds");

// The zero page lies at logical $2000, not at 0. Taking a byte as offset means that no caller can
// leave the page.
inline std::uint16_t zero_page(std::uint8_t offset) { return static_cast<std::uint16_t>(0x2000 | offset); }

// Reads a pointer in the zero page; its high byte wraps within the page.
template <class B>
[[gnu::always_inline]] inline std::uint16_t zero_page_pointer(B& bus, Cpu& cpu, std::uint8_t offset) {
    const std::uint8_t low = bus.read(cpu, zero_page(offset));
    const std::uint8_t high = bus.read(cpu, zero_page(static_cast<std::uint8_t>(offset + 1)));
    return static_cast<std::uint16_t>(low | (high << 8));
}

// The interpreter's operand fetch: the bytes after the opcode, in increasing
// address order. Translated code has them as constants instead.
template <Mode mode, class B>
[[gnu::always_inline]] inline Operands fetch_operands(B& bus, Cpu& cpu) {
    Operands o;
    constexpr std::uint16_t length = instruction_length(mode);
    // Adding to `pc` wraps at 16 bits, so an instruction at $FFFF takes its next byte from $0000.
    if constexpr (length >= 2) o.b1 = bus.fetch_code(cpu, static_cast<std::uint16_t>(cpu.pc + 1));
    if constexpr (length >= 3) o.b2 = bus.fetch_code(cpu, static_cast<std::uint16_t>(cpu.pc + 2));
    if constexpr (length >= 4) o.b3 = bus.fetch_code(cpu, static_cast<std::uint16_t>(cpu.pc + 3));
    return o;
}

// Forms the effective address; pointer reads are data reads.
template <Mode mode, class B>
[[gnu::always_inline]] inline void form_address(B& bus, Cpu& cpu, Operands& o) {
    const auto word = static_cast<std::uint16_t>(o.b1 | (o.b2 << 8));
    if constexpr (mode == Mode::zp || mode == Mode::zprel) o.ea = zero_page(o.b1);
    // The sum is cut to a byte before the page base is added, so indexing wraps inside the zero
    // page: offset 0xF0 with X = 0x20 gives $2010, not $2110.
    if constexpr (mode == Mode::zpx) o.ea = zero_page(static_cast<std::uint8_t>(o.b1 + cpu.x));
    if constexpr (mode == Mode::zpy) o.ea = zero_page(static_cast<std::uint8_t>(o.b1 + cpu.y));
    if constexpr (mode == Mode::abs) o.ea = word;
    // Here the index carries into the high byte and wraps only at 64 KiB. Crossing a page adds no
    // cycles.
    if constexpr (mode == Mode::absx) o.ea = static_cast<std::uint16_t>(word + cpu.x);
    if constexpr (mode == Mode::absy) o.ea = static_cast<std::uint16_t>(word + cpu.y);
    // X is added before the pointer is read and picks which pointer is used; with izy below, Y is
    // added to the pointer's contents afterwards.
    if constexpr (mode == Mode::izx) o.ea = zero_page_pointer(bus, cpu, static_cast<std::uint8_t>(o.b1 + cpu.x));
    if constexpr (mode == Mode::izy) o.ea = static_cast<std::uint16_t>(zero_page_pointer(bus, cpu, o.b1) + cpu.y);
    if constexpr (mode == Mode::izp) o.ea = zero_page_pointer(bus, cpu, o.b1);
    if constexpr (mode == Mode::immzp) o.ea = zero_page(o.b2);
    if constexpr (mode == Mode::immzpx) o.ea = zero_page(static_cast<std::uint8_t>(o.b2 + cpu.x));
    if constexpr (mode == Mode::immabs) o.ea = static_cast<std::uint16_t>(o.b2 | (o.b3 << 8));
    if constexpr (mode == Mode::immabsx) o.ea = static_cast<std::uint16_t>((o.b2 | (o.b3 << 8)) + cpu.x);
}

// Not for the accumulator mode, which has no address. An immediate operand causes no bus access
// here, while the other modes read through the address that form_address has already set.
template <Mode mode, class B>
[[gnu::always_inline]] inline std::uint8_t read_operand(B& bus, Cpu& cpu, const Operands& o) {
    if constexpr (mode == Mode::imm) {
        return o.b1;
    } else {
        return bus.read(cpu, o.ea);
    }
}

// The offset is signed and counts from the following instruction. A two-byte branch with offset
// 0xFE goes to next - 2, which is the branch itself.
inline std::uint16_t relative(std::uint16_t next, std::uint8_t offset) {
    return static_cast<std::uint16_t>(next + static_cast<std::int8_t>(offset));
}

// Runs one instruction at `pc` after begin_instruction, given its operand
// bytes: address, effect, T clear, `pc`, retire.
template <Op op, Mode mode, std::uint32_t base_cycles, bool native, class B>
[[gnu::always_inline]] inline void execute(B& bus, Cpu& cpu, Operands o) {
    using namespace ops;
    // The address is formed once, so a read-modify-write instruction reads and writes the same
    // place, and its pointer is not read again between the two.
    form_address<mode>(bus, cpu, o);
    const auto next = static_cast<std::uint16_t>(cpu.pc + instruction_length(mode));
    std::uint16_t target = next;
    std::uint32_t cycles = base_cycles;
    // These three leave T as they have just loaded or set it. All others clear it at the end, so T
    // set by SET affects just the instruction that follows.
    constexpr bool keeps_t = op == Op::plp || op == Op::rti || op == Op::set;
    constexpr OperationInfo extra = operation_info(op);
    if constexpr (extra.decimal_cycles != 0) {
        if (cpu.p & flag_d) cycles += extra.decimal_cycles;
    }

    if constexpr (has_t_form(op)) {
        // The operand is read before the zero-page byte at X; both go through the bus, so the
        // order of accesses is part of the behaviour.
        const std::uint8_t operand = read_operand<mode>(bus, cpu, o);
        if (cpu.p & flag_t) {
            // T set: the zero-page byte at X takes the accumulator's place.
            const std::uint16_t at = zero_page(cpu.x);
            const std::uint8_t left = bus.read(cpu, at);
            // The result goes to memory and A keeps its value, though the flags change as usual.
            // The flags are settled before the write takes place.
            bus.write(cpu, at, combine<op>(cpu, left, operand));
            cycles += extra.t_flag_cycles;
        } else {
            cpu.a = combine<op>(cpu, cpu.a, operand);
        }
    } else if constexpr (op == Op::sbc) {
        // SBC has no T form: even with T set it works on A, and T is cleared at the end.
        const std::uint8_t operand = read_operand<mode>(bus, cpu, o);
        cpu.a = add<true>(cpu, cpu.a, operand);
    } else if constexpr (op == Op::lda || op == Op::ldx || op == Op::ldy) {
        const std::uint8_t value = read_operand<mode>(bus, cpu, o);
        if constexpr (op == Op::lda) cpu.a = value;
        if constexpr (op == Op::ldx) cpu.x = value;
        if constexpr (op == Op::ldy) cpu.y = value;
        set_nz(cpu, value);
    } else if constexpr (op == Op::sta || op == Op::stx || op == Op::sty || op == Op::stz) {
        std::uint8_t value = 0;
        if constexpr (op == Op::sta) value = cpu.a;
        if constexpr (op == Op::stx) value = cpu.x;
        if constexpr (op == Op::sty) value = cpu.y;
        // The count that comes back replaces the planned one and is what retire receives, so it
        // must not be dropped. Stores leave N and Z alone.
        cycles = bus.write_timed(cpu, o.ea, value, cycles);
    } else if constexpr (op == Op::cmp || op == Op::cpx || op == Op::cpy) {
        const std::uint8_t operand = read_operand<mode>(bus, cpu, o);
        if constexpr (op == Op::cmp) compare(cpu, cpu.a, operand);
        if constexpr (op == Op::cpx) compare(cpu, cpu.x, operand);
        if constexpr (op == Op::cpy) compare(cpu, cpu.y, operand);
    } else if constexpr (in_range(op, Op::asl, Op::inc)) {
        if constexpr (mode == Mode::acc) {
            cpu.a = shift<op>(cpu, cpu.a);
        } else {
            const std::uint8_t value = bus.read(cpu, o.ea);
            // The shift is evaluated as an argument, so C, N and Z are updated before the byte is
            // written.
            cycles = bus.write_timed(cpu, o.ea, shift<op>(cpu, value), cycles);
        }
    } else if constexpr (op == Op::bit) {
        const std::uint8_t value = read_operand<mode>(bus, cpu, o);
        test_bits(cpu, value, static_cast<std::uint8_t>(cpu.a & value));
    } else if constexpr (op == Op::tsb || op == Op::trb) {
        const std::uint8_t value = bus.read(cpu, o.ea);
        const auto result = static_cast<std::uint8_t>(op == Op::tsb ? (value | cpu.a) : (value & ~cpu.a));
        // Z describes the byte written back, unlike BIT, while N and V come from the byte before
        // the change. TRB with A = 0x01 on 0xC1 writes 0xC0, sets N and V and clears Z.
        cpu.p = static_cast<std::uint8_t>((cpu.p & ~(flag_n | flag_v | flag_z)) | (value & (flag_n | flag_v)) |
                                          (result == 0 ? flag_z : 0));
        cycles = bus.write_timed(cpu, o.ea, result, cycles);
    } else if constexpr (op == Op::tst) {
        const std::uint8_t value = bus.read(cpu, o.ea);
        // The mask is the immediate byte; A takes no part.
        test_bits(cpu, value, static_cast<std::uint8_t>(o.b1 & value));
    } else if constexpr (in_range(op, Op::rmb0, Op::smb7)) {
        constexpr bool set_bit = in_range(op, Op::smb0, Op::smb7);
        // The bit number is the op's distance from the first of its family, so the eight ops of
        // each family must stand in bit order in Op.
        constexpr unsigned bit_index =
            static_cast<unsigned>(op) - static_cast<unsigned>(set_bit ? Op::smb0 : Op::rmb0);
        const std::uint8_t value = bus.read(cpu, o.ea);
        bus.write(cpu, o.ea,
                  static_cast<std::uint8_t>(set_bit ? (value | (1u << bit_index)) : (value & ~(1u << bit_index))));
    } else if constexpr (in_range(op, Op::bbr0, Op::bbs7)) {
        constexpr bool on_set = in_range(op, Op::bbs0, Op::bbs7);
        constexpr unsigned bit_index =
            static_cast<unsigned>(op) - static_cast<unsigned>(on_set ? Op::bbs0 : Op::bbr0);
        const std::uint8_t value = bus.read(cpu, o.ea);
        // Branches when the bit has the state that the op asks for. The displacement is the second
        // operand byte, and the extra cycles apply only when the branch is taken.
        if ((((value >> bit_index) & 1u) != 0) == on_set) {
            target = relative(next, o.b2);
            cycles += extra.branch_cycles;
        }
    } else if constexpr (in_range(op, Op::bpl, Op::bra)) {
        if (branch_taken(op, cpu.p)) {
            target = relative(next, o.b1);
            cycles += extra.branch_cycles;
        }
    } else if constexpr (op == Op::jsr || op == Op::bsr) {
        // The pushed address is that of the instruction's last byte, not of the next instruction,
        // and RTS adds the missing 1. JSR at $4000 pushes 0x40 and then 0x02, and RTS returns to
        // $4003.
        const auto last = static_cast<std::uint16_t>(next - 1);
        push(bus, cpu, static_cast<std::uint8_t>(last >> 8));
        push(bus, cpu, static_cast<std::uint8_t>(last & 0xFF));
        target = op == Op::jsr ? o.ea : relative(next, o.b1);
    } else if constexpr (op == Op::jmp) {
        if constexpr (mode == Mode::abs) {
            target = o.ea;
        } else {
            // form_address leaves these indirect modes alone, so the pointer's address is built
            // here. Its high byte comes from the next address with full carry: a pointer at $12FF
            // continues at $1300, unlike the wrapping zero-page pointers.
            std::uint16_t at = static_cast<std::uint16_t>(o.b1 | (o.b2 << 8));
            if constexpr (mode == Mode::iax) at = static_cast<std::uint16_t>(at + cpu.x);
            const std::uint8_t low = bus.read(cpu, at);
            const std::uint8_t high = bus.read(cpu, static_cast<std::uint16_t>(at + 1));
            target = static_cast<std::uint16_t>(low | (high << 8));
        }
    } else if constexpr (op == Op::rts) {
        const std::uint8_t low = pop(bus, cpu);
        const std::uint8_t high = pop(bus, cpu);
        target = static_cast<std::uint16_t>((low | (high << 8)) + 1);
    } else if constexpr (op == Op::rti) {
        // Undoes service_interrupt and execute_brk, which push high, low and then P. The stacked
        // address is already the one to resume at, so nothing is added as in RTS. B exists only in
        // stacked copies and is dropped on the way in.
        cpu.p = static_cast<std::uint8_t>(pop(bus, cpu) & ~flag_b);
        const std::uint8_t low = pop(bus, cpu);
        const std::uint8_t high = pop(bus, cpu);
        target = static_cast<std::uint16_t>(low | (high << 8));
        ++cpu.rti_steps;
    } else if constexpr (op == Op::pha) {
        push(bus, cpu, cpu.a);
    } else if constexpr (op == Op::phx) {
        push(bus, cpu, cpu.x);
    } else if constexpr (op == Op::phy) {
        push(bus, cpu, cpu.y);
    } else if constexpr (op == Op::php) {
        // The mask 0xCF removes T and B, then B is put in, so the stacked byte never shows T set,
        // even directly after SET.
        push(bus, cpu, static_cast<std::uint8_t>((cpu.p & 0xCF) | flag_b));
    } else if constexpr (op == Op::pla) {
        cpu.a = pop(bus, cpu);
        set_nz(cpu, cpu.a);
    } else if constexpr (op == Op::plx) {
        cpu.x = pop(bus, cpu);
        set_nz(cpu, cpu.x);
    } else if constexpr (op == Op::ply) {
        cpu.y = pop(bus, cpu);
        set_nz(cpu, cpu.y);
    } else if constexpr (op == Op::plp) {
        cpu.p = static_cast<std::uint8_t>(pop(bus, cpu) & ~flag_b);
    } else if constexpr (op == Op::tax) {
        cpu.x = cpu.a;
        set_nz(cpu, cpu.x);
    } else if constexpr (op == Op::tay) {
        cpu.y = cpu.a;
        set_nz(cpu, cpu.y);
    } else if constexpr (op == Op::txa) {
        cpu.a = cpu.x;
        set_nz(cpu, cpu.a);
    } else if constexpr (op == Op::tya) {
        cpu.a = cpu.y;
        set_nz(cpu, cpu.a);
    } else if constexpr (op == Op::tsx) {
        cpu.x = cpu.sp;
        set_nz(cpu, cpu.x);
    } else if constexpr (op == Op::txs) {
        // Unlike TSX, this sets no flags; the swaps and CLA, CLX and CLY below set none either.
        cpu.sp = cpu.x;
    } else if constexpr (op == Op::sax) {
        std::swap(cpu.a, cpu.x);
    } else if constexpr (op == Op::say) {
        std::swap(cpu.a, cpu.y);
    } else if constexpr (op == Op::sxy) {
        std::swap(cpu.x, cpu.y);
    } else if constexpr (op == Op::inx) {
        set_nz(cpu, ++cpu.x);
    } else if constexpr (op == Op::iny) {
        set_nz(cpu, ++cpu.y);
    } else if constexpr (op == Op::dex) {
        set_nz(cpu, --cpu.x);
    } else if constexpr (op == Op::dey) {
        set_nz(cpu, --cpu.y);
    } else if constexpr (op == Op::cla) {
        cpu.a = 0;
    } else if constexpr (op == Op::clx) {
        cpu.x = 0;
    } else if constexpr (op == Op::cly) {
        cpu.y = 0;
    } else if constexpr (op == Op::clc) {
        cpu.p &= static_cast<std::uint8_t>(~flag_c);
    } else if constexpr (op == Op::sec) {
        cpu.p |= flag_c;
    } else if constexpr (op == Op::cli) {
        cpu.p &= static_cast<std::uint8_t>(~flag_i);
    } else if constexpr (op == Op::sei) {
        cpu.p |= flag_i;
    } else if constexpr (op == Op::clv) {
        cpu.p &= static_cast<std::uint8_t>(~flag_v);
    } else if constexpr (op == Op::cld) {
        cpu.p &= static_cast<std::uint8_t>(~flag_d);
    } else if constexpr (op == Op::sed) {
        cpu.p |= flag_d;
    } else if constexpr (op == Op::set) {
        cpu.p |= flag_t;
    } else if constexpr (op == Op::nop || op == Op::csl || op == Op::csh) {
        // CSL and CSH retire through retire_speed below.
    } else if constexpr (op == Op::tam) {
        // Each set bit of the mask selects a register, so one TAM can load several. Mask 0x81
        // writes A to MPR0 and MPR7; mask 0 changes neither a register nor the latch.
        for (unsigned n = 0; n < 8; ++n) {
            if (o.b1 & (1u << n)) cpu.mpr[n] = cpu.a;
        }
        if (o.b1 != 0) cpu.mpr_latch = cpu.a;
    } else if constexpr (op == Op::tma) {
        if (o.b1 != 0) {
            std::uint8_t value = 0;
            for (unsigned n = 0; n < 8; ++n) {
                // Several selected registers are combined by OR: mask 0x03 with MPR0 = 0xF8 and
                // MPR1 = 0x01 yields 0xF9.
                if (o.b1 & (1u << n)) value = static_cast<std::uint8_t>(value | cpu.mpr[n]);
            }
            cpu.a = value;
            cpu.mpr_latch = value;
        } else {
            // An empty mask returns the value last moved by a TAM or TMA whose mask was not empty.
            cpu.a = cpu.mpr_latch;
        }
    } else if constexpr (op == Op::st0 || op == Op::st1 || op == Op::st2) {
        // ST1 and ST2 go to ports 2 and 3; port 1 is not used by any of the three.
        constexpr std::uint8_t port = op == Op::st0 ? 0 : op == Op::st1 ? 2 : 3;
        // In queued mode Bus::write_vdc has already clocked part of the instruction and returns
        // what remains; passing the base cycles to retire would charge that part twice.
        cycles = bus.write_vdc(cpu, port, o.b1);
    } else {
        static_assert(op == Op::nop, "block transfers and BRK have their own bodies");
    }

    if constexpr (!keeps_t) cpu.p &= static_cast<std::uint8_t>(~flag_t);
    // P and `pc` must be final before retiring: retire_speed goes on to service_interrupt, which
    // pushes both, and a stale `pc` would make the handler return to the wrong instruction.
    cpu.pc = target;
    if constexpr (op == Op::csl) {
        // Speed changes need their own path because one instruction spans two clock rates;
        // `cycles` is not used here, since count_retired_speed_change takes the count from the
        // opcode table.
        bus.retire_speed(cpu, slow_clock_divisor, native);
    } else if constexpr (op == Op::csh) {
        bus.retire_speed(cpu, fast_clock_divisor, native);
    } else {
        bus.retire(cpu, cycles, native);
    }
}

// BRK: a software interrupt through $FFF6 that returns past the byte after
// it, to `pc` + 2. It is not counted as an interrupt entry.
template <bool native, class B>
inline void execute_brk(B& bus, Cpu& cpu) {
    constexpr std::uint8_t brk = 0x00;
    static_assert(opcode_infos[brk].op == Op::brk);
    const auto back = static_cast<std::uint16_t>(cpu.pc + opcode_lengths[brk]);
    push(bus, cpu, static_cast<std::uint8_t>(back >> 8));
    push(bus, cpu, static_cast<std::uint8_t>(back & 0xFF));
    // B set in the stacked status is how a handler tells BRK from IRQ2, which shares this vector:
    // service_interrupt pushes the status with B clear.
    push(bus, cpu, static_cast<std::uint8_t>((cpu.p & 0xCF) | flag_b));
    cpu.p = static_cast<std::uint8_t>((cpu.p & 0xD3) | flag_i);
    const std::uint8_t low = bus.read(cpu, irq2_vector);
    const std::uint8_t high = bus.read(cpu, static_cast<std::uint16_t>(irq2_vector + 1));
    cpu.pc = static_cast<std::uint16_t>(low | (high << 8));
    bus.retire(cpu, opcode_infos[brk].cycles, native);
}

// Of a block transfer's base cycles, these pass after its last byte, while
// X, A and Y come back from the stack; the others pass before its first
// byte, while the registers are saved and the operands read. Devices and
// the interrupt sample see the bytes move at those times.
inline constexpr std::uint32_t block_restore_cycles = 3;
// Cycles of each byte moved, whatever the transfer's pattern.
inline constexpr std::uint32_t block_byte_cycles = 6;
// transfer_block subtracts block_restore_cycles from the unsigned base count; a smaller base would
// wrap to a huge number of cycles.
static_assert([] {
    for (const OpcodeInfo& info : opcode_infos) {
        if (info.defined && info.mode == Mode::block && info.cycles < block_restore_cycles) return false;
    }
    return true;
}(), "a block transfer's base cycles include the restore");

// TII, TDD, TIN, TIA, TAI: registers saved on the stack, the opcode's base
// cycles plus the per-byte cost, all spent through clock_cpu so interrupts
// are sampled during the transfer and taken only after its retire. The
// operands are always fetched, also by translated code, because a guard may
// accept a set of them.
template <bool native, class B>
inline void transfer_block(B& bus, Cpu& cpu, std::uint8_t opcode) {
    enum class Step { up, down, fixed, alternate };
    Step source_step;
    Step destination_step;
    const OpcodeInfo& info = opcode_infos[opcode];
    // An opcode of any other mode is turned into NOP and falls to the default, which faults before
    // a register, the stack or the clock is touched.
    switch (info.mode == Mode::block ? info.op : Op::nop) {
        case Op::tii: source_step = Step::up; destination_step = Step::up; break;
        case Op::tdd: source_step = Step::down; destination_step = Step::down; break;
        case Op::tin: source_step = Step::up; destination_step = Step::fixed; break;
        case Op::tia: source_step = Step::up; destination_step = Step::alternate; break;
        case Op::tai: source_step = Step::alternate; destination_step = Step::up; break;
        default: throw Fault("invalid block-transfer operation");
    }
    cpu.p &= static_cast<std::uint8_t>(~flag_t);
    // The order matters to guest code that inspects the stack, and the pops after the loop must
    // run in exactly the reverse order.
    push(bus, cpu, cpu.y);
    push(bus, cpu, cpu.a);
    push(bus, cpu, cpu.x);
    static_assert(block_operand_bytes == 3 * 2, "source, destination and length, a little-endian word each");
    std::uint8_t bytes[block_operand_bytes];
    for (unsigned i = 0; i < block_operand_bytes; ++i) {
        bytes[i] = bus.fetch_code(cpu, static_cast<std::uint16_t>(cpu.pc + 1 + i));
    }
    auto source = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    auto destination = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    const std::uint32_t stated = static_cast<std::uint32_t>(bytes[4] | (bytes[5] << 8));
    // A stated length of 0 means the full 64 KiB. That count does not fit 16 bits, so length and
    // the loop index are 32 bits wide.
    const std::uint32_t length = stated == 0 ? 65536 : stated;
    bus.clock_cpu(cpu, info.cycles - block_restore_cycles);
    auto advance = [](std::uint16_t address, Step step, std::uint32_t i) {
        switch (step) {
            case Step::up: return static_cast<std::uint16_t>(address + 1);
            case Step::down: return static_cast<std::uint16_t>(address - 1);
            case Step::fixed: return address;
            case Step::alternate: break;
        }
        // Even steps go up and odd steps come back, so an address of $0002 runs $0002, $0003,
        // $0002, $0003 and stays within that pair.
        return static_cast<std::uint16_t>((i & 1) == 0 ? address + 1 : address - 1);
    };
    for (std::uint32_t i = 0; i < length; ++i) {
        // Each byte is read only after the previous one has been written, so overlapping areas
        // affect each other: in RAM, TII from $3000 to $3001 with length 3 spreads the byte at
        // $3000 over the next three addresses.
        const std::uint8_t value = bus.read_block(cpu, source);
        const std::uint32_t left = bus.write_block_timed(cpu, destination, value, block_byte_cycles);
        source = advance(source, source_step, i);
        destination = advance(destination, destination_step, i);
        // Time passes after every single byte, so devices advance between bytes; charging the
        // whole transfer at once would show them all the writes at one moment.
        bus.clock_cpu(cpu, left);
    }
    cpu.x = pop(bus, cpu);
    cpu.a = pop(bus, cpu);
    cpu.y = pop(bus, cpu);
    bus.clock_cpu(cpu, block_restore_cycles);
    // Until this point `pc` still names the transfer's opcode, which the operand fetch relied on.
    // It has to move before retire, so that an interrupt taken there returns to the next
    // instruction.
    cpu.pc = static_cast<std::uint16_t>(cpu.pc + instruction_length(info.mode));
    if constexpr (native) {
        ++cpu.native_block_steps;
    } else {
        ++cpu.interpreter_block_steps;
    }
    cpu.block_bytes += length;
    cpu.p &= static_cast<std::uint8_t>(~flag_t);
    // Zero cycles, because the base and per-byte cycles have already been clocked above; the call
    // still counts the instruction and lets a sampled interrupt be taken.
    bus.retire(cpu, 0, native);
}

}  // namespace kov
