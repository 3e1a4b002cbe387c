// Guest accesses: the processor's logical reads and writes with the complete
// decode of the I/O page, the timed store, code fetches, the block-transfer
// accessors and the side-effect-free physical view.
#include <string>

#include "core/bus.hpp"
#include "core/observers.hpp"
#include "core/opcode_table.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// The interrupt controller's ports read back the data latch's upper bits.
constexpr std::uint8_t latch_above_irq_bits = static_cast<std::uint8_t>(~irq_bits);

}  // namespace

// Must not return: read_memory ends in this call with no value of its own to give back. The
// address is printed in decimal, so 0xFF00 shows as 65280.
void Bus::fault_unmapped_read(std::uint16_t logical) {
    throw Fault("unimplemented I/O or unmapped read at logical " + std::to_string(logical));
}

void Bus::fault_write() { throw Fault("write to ROM, unimplemented I/O, or unmapped bank"); }

// One cycle charged by the bus itself (colour-encoder and immediate-mode VDC
// accesses): unchecked, like a retire.
void Bus::extra_cycle(Cpu& cpu) {
    cpu.ticks += cpu.clock_divisor;
    cpu.cycles += 1;
    // The devices are brought up to the new tick before the interrupt lines are sampled, so a
    // request raised during this cycle is seen now. With a divisor of 3, one call adds 3 to ticks
    // and 1 to cycles.
    if (interrupts.enabled) {
        sync(cpu);
        sample_interrupt(cpu);
    }
}

// Both guards are locals, so they stay alive across the whole read and are destroyed afterwards,
// the trace guard first, also when the read throws a Fault.
std::uint8_t Bus::fetch_code_observed(Cpu& cpu, std::uint16_t logical) {
    detail::DiscOriginFetch origin_fetch(*this, cpu);
    detail::BusTraceFetch trace_fetch(*this, cpu);
    return read(cpu, logical);
}

// Passes on an access that has already been made: the caller supplies the physical address and the
// value, and no device is touched. It gives no disc offset, unlike read_decoded, which can.
void Bus::report_read(const Cpu& cpu, std::uint16_t logical, std::uint32_t physical, std::uint8_t value) const {
    if (detail::DiscOriginHooks* origin = disc_origin(*this, cpu)) origin->read(physical, value, std::nullopt);
    observe_bus_access(*this, cpu, BusTraceDirection::read, BusTraceSpace::mapped, logical, physical, value);
}

void Bus::report_write(const Cpu& cpu, std::uint16_t logical, std::uint32_t physical, std::uint8_t value) const {
    if (detail::DiscOriginHooks* origin = disc_origin(*this, cpu)) origin->write(physical, value);
    observe_bus_access(*this, cpu, BusTraceDirection::write, BusTraceSpace::mapped, logical, physical, value);
}

// Handles the banks outside the I/O page. RAM and ROM go through storage_index, while backup RAM
// is indexed by the physical address itself. Whatever matches no case ends in a Fault.
std::uint8_t Bus::read_memory(std::uint8_t bank, std::uint32_t physical, std::uint16_t logical) {
    const BankKind kind = bank_kind_[bank];
    if (kind == BankKind::ram || kind == BankKind::rom) return memory[storage_index(physical, kind)];
    if (bank == bram_bank && kind == BankKind::bram) {
        if (!cd_control.enabled) fault_unmapped_read(logical);
        // Both conditions must hold: a locked backup RAM and an offset past its end read alike as
        // 0xFF, without a fault.
        if ((logical & 0x1FFF) < bram_bytes && cd_control.bram_unlocked) return memory[physical];
        return 0xFF;
    }
    // With a profile configured, an empty bank reads as 0xFF; without one the same read is a
    // Fault.
    if (kind == BankKind::unmapped && has_profile()) return 0xFF;
    fault_unmapped_read(logical);
}

// Full decode of a read. The devices are synced first so that their registers show the state at
// the current tick, then the top three address bits choose a mapping register and the low 13 bits
// are the offset. Logical 0x4123 uses mpr[2] and offset 0x0123.
std::uint8_t Bus::read_decoded(Cpu& cpu, std::uint16_t logical) {
    sync(cpu);
    const std::uint8_t bank = cpu.mpr[logical >> 13];
    const std::uint32_t offset = logical & 0x1FFFu;
    const std::uint32_t physical = physical_address(bank, logical);
    std::optional<std::uint64_t> disc_offset;
    std::uint8_t value;
    const bool in_io_page = bank == io_bank && bank_kind_[io_bank] == BankKind::io;
    if (arcade_window(bank)) {
        value = arcade_card_->read_data(bank - ArcadeCard::first_window);
    } else if (arcade_card_ && in_io_page && io_page::arcade_card.contains(offset)) {
        value = arcade_card_->read_register(static_cast<std::uint16_t>(offset));
    } else if (!in_io_page) {
        value = read_memory(bank, physical, logical);
    } else {
        value = read_io(cpu, logical, physical, disc_offset);
    }
    // The hooks see the address formed again from the mapping registers: a
    // VDC wait may have taken an interrupt in between, but never a TAM.
    const std::uint32_t observed = physical_address(cpu.mpr[logical >> 13], logical);
    // disc_offset is still empty here unless read_cd_page filled it for a streamed sector byte.
    if (detail::DiscOriginHooks* origin = disc_origin(*this, cpu)) origin->read(observed, value, disc_offset);
    observe_bus_access(*this, cpu, BusTraceDirection::read, BusTraceSpace::mapped, logical, observed, value);
    return value;
}

// The tests run in order and the first match wins. A device that is not enabled does not claim its
// range, so the offset falls on to the later tests and may end in a Fault. The joypad, timer and
// interrupt reads store their result in io_buffer, which later reads can show again.
std::uint8_t Bus::read_io(Cpu& cpu, std::uint16_t logical, std::uint32_t physical,
                          std::optional<std::uint64_t>& disc_offset) {
    const std::uint32_t offset = logical & 0x1FFFu;
    if (hucard_configured_ && offset >= io_page::hucard_unused_from) return 0xFF;
    if (system_card_ != SystemCardProfile::none && offset >= io_page::system_card_unused_from) return 0xFF;
    if (io_page::joypad.contains(offset) && joypad.enabled) {
        io_buffer = joypad.read();
        return io_buffer;
    }
    // A sound register gives back no state of its own: the read returns the byte last left in the
    // latch and does not change it.
    if (io_page::psg.contains(offset) && psg.enabled) return io_buffer;
    if (interrupts.enabled && io_page::timer.contains(offset)) {
        // Bit 7 comes from the latch, the rest from the timer: a count of 0x25 with 0xC0 in the
        // latch reads as 0xA5, which then becomes the new latch value.
        io_buffer = static_cast<std::uint8_t>(interrupts.read_timer(cpu.ticks) | (io_buffer & 0x80));
        ++interrupts.reads;
        return io_buffer;
    }
    if (interrupts.enabled && io_page::interrupts.contains(offset)) {
        ++interrupts.reads;
        // Port 3 shows the pending requests and port 2 the mask, each below the kept upper latch
        // bits. Ports 0 and 1 return the latch unchanged.
        switch (logical & 3) {
            case 3:
                io_buffer = static_cast<std::uint8_t>((io_buffer & latch_above_irq_bits) | irq_requests());
                break;
            case 2:
                io_buffer = static_cast<std::uint8_t>((io_buffer & latch_above_irq_bits) | interrupts.mask);
                break;
            default:
                break;
        }
        return io_buffer;
    }
    if (io_page::vce.contains(offset) && vce.enabled) {
        // The value is taken before the cycle is charged, because extra_cycle moves time on and
        // may sample an interrupt.
        const std::uint8_t value = vce.read(static_cast<std::uint16_t>(offset));
        extra_cycle(cpu);
        return value;
    }
    if (io_page::vdc.contains(offset) && vdc.enabled) {
        // In queued mode the cycle is charged first, then the processor waits, and the register is
        // read after the wait. A queued write in write_io waits first and pays its cycle last.
        if (vdc.raster_enabled && vdc.queued_access) {
            clock_cpu(cpu, 1);
            wait_vdc(cpu, logical & 3u, false);
            return vdc.read(static_cast<std::uint16_t>(offset));
        }
        const std::uint8_t value = vdc.read(static_cast<std::uint16_t>(offset));
        extra_cycle(cpu);
        return value;
    }
    if (offset == io_page::cd_fader && cd_control.audio_enabled) {
        ++cd_control.reads;
        return cd_control.audio.fader;
    }
    if (io_page::adpcm_read.contains(offset) && adpcm.enabled) {
        ++cd_control.reads;
        return adpcm.read(logical & 0xFu);
    }
    // From here on the ports belong to the CD unit, so without it the read faults. The fader and
    // ADPCM tests stand above this line because they depend on their own enable flags.
    if (!cd_control.enabled) fault_unmapped_read(logical);
    if (io_page::super_card_signature.contains(offset) && system_card_ != SystemCardProfile::none) {
        ++cd_control.reads;
        // The low two address bits pick the signature byte, so port 2 reads 0x55. Any other system
        // card profile reads 0xFF at these ports.
        if (system_card_ == SystemCardProfile::super) {
            static constexpr std::uint8_t signature[4] = {0x00, 0xAA, 0x55, 0x03};
            return signature[logical & 3];
        }
        return 0xFF;
    }
    if (io_page::cd_read.contains(offset)) {
        ++cd_control.reads;
        return read_cd_page(logical, disc_offset);
    }
    if (io_page::cd_unused.contains(offset)) {
        ++cd_control.reads;
        return 0xFF;
    }
    throw Fault("unsupported CD/I/O read at physical " + std::to_string(physical));
}

// Decodes the low four address bits; the caller's range check decides which ports arrive here.
// disc_offset is left untouched unless the byte can be tied to a place on the disc.
std::uint8_t Bus::read_cd_page(std::uint16_t logical, std::optional<std::uint64_t>& disc_offset) {
    CdControl& cd = cd_control;
    switch (logical & 0xF) {
        case 0x0:
        case 0x1:
        case 0x8: {
            if (!cd.scsi.enabled) throw Fault("CD transport profile is not enabled");
            const Scsi& s = cd.scsi;
            // A data byte of a sector being streamed: tell the disc-origin
            // tracker which disc byte it is, before the transport moves on.
            constexpr std::uint16_t data_in_lines = Scsi::req | Scsi::cd | Scsi::io;
            // Request and input set with the command line clear marks a data byte rather than
            // status. The response must also be one whole sector with its index in range. load_lba
            // must not be 0, since the unsigned subtraction below would wrap.
            if ((logical & 0xF) != 0 && s.read_active && s.phase == Scsi::data_in &&
                (s.signals & data_in_lines) == (Scsi::req | Scsi::io) && s.response_length == data_sector_bytes &&
                s.response_index >= 1 && s.response_index <= Scsi::buffer_bytes && s.load_lba != 0) {
                // load_lba is one past the sector being streamed and response_index one past the
                // byte on the bus. With load_lba 17 and response_index 5 the result is 16 whole
                // sectors plus 4 bytes.
                disc_offset = std::uint64_t{s.load_lba - 1} * data_sector_bytes + (s.response_index - 1);
            }
            return cd.transport_read(logical & 0xFu);
        }
        case 0x2:
            // Bit 7 is the acknowledge line and the lower bits are the enables: ack set with
            // enables 0x44 reads 0xC4.
            return static_cast<std::uint8_t>((cd.ack ? 0x80 : 0) | cd.irq_enable);
        case 0x3: {
            // Built before the lock below takes effect. Bit 4 is always set, and bit 1 is set
            // while latch_channel is false.
            const std::uint8_t value =
                static_cast<std::uint8_t>(0x10 | cd.irq_active | (cd.audio.latch_channel ? 0 : 0x02));
            cd.bram_unlocked = false;  // reading $1803 locks the backup RAM
            return value;
        }
        case 0x4:
            return cd.reset;
        case 0x5:
            // Ports 5 and 6 give the low and high byte of one latched sample: 0x1234 reads as
            // 0x34, then 0x12. The sample changes when port 5 is written, not when it is read.
            return static_cast<std::uint8_t>(cd.audio.latched & 0xFF);
        case 0x6:
            return static_cast<std::uint8_t>(cd.audio.latched >> 8);
        default:  // 0x7
            return static_cast<std::uint8_t>(cd.bram_unlocked ? 0x80 : 0);
    }
}

// Counterpart of read_decoded, with the same sync and the same early place for the arcade card. It
// also picks out two cases that a plain memory write would not cover: the card's bank select and
// the backup RAM.
void Bus::write_decoded(Cpu& cpu, std::uint16_t logical, std::uint8_t value) {
    sync(cpu);
    const std::uint8_t bank = cpu.mpr[logical >> 13];
    const std::uint32_t offset = logical & 0x1FFFu;
    const std::uint32_t physical = physical_address(bank, logical);
    const bool in_io_page = bank == io_bank && bank_kind_[io_bank] == BankKind::io;
    if (arcade_window(bank)) {
        arcade_card_->write_data(bank - ArcadeCard::first_window, value);
    } else if (arcade_card_ && in_io_page && io_page::arcade_card.contains(offset)) {
        arcade_card_->write_register(static_cast<std::uint16_t>(offset), value);
    } else if (bank == 0x00 && offset >= 0x1FF0 && hucard_profile_ == HuCardProfile::sf2) {
        if (bank_kind_[0] == BankKind::rom) {
            select_hucard_bank(static_cast<std::uint8_t>(logical & 0xFF));
        } else {
            write_memory(bank, physical, value);
        }
    } else if (bank == bram_bank && bank_kind_[bram_bank] == BankKind::bram) {
        if (!cd_control.enabled) fault_write();
        // A store that is locked out, past the end or equal to the present byte is dropped
        // silently. The generation and change counters therefore move only when the contents
        // really differ.
        if (offset < bram_bytes && cd_control.bram_unlocked && memory[physical] != value) {
            memory[physical] = value;
            ++bank_generation[bram_bank];
            ++cd_control.bram_changes;
        }
    } else if (!in_io_page) {
        write_memory(bank, physical, value);
    } else {
        write_io(cpu, logical, physical, value);
    }
    const std::uint32_t observed = physical_address(cpu.mpr[logical >> 13], logical);
    if (detail::DiscOriginHooks* origin = disc_origin(*this, cpu)) origin->write(observed, value);
    observe_bus_access(*this, cpu, BusTraceDirection::write, BusTraceSpace::mapped, logical, observed, value);
}

// Same order of tests as a read, first match wins. Joypad, PSG, timer and interrupt writes also
// leave their value in io_buffer, where later reads of those ports pick it up; the other branches
// do not store it.
void Bus::write_io(Cpu& cpu, std::uint16_t logical, std::uint32_t physical, std::uint8_t value) {
    const std::uint32_t offset = logical & 0x1FFFu;
    if (hucard_configured_ && offset >= io_page::hucard_unused_from) return;
    if (system_card_ != SystemCardProfile::none && offset >= io_page::system_card_unused_from) return;
    if (io_page::joypad.contains(offset) && joypad.enabled) {
        joypad.write(value);
        io_buffer = value;
        return;
    }
    if (io_page::psg.contains(offset) && psg.enabled) {
        // Sound up to this tick has to be produced with the old register values before the write
        // changes them.
        if (audio_output.enabled) psg.advance_to(cpu.ticks);
        psg.write(offset, value);
        io_buffer = value;
        return;
    }
    if (interrupts.enabled && io_page::timer.contains(offset)) {
        interrupts.write_timer(logical, value, cpu.ticks);
        io_buffer = value;
        ++interrupts.writes;
        return;
    }
    if (interrupts.enabled && io_page::interrupts.contains(offset)) {
        // Port 3 acknowledges the timer whatever value is written, and port 2 sets the mask. Ports
        // 0 and 1 change nothing but the latch and the counter.
        if ((logical & 3) == 3) {
            interrupts.acknowledge_timer();
        } else if ((logical & 3) == 2) {
            interrupts.mask = value & irq_bits;
        }
        io_buffer = value;
        ++interrupts.writes;
        return;
    }
    if (io_page::vce.contains(offset)) {
        if (vce.enabled) {
            // The control port also concerns the VDC, so it is told before the colour encoder
            // takes the value.
            if ((logical & 7) == 0) vdc.write_vce_control(value);
            vce.write(static_cast<std::uint16_t>(offset), value);
            extra_cycle(cpu);
            return;
        }
        // With the colour encoder off but raster timing on, the control port alone is still
        // honoured. The other encoder ports fall through to the CD tests below.
        if (vdc.raster_enabled) {
            if ((logical & 7) == 0) {
                vdc.write_vce_control(value);
                extra_cycle(cpu);
                return;
            }
        }
    } else if (io_page::vdc.contains(offset) && vdc.enabled) {
        if (vdc.raster_enabled && vdc.queued_access) {
            // The wait comes before the write, so the register changes only once the VDC can take
            // the access.
            wait_vdc(cpu, logical & 3u, true);
            vdc.write(static_cast<std::uint16_t>(offset), value);
            clock_cpu(cpu, 1);
        } else {
            vdc.write(static_cast<std::uint16_t>(offset), value);
            extra_cycle(cpu);
        }
        return;
    }
    if (offset == io_page::cd_fader && cd_control.audio_enabled) {
        ++cd_control.writes;
        cd_control.write_fader(value);
        return;
    }
    if (io_page::adpcm_write.contains(offset) && adpcm.enabled) {
        ++cd_control.writes;
        adpcm.write(logical & 0xFu, value, cd_control);
        // Looks at control as the write has left it, so a write to any of these ports resets the
        // filter while bit 7 is set.
        if (audio_output.enabled && (adpcm.control & 0x80) != 0) audio_output.reset_adpcm_filter();
        return;
    }
    if (!cd_control.enabled) fault_write();
    // The signature ports are read-only: the write is counted and dropped.
    if (io_page::super_card_signature.contains(offset) && system_card_ != SystemCardProfile::none) {
        ++cd_control.writes;
        return;
    }
    if (io_page::cd_write.contains(offset)) {
        ++cd_control.writes;
        write_cd_page(cpu, logical, value);
        return;
    }
    if (io_page::cd_unused.contains(offset)) {
        ++cd_control.writes;
        return;
    }
    throw Fault("unsupported CD/I/O write at physical " + std::to_string(physical));
}

// The CD unit keeps the bytes at the commanding instruction's pc, as many
// as the longest instruction has; it cannot see the instruction table.
static_assert(std::tuple_size_v<decltype(CdCommandOrigin::fetch)> == longest_instruction);

// Records which instruction is issuing a CD command: pc, tick, mapping registers and the bytes at
// pc. It uses peek so that looking at the bytes triggers no device.
void Bus::capture_command_origin(const Cpu& cpu) {
    CdCommandOrigin origin;
    origin.valid = true;
    origin.pc = cpu.pc;
    origin.ticks = cpu.ticks;
    origin.mpr = cpu.mpr;
    for (std::uint32_t i = 0; i < origin.fetch.size(); ++i) {
        // The address wraps at 16 bits and each byte is mapped on its own, so an instruction may
        // cross a page. With pc 0x5FFF the first byte goes through mpr[2] and the next, at 0x6000,
        // through mpr[3].
        const std::uint16_t at = static_cast<std::uint16_t>(cpu.pc + i);
        const std::uint32_t seen = peek(physical_address(cpu.mpr[at >> 13], at));
        // Bit 8 of peek's result marks a readable byte: 0x1A9 stores 0xA9 and sets bit i of
        // fetch_mask. A byte without the mark leaves its mask bit clear.
        if (seen & 0x100) {
            origin.fetch[i] = static_cast<std::uint8_t>(seen);
            origin.fetch_mask = static_cast<std::uint8_t>(origin.fetch_mask | (1u << i));
        }
    }
    cd_control.origin_capture = origin;
}

// Ports 2 and 4 go to the transport when it is enabled; otherwise the plain register behaviour is
// kept here. Ports 0 and 1 have no such fallback and fault.
void Bus::write_cd_page(Cpu& cpu, std::uint16_t logical, std::uint8_t value) {
    CdControl& cd = cd_control;
    const std::uint32_t port = logical & 0xFu;
    switch (port) {
        case 0x0:
        case 0x1:
            if (!cd.scsi.enabled) throw Fault("CD transport profile is not enabled");
            // An empty command buffer means this is the first byte of a command. The capture must
            // precede transport_write, which takes the byte.
            if (port == 1 && cd.scsi.phase == Scsi::command_phase && cd.scsi.command_size == 0) {
                capture_command_origin(cpu);
            }
            cd.transport_write(port, value);
            return;
        case 0x2:
            if (cd.scsi.enabled) {
                cd.transport_write(2, value);
            } else {
                // While reset bit 1 is held, ack keeps its value, but the enables are still
                // updated. Writing 0xC4 outside reset sets ack and leaves enables of 0x44.
                if ((cd.reset & 0x02) == 0) cd.ack = (value & 0x80) != 0;
                cd.irq_enable = value & 0x7F;
            }
            return;
        case 0x4:
            if (cd.scsi.enabled) {
                cd.transport_write(4, value);
            } else {
                cd.reset = value & 0x0F;
                // Reset bit 1 clears bits 4 to 6 of irq_active, so 0x74 becomes 0x04, and drops
                // ack.
                if (value & 0x02) {
                    cd.irq_active &= 0x8F;
                    cd.ack = false;
                }
            }
            return;
        case 0x5:
            // The written value is ignored; the store itself latches the sample for the current
            // tick, to be read back through ports 5 and 6.
            cd.audio.latch_sample(cpu.ticks);
            return;
        case 0x7:
            // Bit 7 unlocks the backup RAM until it is written as 0 or port 3 is read.
            cd.bram_unlocked = (value & 0x80) != 0;
            return;
        default:  // $1803 and $1806 ignore writes
            return;
    }
}

// Returns the cycles the caller still has to charge. For a 5-cycle store that lands at its end,
// the 5 are clocked before the write and 0 comes back; otherwise the write is made at once and 5
// comes back.
std::uint32_t Bus::write_timed(Cpu& cpu, std::uint16_t logical, std::uint8_t value, std::uint32_t cycles) {
    if (store_lands_at_end(cpu, logical)) {
        clock_cpu(cpu, cycles);
        cycles = 0;
    }
    write(cpu, logical, value);
    return cycles;
}

// A block-transfer read has its own VDC timing and its own view of the chip ports, and passes
// other addresses to the normal read. The first two branches bypass that read, so they must call
// the disc-origin hook themselves.
std::uint8_t Bus::read_block(Cpu& cpu, std::uint16_t logical) {
    const std::uint8_t bank = cpu.mpr[logical >> 13];
    const std::uint32_t offset = logical & 0x1FFFu;
    const bool in_io_page = bank == io_bank && bank_kind_[io_bank] == BankKind::io;
    std::uint8_t value;
    if (in_io_page && io_page::vdc.contains(offset) && vdc.enabled && vdc.raster_enabled && vdc.queued_access) {
        clock_cpu(cpu, 2);
        wait_vdc(cpu, logical & 3u, false);
        value = vdc.read(static_cast<std::uint16_t>(offset));
        if (detail::DiscOriginHooks* origin = disc_origin(*this, cpu)) {
            origin->read(physical_address(cpu.mpr[logical >> 13], logical), value, std::nullopt);
        }
    } else if (in_io_page && io_page::chip_ports.contains(offset)) {
        // The block-transfer source never reaches the PSG, timer, joypad or
        // interrupt ports: the data bus reads 0.
        sync(cpu);
        value = 0;
        if (detail::DiscOriginHooks* origin = disc_origin(*this, cpu)) {
            origin->read(physical_address(cpu.mpr[logical >> 13], logical), value, std::nullopt);
        }
    } else {
        {
            // The inner scope limits the guard to the read itself; it is gone before the extra
            // cycle and before the access is reported below.
            detail::BusTraceFetch trace_fetch(*this, cpu);
            value = read(cpu, logical);
        }
        // A VDC source outside queued mode costs one more cycle on top of what the read charged.
        // The queued branch has already clocked its 2.
        if (in_io_page && io_page::vdc.contains(offset) && vdc.enabled) clock_cpu(cpu, 1);
    }
    observe_bus_access(*this, cpu, BusTraceDirection::read, BusTraceSpace::mapped, logical,
                       physical_address(cpu.mpr[logical >> 13], logical), value);
    return value;
}

std::uint32_t Bus::write_block_timed(Cpu& cpu, std::uint16_t logical, std::uint8_t value, std::uint32_t cycles) {
    std::uint32_t left;
    {
        detail::BusTraceFetch trace_fetch(*this, cpu);
        left = write_timed(cpu, logical, value, cycles);
    }
    const std::uint8_t bank = cpu.mpr[logical >> 13];
    // The mapping is looked up after the store. The VDC cycle is clocked here at once, in queued
    // and immediate mode alike, and is not part of the returned remainder.
    if (bank == io_bank && bank_kind_[io_bank] == BankKind::io && io_page::vdc.contains(logical & 0x1FFFu) &&
        vdc.enabled) {
        clock_cpu(cpu, 1);
    }
    observe_bus_access(*this, cpu, BusTraceDirection::write, BusTraceSpace::mapped, logical,
                       physical_address(cpu.mpr[logical >> 13], logical), value);
    return left;
}

}  // namespace kov
