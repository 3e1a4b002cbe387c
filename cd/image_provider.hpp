// The reader for ISO images and CHD version 5 images. Both keep the image
// open for the reader's life and compare the image's stamp around every
// operation; the CHD path (chd_reader) adds a track table, a one-hunk cache
// and the libchdr decoder, and hunk_bytes == 0 marks an ISO image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "cd/chd_reader.hpp"
#include "cd/file_stamp.hpp"
#include "cd/sector_provider.hpp"

namespace kov::detail {

class ImageProvider final : public SectorProvider {
public:
    using Track = ChdTrack;
    using Decoder = ChdDecoder;

    ImageProvider(const std::string& disc, const std::string& libchdr);

    DataSector read(std::uint32_t lba) override;
    AudioSector read_audio(std::uint32_t lba) override;
    bool audio_playable(std::uint32_t lba) const override;
    ProgramPosition program_track(std::uint32_t lba) const override;
    bool has_subchannel() const override;
    std::optional<SubchannelBlock> read_subchannel(std::uint32_t lba) override;
    const CdToc& toc() const override { return disc_toc; }

    // Refuses with the changed-image fault once the image's stamp differs.
    void check_unchanged() const { same(image_path, image_stamp); }

    std::filesystem::path image_path;
    Stamp image_stamp;
    std::ifstream stream;
    CdToc disc_toc;
    std::vector<Track> tracks;      // CHD only
    std::uint32_t hunk_bytes = 0;   // 0 for an ISO image
    std::int32_t cached_hunk = -1;  // hunk held in `hunk`, -1 for none
    std::vector<std::uint8_t> hunk;
    Decoder decoder;  // last member: closed and unloaded before anything else goes
};

// Positioned read of exactly n bytes; "Short sector image read" otherwise.
void exact(std::istream& stream, std::uint64_t offset, void* buffer, std::size_t n);

}  // namespace kov::detail
