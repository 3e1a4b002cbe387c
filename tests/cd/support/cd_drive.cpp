// The processor-less drive harness: sector bytes derived from LBA and
// offset, read errors injected per LBA once, and the port sequences a guest
// uses to select the drive and pass command, data and status bytes.
#include "tests/cd/support/cd_drive.hpp"

#include <stdexcept>

namespace kov::test {

std::uint8_t fake_sector_byte(std::uint32_t lba, std::uint32_t i) {
    // For example, LBA 2 at offset 3 gives 14 + 39 = 53.
    return static_cast<std::uint8_t>((lba * 7 + i * 13) & 0xFF);
}

DataSector FakeDisc::read(std::uint32_t lba) {
    // Counts failed reads as well, because it comes before the injected error is thrown.
    ++reads;
    if (auto it = failures_.find(lba); it != failures_.end()) {
        const auto [reason, named] = it->second;
        // Erased before the throw, so a retry of the same LBA succeeds. The reason and the named
        // LBA were copied out first, as erasing destroys the entry; the named LBA need not be the
        // one being read.
        failures_.erase(it);
        throw SectorReadError(static_cast<SectorReadReason>(reason), named, "fake disc error");
    }
    DataSector s{};
    for (std::uint32_t i = 0; i < s.size(); ++i) s[i] = fake_sector_byte(lba, i);
    return s;
}

CdToc make_toc(std::uint32_t leadout, std::vector<CdToc::Track> tracks) {
    CdToc t;
    for (std::size_t i = 0; i < tracks.size(); ++i) t.tracks[i] = tracks[i];
    t.track_count = static_cast<std::uint32_t>(tracks.size());
    t.leadout_lba = leadout;
    return t;
}

Host::Host() {
    cd.enabled = true;
    cd.scsi.enabled = true;
}

// Delegates first, so both enable flags are already set when the disc is attached.
Host::Host(std::shared_ptr<SectorProvider> disc) : Host() { cd.set_sector_provider(std::move(disc)); }

// Finds the earliest pending deadline, where 0 means none: 0, 900 and 400 give 400. The SCSI
// deadline counts only while an event is set, and the audio one only while audio is enabled.
std::uint64_t Host::next_point() const {
    std::uint64_t best = 0;
    auto consider = [&](std::uint64_t t) {
        if (t != 0 && (best == 0 || t < best)) best = t;
    };
    if (cd.scsi.event != 0) consider(cd.scsi.deadline);
    consider(cd.scsi.load_deadline);
    consider(cd.scsi.auto_ack_deadline);
    if (cd.audio_enabled) consider(cd.audio.deadline);
    return best;
}

// Jumps straight to the next deadline. False means nothing is pending, so waiting longer could not
// change anything; the wait loops turn that into an exception instead of spinning for ever.
bool Host::step() {
    const std::uint64_t t = next_point();
    if (t == 0) return false;
    cd.advance_to(t);
    return true;
}

void Host::wait_req() {
    while ((cd.scsi.signals & Scsi::req) == 0) {
        if (!step()) throw std::runtime_error("drive never raised REQ");
    }
}

void Host::ack_pulse() {
    cd.transport_write(2, 0x80);
    cd.transport_write(2, 0x00);
}

void Host::select() {
    cd.transport_write(0, 0x81);
    wait_req();
    if (cd.scsi.phase != Scsi::command_phase) throw std::runtime_error("selection did not reach COMMAND");
}

void Host::send(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
        wait_req();
        // The byte has to be on the port before the pulse that acknowledges it.
        cd.transport_write(1, b);
        ack_pulse();
    }
}

std::uint8_t Host::take(bool auto_ack) {
    wait_req();
    // This read is not followed by a pulse, unlike the path below. It serves the data phase only;
    // status and message bytes are still acknowledged by hand.
    if (auto_ack && cd.scsi.phase == Scsi::data_in) return cd.transport_read(8);
    const std::uint8_t v = cd.transport_read(1);
    ack_pulse();
    return v;
}

Reply Host::reply(bool auto_ack) {
    Reply r;
    for (;;) {
        wait_req();
        // The phase is noted before the byte is taken, because the acknowledge can move the drive
        // on to the next phase and the byte would then be filed wrongly.
        const std::uint32_t phase = cd.scsi.phase;
        const std::uint8_t v = take(auto_ack);
        if (phase == Scsi::data_in) {
            r.data.push_back(v);
        } else if (phase == Scsi::status_phase) {
            r.status.push_back(v);
        } else if (phase == Scsi::message_in) {
            r.message.push_back(v);
            // The message byte ends the reply. Running on until the bus is free lets the next
            // select start from an idle drive.
            while (cd.scsi.phase != Scsi::bus_free) {
                if (!step()) throw std::runtime_error("drive never released the bus");
            }
            return r;
        } else {
            throw std::runtime_error("unexpected phase while reading a reply");
        }
    }
}

Reply Host::command(const std::vector<std::uint8_t>& bytes, bool auto_ack) {
    select();
    send(bytes);
    return reply(auto_ack);
}

}  // namespace kov::test
