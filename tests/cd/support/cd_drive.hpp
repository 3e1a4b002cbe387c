// Test harness for the CD drive without a processor: an in-memory disc reader
// with chosen tracks and injected read errors, and a host that drives the
// transport through its ports the way a guest program would.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "cd/cd_control.hpp"

namespace kov::test {

// Data sector `lba` holds byte (lba * 7 + i * 13) & 0xFF at offset i.
std::uint8_t fake_sector_byte(std::uint32_t lba, std::uint32_t i);

class FakeDisc final : public SectorProvider {
public:
    explicit FakeDisc(CdToc table) : table_(std::move(table)) {}

    DataSector read(std::uint32_t lba) override;
    AudioSector read_audio(std::uint32_t) override { return AudioSector{}; }
    bool audio_playable(std::uint32_t) const override { return false; }
    ProgramPosition program_track(std::uint32_t) const override { return {}; }
    const CdToc& toc() const override { return table_; }

    // The next read of `lba` throws a SectorReadError with this reason,
    // naming `named_lba`.
    void fail(std::uint32_t lba, std::uint32_t reason, std::uint32_t named_lba) {
        failures_[lba] = {reason, named_lba};
    }
    std::uint32_t reads = 0;

private:
    CdToc table_;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> failures_;
};

// One data track at LBA 0, or the tracks given as {start, type}.
CdToc make_toc(std::uint32_t leadout, std::vector<CdToc::Track> tracks = {{0, CdToc::data_type}});

struct Reply {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> status;
    std::vector<std::uint8_t> message;
};

struct Host {
    CdControl cd;

    Host();
    // The unit with its transport enabled and `disc` attached.
    explicit Host(std::shared_ptr<SectorProvider> disc);

    std::uint64_t now() const { return cd.scsi.master_ticks; }
    // Earliest pending time point (0: none).
    std::uint64_t next_point() const;
    // Advances to the next time point; false when none is pending.
    bool step();
    // Advances until REQ is up; throws when nothing more is pending.
    void wait_req();
    void ack_pulse();
    // Select and wait for the COMMAND phase.
    void select();
    // Sends each byte at the drive's REQ.
    void send(const std::vector<std::uint8_t>& bytes);
    // Takes one offered byte with $1801 and a manual ACK, or with $1808.
    std::uint8_t take(bool auto_ack = false);
    // Takes data, status and message bytes until BUS FREE.
    Reply reply(bool auto_ack = false);
    // select + send + reply.
    Reply command(const std::vector<std::uint8_t>& bytes, bool auto_ack = false);
};

}  // namespace kov::test
