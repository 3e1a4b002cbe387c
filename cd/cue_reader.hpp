// The disc reader for CUE sheets whose FILE lines name raw binary sector
// files. It confines every file to the sheet's directory, identifies the disc
// by a digest over the sheet and every file, and re-checks all of them around
// every operation. The sheet grammar and layout live in cue_sheet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cd/cue_sheet.hpp"
#include "cd/file_stamp.hpp"
#include "cd/sector_provider.hpp"

namespace kov::detail {

class CueProvider final : public SectorProvider {
public:
    using Source = cue::Source;
    using Track = cue::Track;

    explicit CueProvider(const std::string& path);

    DataSector read(std::uint32_t lba) override;
    AudioSector read_audio(std::uint32_t lba) override;
    bool audio_playable(std::uint32_t lba) const override;
    ProgramPosition program_track(std::uint32_t lba) const override;
    const CdToc& toc() const override { return disc_toc; }

    std::filesystem::path cue_path;
    std::filesystem::path cue_canonical_path;
    std::filesystem::path cue_directory;
    Stamp cue_stamp;
    std::vector<Source> sources;
    std::vector<Track> tracks;
    CdToc disc_toc;
    std::string identity_sha256;

private:
    void parse(std::string_view text);
    // Refuses once the sheet or any component resolves elsewhere or has a new stamp.
    void unchanged() const;
    const Track& locate(std::uint32_t lba, bool audio) const;
    void frame(const Track& track, std::uint32_t lba, std::uint8_t* buffer, std::size_t count) const;
};

std::shared_ptr<SectorProvider> open_cue_provider(const std::string& path);

// The disc identity of a sheet: the SHA-256 of its identity text.
std::string cue_sha256(const std::string& path);

}  // namespace kov::detail
