// The CD unit's data ports, its clock with the four kinds of time point, and
// the attachment of a table of contents and a disc reader.
#include "cd/cd_control.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "cd/scsi_timing.hpp"
#include "platform/fault.hpp"

namespace kov {

namespace {

void check_policy(CdUnknownCommandPolicy policy) {
    if (!known(policy)) throw Fault("invalid CD unknown-command policy");
}

}  // namespace

// Works while no reader is attached and the bus is at rest, and may then replace an earlier table.
// The assignment comes after the last check, so a refused call leaves the old table in place.
void CdControl::set_toc(const CdToc& table) {
    table.validate();
    if (provider) throw Fault("TOC replacement requires a new unattached CD transport");
    if (!scsi.enabled || scsi.phase != Scsi::bus_free || scsi.event != Scsi::no_event ||
        scsi.auto_ack_deadline != 0 || ack) {
        throw Fault("TOC attachment requires an idle enabled CD transport");
    }
    toc = table;
}

// A table set earlier acts as the expected disc: the reader must match it in track count, leadout,
// image hash and the entry of each track. Without one, the reader's own table is adopted.
void CdControl::set_sector_provider(std::shared_ptr<SectorProvider> reader) {
    if (!reader) throw Fault("null CD sector provider");
    const CdToc& own = reader->toc();
    own.validate();
    if (toc) {
        if (own.track_count != toc->track_count || own.leadout_lba != toc->leadout_lba ||
            own.image_sha256 != toc->image_sha256) {
            throw Fault("CD provider/TOC identity mismatch");
        }
        for (std::uint32_t i = 0; i < own.track_count; ++i) {
            if (own.tracks[i] != toc->tracks[i]) throw Fault("CD provider/TOC geometry mismatch");
        }
    }
    // set_toc refuses once a reader is attached, so it has to run before the reader is stored.
    // That also makes a second attachment fail, and a Fault here leaves the provider as it was.
    set_toc(own);
    provider = std::move(reader);
}

std::uint8_t CdControl::transport_read(std::uint32_t port) {
    check_policy(unknown_policy);
    if (port == 0) return static_cast<std::uint8_t>(scsi.signals & Scsi::phase_lines);
    const bool drive_drives = scsi.phase == Scsi::data_in || scsi.phase == Scsi::message_in ||
                              scsi.phase == Scsi::status_phase;
    // Taken before the handshake below can move the bus on, so the guest gets the byte that was on
    // offer.
    const std::uint8_t value = drive_drives ? scsi.drive_data : scsi.host_latch;
    // $1808 acknowledges an offered data byte by itself and lets go of ACK
    // a little later, which asks the drive for the next byte.
    if (port == 8 && (scsi.signals & (Scsi::req | Scsi::cd | Scsi::io)) == (Scsi::req | Scsi::io)) {
        if (scsi.master_ticks > std::numeric_limits<std::uint64_t>::max() - detail::cd_auto_ack_ticks) {
            throw Fault("CD automatic ACK clock overflow");
        }
        // Set again on each such read, even with ACK already up, so the release in advance_to
        // counts from the latest read.
        scsi.auto_ack_deadline = scsi.master_ticks + detail::cd_auto_ack_ticks;
        if (!ack) {
            ack = true;
            scsi.signals |= Scsi::ack;
            handshake();
        }
    }
    return value;
}

void CdControl::transport_write(std::uint32_t port, std::uint8_t value) {
    check_policy(unknown_policy);
    switch (port) {
        case 0:
            if (scsi.phase == Scsi::data_in) {
                // A select in the middle of a transfer abandons it with eight
                // zero status bytes; a running READ keeps its loads.
                start_status(0x00, 8);
                schedule(Scsi::selection_complete, detail::cd_abort_selection_ticks);
                handshake();
            } else {
                schedule(Scsi::selection_complete, detail::cd_selection_ticks);
            }
            return;
        case 1:
            scsi.host_latch = value;
            return;
        case 2: {
            // Bit 7 of this port is the ACK line and the lower seven bits are the interrupt mask:
            // 0x84 stores mask 0x04 and asks for ACK.
            irq_enable = value & irq_enable_mask;
            const bool held = (reset & 0x02) != 0;
            // With the drive held in reset, a raised ACK bit is not stored; a cleared one still
            // falls through and can drop an ACK left up.
            if (held && (value & 0x80) != 0) {
                handshake();
                return;
            }
            const bool next = (value & 0x80) != 0 && !held;
            if (next != ack) {
                ack = next;
                scsi.signals = static_cast<std::uint16_t>(next ? (scsi.signals | Scsi::ack)
                                                               : (scsi.signals & ~Scsi::ack));
                handshake();
            }
            return;
        }
        case 4: {
            const bool was_held = (reset & 0x02) != 0;
            reset = value & reset_mask;
            if ((value & 0x02) != 0) {
                // 0x8F clears bits 4 to 6, the drive's two offers among them, and keeps the ADPCM
                // bits 2 and 3. The handshake runs on entry into reset, not on repeated writes
                // that hold it.
                irq_active &= 0x8F;
                if (!was_held) handshake();
            } else {
                scsi.signals &= static_cast<std::uint16_t>(~Scsi::rst);
            }
            return;
        }
        default:
            throw Fault("invalid CD transport port");
    }
}

// Zero means no deadline and is skipped: with 0, 500 and 300 pending the answer is 300. The
// sources and their conditions must match those in advance_to, or a caller could run past a point
// or stop for none.
std::uint64_t CdControl::next_event_tick() const {
    std::uint64_t at = ~std::uint64_t{0};
    if (!scsi.enabled) return at;
    const auto lower = [&at](std::uint64_t when) {
        if (when != 0) at = std::min(at, when);
    };
    if (scsi.event != Scsi::no_event) lower(scsi.deadline);
    lower(scsi.load_deadline);
    lower(scsi.auto_ack_deadline);
    if (audio_enabled) lower(audio.deadline);
    return at;
}

// Handles due points one by one in time order, with the clock set to each point's own time. A
// handler that adds a new point at or before the target time has it handled in this same call. A
// target equal to the current clock is accepted; going back is a Fault.
void CdControl::advance_to(std::uint64_t ticks) {
    if (!scsi.enabled) return;
    check_policy(unknown_policy);
    if (ticks < scsi.master_ticks) throw Fault("CPU/CD clock regression");

    enum class Point { none, transport, load, auto_ack, audio };
    for (std::uint32_t handled = 0;; ++handled) {
        // The earliest due point; on equal times the earlier kind in this
        // order wins.
        Point point = Point::none;
        std::uint64_t at = 0;
        auto consider = [&](Point kind, std::uint64_t when) {
            // With transport and load both at 500 and a target of 600, the strict comparison keeps
            // transport; load follows in the next round and the clock then ends at 600.
            if (when != 0 && when <= ticks && (point == Point::none || when < at)) {
                point = kind;
                at = when;
            }
        };
        if (scsi.event != Scsi::no_event) consider(Point::transport, scsi.deadline);
        consider(Point::load, scsi.load_deadline);
        consider(Point::auto_ack, scsi.auto_ack_deadline);
        if (audio_enabled) consider(Point::audio, audio.deadline);
        if (point == Point::none) {
            scsi.master_ticks = ticks;
            return;
        }
        // Stops a chain of points that keeps producing due successors.
        if (handled == detail::cd_event_budget) throw Fault("CD event budget exceeded for one clock advance");
        scsi.master_ticks = at;

        const std::uint16_t before = scsi.signals;
        switch (point) {
            case Point::transport: {
                const std::uint32_t event = scsi.event;
                // The slot is emptied before the event runs, because the work below may schedule
                // the next event into it; clearing it afterwards would lose that one.
                scsi.event = Scsi::no_event;
                scsi.deadline = 0;
                switch (event) {
                    case Scsi::selection_complete:
                        origin_capture = CdCommandOrigin{};
                        scsi.status_pending = false;
                        // load_remaining and load_deadline go to zero together, as
                        // load_has_deadline demands; this ends a READ that was still loading.
                        scsi.load_remaining = 0;
                        scsi.read_active = false;
                        scsi.load_deadline = 0;
                        scsi.response_length = 0;
                        scsi.response_index = 0;
                        phase(Scsi::command_phase);
                        // A select in the middle of a command finds the drive
                        // already in COMMAND with REQ low; without asking for
                        // the next byte again the bus would hang there.
                        scsi.signals |= Scsi::req;
                        break;
                    case Scsi::command_req:
                    case Scsi::data_req:
                        scsi.signals |= Scsi::req;
                        break;
                    case Scsi::good_status:
                        start_status(0x00, 1);
                        break;
                    case Scsi::enter_message_in:
                        phase(Scsi::message_in);
                        break;
                    case Scsi::enter_bus_free:
                        phase(Scsi::bus_free);
                        break;
                    case Scsi::enter_data_in:
                        phase(Scsi::data_in);
                        break;
                    default:
                        throw Fault("invalid CD transport event");
                }
                if (scsi.signals != before) handshake();
                break;
            }
            case Point::load:
                scsi.load_deadline = 0;
                load_sector();
                break;
            case Point::auto_ack:
                scsi.auto_ack_deadline = 0;
                if (ack) {
                    ack = false;
                    scsi.signals &= static_cast<std::uint16_t>(~Scsi::ack);
                    handshake();
                }
                break;
            case Point::audio:
                // audio.deadline is not cleared here: audio_event has to move or clear it, or the
                // same point comes up again until the budget runs out.
                audio_event();
                if (scsi.signals != before) handshake();
                break;
            case Point::none:
                break;
        }
    }
}

bool CdControl::transport_state_in_range() const {
    // data_req is the highest event number, so a new event needs this bound moved. Sizes may equal
    // the array lengths, and response_index may equal response_length once the reply has been
    // taken.
    return Scsi::known_phase(scsi.phase) && scsi.event <= Scsi::data_req && scsi.command_size <= Scsi::command_bytes &&
           scsi.last_command_size <= Scsi::command_bytes && unknown_command_size <= Scsi::command_bytes &&
           scsi.response_length <= Scsi::buffer_bytes && scsi.response_index <= scsi.response_length &&
           scsi.load_remaining <= Scsi::longest_read_sectors && scsi.load_lba <= Scsi::lba_mask &&
           pending_sense.key <= CdSense::key_mask && reset <= reset_mask && irq_enable <= irq_enable_mask &&
           known(unknown_policy) && known(timing) && origin_capture.fetch_mask_in_range() &&
           unknown_origin.fetch_mask_in_range();
}

}  // namespace kov
