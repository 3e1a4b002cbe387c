// The drive's side of the bus: phase changes with their signal lines, the one
// pending transport event, status and CHECK CONDITION, and the handshake that
// reacts to every change of REQ, ACK and the phase.
#include <limits>

#include "cd/cd_control.hpp"
#include "cd/scsi_timing.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

// Lines a phase drives; the other bits of `signals` are left alone.
std::uint16_t phase_signals(std::uint32_t phase) {
    switch (phase) {
        case Scsi::command_phase:
            return Scsi::bsy | Scsi::req | Scsi::cd;
        case Scsi::data_in:
            return Scsi::bsy | Scsi::io;  // REQ comes per byte
        case Scsi::message_in:
            return Scsi::bsy | Scsi::req | Scsi::msg | Scsi::cd | Scsi::io;
        case Scsi::status_phase:
            return Scsi::bsy | Scsi::req | Scsi::cd | Scsi::io;
        case Scsi::busy:
            return Scsi::bsy;
        default:
            return 0;
    }
}

bool is_audio_opcode(std::uint8_t opcode) {
    return opcode == 0xD8 || opcode == 0xD9 || opcode == 0xDA || opcode == 0xDD;
}

// Command length of a known opcode, 0 for an unknown one.
std::uint32_t command_length(std::uint8_t opcode) {
    switch (opcode) {
        case 0x00:
        case 0x03:
        case 0x08:
            return 6;
        case 0xD8:
        case 0xD9:
        case 0xDA:
        case 0xDD:
        case 0xDE:
            return 10;
        default:
            return 0;
    }
}

}  // namespace

void CdControl::phase(std::uint32_t next) {
    if (scsi.phase == next) return;
    scsi.phase = next;
    scsi.signals = static_cast<std::uint16_t>((scsi.signals & ~Scsi::phase_lines) | phase_signals(next));
}

void CdControl::schedule(std::uint32_t event, std::uint64_t delay) {
    if (delay > std::numeric_limits<std::uint64_t>::max() - scsi.master_ticks) {
        throw Fault("CD transport clock overflow");
    }
    scsi.event = event;
    scsi.deadline = scsi.master_ticks + delay;
}

void CdControl::schedule_load(std::uint64_t delay) {
    if (delay > std::numeric_limits<std::uint64_t>::max() - scsi.master_ticks) {
        throw Fault("CD sector clock overflow");
    }
    scsi.load_deadline = scsi.master_ticks + delay;
}

void CdControl::update_irq() {
    const std::uint16_t offered = Scsi::bsy | Scsi::req | Scsi::io;
    if ((scsi.signals & offered) == offered) {
        irq_active |= (scsi.signals & Scsi::cd) != 0 ? 0x20 : 0x40;
    } else {
        irq_active &= 0x9F;
    }
}

void CdControl::start_status(std::uint8_t status, std::uint32_t length) {
    if (length == 0 || length > Scsi::buffer_bytes) throw Fault("CD status buffer overflow");
    scsi.buffer.fill(status);
    scsi.response_length = length;
    scsi.response_index = 0;
    // The first status byte is on the data lines as the phase begins; each
    // acknowledgement loads the next from the buffer, so the message byte
    // that follows repeats the status.
    scsi.drive_data = status;
    scsi.status_pending = true;
    scsi.read_active = false;
    phase(Scsi::status_phase);
}

void CdControl::check_condition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                                std::optional<std::uint32_t> lba) {
    if (sense_errors == std::numeric_limits<std::uint64_t>::max()) throw Fault("CD sense error counter overflow");
    pending_sense = CdSense{key, asc, ascq, 0, lba};
    ++sense_errors;
    start_status(0x02, 1);
}

void CdControl::handshake() {
    if ((reset & 0x02) != 0) {
        // The drive is held in reset: the bus returns to BUS FREE with only
        // RST shown. Counters, sense data, the TOC and the reader survive.
        audio.stop(false);
        Scsi fresh;
        fresh.enabled = scsi.enabled;
        fresh.master_ticks = scsi.master_ticks;
        fresh.signals = Scsi::rst;
        scsi = fresh;
        origin_capture = CdCommandOrigin{};
        ack = false;
        irq_active &= 0x9F;
        return;
    }

    const bool req = (scsi.signals & Scsi::req) != 0;
    const bool acked = (scsi.signals & Scsi::ack) != 0;
    switch (scsi.phase) {
        case Scsi::status_phase:
        case Scsi::message_in:
            if (req && acked) {
                scsi.signals &= static_cast<std::uint16_t>(~Scsi::req);
            } else if (!req && !acked) {
                if (scsi.phase == Scsi::message_in) {
                    schedule(Scsi::enter_bus_free, detail::cd_status_byte_ticks);
                } else if (scsi.status_pending) {
                    scsi.drive_data = scsi.buffer[scsi.response_index];
                    ++scsi.response_index;
                    if (scsi.response_index == scsi.response_length) {
                        scsi.status_pending = false;
                        schedule(Scsi::enter_message_in, detail::cd_status_byte_ticks);
                    } else {
                        schedule(Scsi::data_req, detail::cd_status_byte_ticks);
                    }
                }
            }
            break;
        case Scsi::data_in:
            if (req && acked) {
                scsi.signals &= static_cast<std::uint16_t>(~Scsi::req);
                ++data_bytes_acked;
            } else if (!req && !acked) {
                if (scsi.response_index < scsi.response_length) {
                    const bool first = scsi.response_index == 0;
                    scsi.drive_data = scsi.buffer[scsi.response_index];
                    ++scsi.response_index;
                    // Sector data streams without a per-byte delay.
                    if (first || scsi.response_length == Scsi::buffer_bytes) {
                        scsi.signals |= Scsi::req;
                    } else {
                        schedule(Scsi::data_req, detail::cd_data_byte_ticks);
                    }
                } else if (scsi.load_remaining == 0) {
                    schedule(Scsi::good_status, detail::cd_good_after_data_ticks);
                }
            }
            break;
        case Scsi::command_phase:
            if (req && acked) {
                if (scsi.command_size == Scsi::command_bytes) throw Fault("CD command buffer overflow");
                scsi.command[scsi.command_size] = scsi.host_latch;
                ++scsi.command_size;
                scsi.signals &= static_cast<std::uint16_t>(~Scsi::req);
            } else if (!req && !acked && scsi.command_size != 0) {
                const std::uint8_t opcode = scsi.command[0];
                const std::uint32_t length = command_length(opcode);
                if (length == 0) {
                    unknown_opcode(false);
                } else if (scsi.command_size < length) {
                    schedule(Scsi::command_req, detail::cd_command_byte_ticks);
                } else if (is_audio_opcode(opcode) && !audio_enabled) {
                    // Without the CD audio hardware the opcode is one the
                    // drive cannot carry out: recorded, then the run ends.
                    unknown_opcode(true);
                } else {
                    scsi.last_command = scsi.command;
                    scsi.last_command_size = scsi.command_size;
                    origin_capture = CdCommandOrigin{};
                    switch (opcode) {
                        case 0x00:
                            schedule(Scsi::good_status, detail::cd_test_unit_ready_ticks);
                            break;
                        case 0x03:
                            request_sense();
                            break;
                        case 0x08:
                            read_sectors();
                            break;
                        case 0xDE:
                            read_directory();
                            break;
                        default:
                            audio_command();
                            break;
                    }
                    scsi.command_size = 0;
                }
            }
            break;
        default:
            break;
    }
    update_irq();
}

}  // namespace kov
