// The disc reader behind the CD-ROM drive: user data of data sectors, CD
// audio sectors, stored subchannel bytes and the table of contents. ISO and
// CHD images and CUE sheets each have a reader; open_sector_provider picks one
// by the file name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cd/disc_geometry.hpp"
#include "cd/toc.hpp"
#include "platform/fault.hpp"

namespace kov {

using DataSector = std::array<std::uint8_t, data_sector_bytes>;     // MODE1 user data
using AudioSector = std::array<std::uint8_t, raw_sector_bytes>;     // 588 stereo frames, s16 little-endian
using SubchannelBlock = std::array<std::uint8_t, subchannel_bytes>; // one byte per symbol, P in bit 7, Q in bit 6

// Where an LBA lies, as far as the reader can tell.
struct ProgramPosition {
    bool known = false;
    std::optional<std::uint32_t> track;  // 0-based TOC index of the program area holding the LBA

    bool operator==(const ProgramPosition&) const = default;
};

enum class SectorReadReason : std::uint32_t {
    outside_disc = 0,
    wrong_track_type = 1,  // an audio sector asked for as data
    gap = 2,
    invalid_raw_header = 3,
};

// A sector the disc itself cannot deliver; the drive turns it into sense data
// for the guest. Every other reader failure ends the run.
class SectorReadError : public Fault {
public:
    SectorReadError(SectorReadReason reason_, std::uint32_t lba_, const std::string& message)
        : Fault(message), reason(reason_), lba(lba_) {}

    SectorReadReason reason;
    std::uint32_t lba;
};

class SectorProvider {
public:
    virtual ~SectorProvider() = default;

    virtual DataSector read(std::uint32_t lba) = 0;
    virtual AudioSector read_audio(std::uint32_t lba) = 0;
    virtual bool audio_playable(std::uint32_t lba) const = 0;
    virtual ProgramPosition program_track(std::uint32_t lba) const = 0;
    virtual bool has_subchannel() const { return false; }
    virtual std::optional<SubchannelBlock> read_subchannel(std::uint32_t lba) {
        (void)lba;
        return std::nullopt;
    }
    // Valid for the reader's life; never checks the image.
    virtual const CdToc& toc() const = 0;

protected:
    SectorProvider() = default;
    SectorProvider(const SectorProvider&) = delete;
    SectorProvider& operator=(const SectorProvider&) = delete;
};

// `disc` and `libchdr` are UTF-8 paths; `libchdr` is empty when none was given.
// A ".cue" name in any letter case opens the CUE reader, anything else the
// ISO/CHD reader.
std::shared_ptr<SectorProvider> open_sector_provider(const std::string& disc, const std::string& libchdr);

}  // namespace kov
