// The drive's data commands: REQUEST SENSE, READ(6) with its timed sector
// loads, READ TOC, and what it does with an opcode it does not know under the
// three unknown-command policies. TEST UNIT READY is only a delay (scsi.cpp);
// the CD audio opcodes belong to cd_audio_commands.cpp.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "cd/cd_audio_internal.hpp"
#include "cd/cd_control.hpp"
#include "cd/scsi_timing.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

constexpr std::uint64_t max_counter = std::numeric_limits<std::uint64_t>::max();

struct SenseCode {
    std::uint8_t key;
    std::uint8_t asc;
    std::uint8_t ascq;
};

// What the guest reads for each reason a reader gives for an unreadable sector.
constexpr SenseCode read_error_sense[] = {
    {0x05, 0x25, 0x00},  // outside the disc: logical block out of range
    {0x03, 0x1D, 0x00},  // audio sector read as data
    {0x05, 0x00, 0x00},  // gap between tracks
    {0x03, 0x11, 0x05},  // raw sector header unreadable
};

// Command length by opcode group (opcode / 16) for an opcode the drive does
// not know, under the policy that answers it like a real drive.
constexpr std::uint32_t group_length[16] = {6, 6, 10, 10, 10, 10, 10, 10, 10, 10, 12, 12, 10, 10, 10, 10};

}  // namespace

void CdControl::request_sense() {
    if (sense_commands == max_counter) throw Fault("CD sense command counter overflow");
    ++sense_commands;
    scsi.buffer.fill(0);
    // Fixed-format sense data; the failed LBA is not returned.
    scsi.buffer[0] = 0x70;
    scsi.buffer[2] = pending_sense.key;
    scsi.buffer[7] = 0x0A;
    scsi.buffer[12] = pending_sense.asc;
    scsi.buffer[13] = pending_sense.ascq;
    scsi.buffer[14] = pending_sense.fru;
    scsi.response_length = 18;
    scsi.response_index = 0;
    pending_sense = CdSense{};
    phase(Scsi::data_in);
    handshake();
}

void CdControl::read_sectors() {
    if (!provider) throw Fault("CD READ $08 requires a read-only sector provider");
    const auto& c = scsi.command;
    const std::uint32_t lba = ((std::uint32_t{c[1]} & 0x1F) << 16) | (std::uint32_t{c[2]} << 8) | c[3];
    const std::uint32_t count = c[4] == 0 ? Scsi::longest_read_sectors : c[4];

    const CdToc& disc = provider->toc();
    if (lba >= disc.leadout_lba || lba < disc.tracks[0].lba) {
        ++read_commands;
        ++read_errors;
        check_condition(0x05, 0x25, 0x00, lba);
        return;
    }
    std::uint32_t track = 0;
    while (track + 1 < disc.track_count && disc.tracks[track + 1].lba <= lba) ++track;
    if (disc.tracks[track].type != CdToc::data_type) {
        ++read_commands;
        ++read_errors;
        check_condition(0x03, 0x1D, 0x00, lba);
        return;
    }

    const std::uint64_t seek = cd_seek_ticks(timing, scsi.current_lba, lba);
    if (seek > max_counter - detail::cd_sector_ticks ||
        seek + detail::cd_sector_ticks > max_counter - scsi.master_ticks) {
        throw Fault("CD sector clock overflow");
    }
    ++read_commands;
    scsi.load_lba = lba;
    scsi.load_remaining = count;
    audio.stop(true);
    scsi.read_active = true;
    scsi.response_length = 0;
    scsi.response_index = 0;
    schedule_load(seek + detail::cd_sector_ticks);
    // REQ follows when the first sector is in the buffer.
    phase(Scsi::data_in);
}

void CdControl::load_sector() {
    if (scsi.response_index < scsi.response_length) {
        // The host still holds part of the previous sector.
        ++read_retries;
        schedule_load(detail::cd_sector_retry_ticks);
        return;
    }
    if (!provider) throw Fault("CD READ lost its read-only sector provider");
    try {
        const std::uint32_t leadout = provider->toc().leadout_lba;
        if (scsi.load_lba >= leadout) {
            throw SectorReadError(SectorReadReason::outside_disc, scsi.load_lba, "CD sector past leadout");
        }
        const DataSector bytes = provider->read(scsi.load_lba);
        sample_subchannel(scsi.load_lba);

        scsi.buffer = bytes;
        scsi.current_lba = std::min(scsi.load_lba + 1, leadout - 1);
        scsi.load_lba = (scsi.load_lba + 1) & Scsi::lba_mask;  // the command's 21-bit address wraps
        ++sectors_read;
        --scsi.load_remaining;
        scsi.response_length = Scsi::buffer_bytes;
        scsi.response_index = 0;
        if (scsi.load_remaining != 0) schedule_load(detail::cd_sector_ticks);
    } catch (const SectorReadError& error) {
        if (error.lba != scsi.load_lba) throw Fault("CD provider error does not identify the requested LBA");
        const auto reason = static_cast<std::uint32_t>(error.reason);
        if (reason > 3) throw Fault("CD provider returned an unknown sector error category");
        ++read_errors;
        scsi.load_remaining = 0;
        scsi.read_active = false;
        scsi.load_deadline = 0;
        scsi.response_length = 0;
        scsi.response_index = 0;
        const SenseCode& sense = read_error_sense[reason];
        check_condition(sense.key, sense.asc, sense.ascq, error.lba);
    }
    handshake();
}

void CdControl::read_directory() {
    if (!toc) {
        check_condition(0x02, 0x0B, 0x00, std::nullopt);  // medium not present
        return;
    }
    scsi.buffer.fill(0);
    scsi.response_length = 4;
    scsi.response_index = 0;
    std::uint8_t* out = scsi.buffer.data();
    switch (scsi.command[1]) {
        case 0:
            out[0] = 0x01;  // first track
            out[1] = detail::cd_bcd(toc->track_count);
            break;
        case 1:
            detail::cd_put_msf(out, toc->leadout_lba + lead_in_frames);
            break;
        case 2: {
            const std::uint8_t track = scsi.command[2];
            std::uint32_t lba = toc->leadout_lba;
            std::uint8_t type = CdToc::audio_type;
            if (track != 0xAA) {  // $AA names the lead-out
                if ((track >> 4) > 9 || (track & 0xF) > 9) throw Fault("invalid BCD CD directory track");
                std::uint32_t number = (track >> 4) * 10u + (track & 0xFu);
                if (number == 0) number = 1;
                if (number <= toc->track_count) {
                    lba = toc->tracks[number - 1].lba;
                    type = toc->tracks[number - 1].type;
                }
            }
            detail::cd_put_msf(out, lba + lead_in_frames);
            out[3] = type;
            break;
        }
        default:
            throw Fault("unsupported CD directory mode");
    }
    schedule(Scsi::enter_data_in, detail::cd_toc_reply_ticks);
    ++toc_replies;
}

void CdControl::unknown_opcode(bool audio_without_hardware) {
    const std::uint8_t opcode = scsi.command[0];
    const bool answers = !audio_without_hardware && unknown_policy != CdUnknownCommandPolicy::fault;
    if (!audio_without_hardware && unknown_policy == CdUnknownCommandPolicy::nec_invalid &&
        scsi.command_size < group_length[opcode >> 4]) {
        schedule(Scsi::command_req, detail::cd_command_byte_ticks);
        return;
    }

    scsi.last_command = scsi.command;
    scsi.last_command_size = scsi.command_size;
    if (attempts[opcode] == max_counter) throw Fault("CD unknown-command diagnostic counter overflow");
    if (answers && unknown_policy == CdUnknownCommandPolicy::nec_invalid &&
        (invalid_responses == max_counter || sense_errors == max_counter)) {
        throw Fault("CD invalid-command response counter overflow");
    }
    if (answers && unknown_policy == CdUnknownCommandPolicy::vesk_good && accepted_responses == max_counter) {
        throw Fault("CD unknown-command response counter overflow");
    }
    ++attempts[opcode];
    unknown_command = scsi.command;
    unknown_command_size = scsi.command_size;
    unknown_origin = origin_capture;
    origin_capture = CdCommandOrigin{};

    if (!answers) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", opcode);
        throw Fault(std::string("unsupported CD command $") + hex + " (captured " +
                    std::to_string(scsi.command_size) + " bytes; unsupported command semantics)");
    }
    if (unknown_policy == CdUnknownCommandPolicy::vesk_good) {
        // GOOD with no data.
        ++accepted_responses;
        start_status(0x00, 1);
        scsi.command_size = 0;
        irq_active |= 0x20;
    } else {
        ++invalid_responses;
        check_condition(0x05, 0x20, 0x00, std::nullopt);  // invalid command operation code
        scsi.command_size = 0;
    }
}

}  // namespace kov
