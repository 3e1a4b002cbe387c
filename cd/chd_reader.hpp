// CHD version 5 CD-ROM images. The header, metadata chain and track records
// are read here under our own bounds; libchdr, loaded at run time from the
// path the user gives, only decodes hunks. These are the CHD halves of the
// ISO/CHD reader's construction and operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cd/sector_provider.hpp"
#include "platform/dynamic_library.hpp"

namespace kov::detail {

class ImageProvider;

enum class SubchannelForm : std::uint32_t {
    none = 0,
    rw_raw = 1,  // raw interleaved P-W, 96 bytes a frame
    rw = 2,      // cooked; not usable
};

struct ChdTrack {
    std::uint32_t start = 0;      // LBA of the first program sector
    std::uint32_t frames = 0;     // program frames
    std::uint64_t chd_frame = 0;  // image frame of the first program sector
    bool raw = false;             // MODE1_RAW: sync and header stored
    bool audio = false;
    std::uint32_t pregap = 0;  // pregap frames stored just before the program frames
    SubchannelForm subchannel = SubchannelForm::none;
    SubchannelForm pregap_subchannel = SubchannelForm::none;
    std::uint32_t pregap_bytes = 0;  // payload before the subchannel in a stored pregap frame
};

// libchdr's entry points, as its C interface declares them.
struct ChdDecoder {
    using OpenFunction = int(const char* filename, int mode, void* parent, void** chd);
    using ReadFunction = int(void* chd, std::uint32_t hunknum, void* buffer);
    using CloseFunction = void(void* chd);

    ChdDecoder() = default;
    ~ChdDecoder();
    ChdDecoder(const ChdDecoder&) = delete;
    ChdDecoder& operator=(const ChdDecoder&) = delete;

    DynamicLibrary module;
    void* chd = nullptr;  // set only by a successful open
    OpenFunction* chd_open = nullptr;
    ReadFunction* chd_read = nullptr;
    CloseFunction* chd_close = nullptr;
};

// Construction: header and metadata into hunk_bytes, tracks, the TOC's tracks
// and leadout, and a zeroed hunk buffer.
void read_chd_layout(ImageProvider& image);
// Construction: loads libchdr and opens the image in it.
void open_chd_decoder(ImageProvider& image, const std::string& libchdr, const std::string& disc);

// The CHD path of each operation, after the caller's opening stamp check.
DataSector chd_read_data(ImageProvider& image, std::uint32_t lba);
AudioSector chd_read_audio(ImageProvider& image, std::uint32_t lba);
bool chd_audio_playable(const ImageProvider& image, std::uint32_t lba);
ProgramPosition chd_program_track(const ImageProvider& image, std::uint32_t lba);
bool chd_has_subchannel(const ImageProvider& image);
std::optional<SubchannelBlock> chd_read_subchannel(ImageProvider& image, std::uint32_t lba);

}  // namespace kov::detail
