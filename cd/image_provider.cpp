// ISO/CHD reader: construction shared by both formats, and the ISO
// operations. An ISO image is nothing but 2048-byte user-data sectors, one
// data track from LBA 0.
#include "cd/image_provider.hpp"

#include "cd/image_digest.hpp"
#include "platform/fault.hpp"

namespace kov::detail {

namespace {

constexpr const char* cannot_open = "Cannot open read-only sector image";
constexpr const char* wrong_format = "Sector provider accepts ISO or CHD images only";
constexpr const char* bad_iso_size = "ISO requires bounded complete 2048-byte sectors";
constexpr const char* short_read = "Short sector image read";
constexpr const char* outside_iso = "Sector LBA outside ISO";
constexpr const char* iso_audio = "ISO data sectors cannot be read as audio";

}  // namespace

void exact(std::istream& stream, std::uint64_t offset, void* buffer, std::size_t n) {
    // An earlier short read leaves the stream's fail bits set, and seekg does nothing on a failed
    // stream, so without this every later read would fail as well.
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!stream) throw Fault(short_read);
    stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
    if (!stream || stream.gcount() != static_cast<std::streamsize>(n)) throw Fault(short_read);
}

// image_stamp and stream are both built from image_path, and members are initialised in
// declaration order, so the class has to declare image_path ahead of them.
ImageProvider::ImageProvider(const std::string& disc, const std::string& libchdr)
    : image_path(path_of(disc)), image_stamp(stamp(image_path)), stream(image_path, std::ios::binary) {
    if (!stream) throw Fault(cannot_open);
    const std::string extension = lower_extension(disc);
    if (extension != ".iso" && extension != ".chd") throw Fault(wrong_format);

    if (extension == ".iso") {
        const std::uint64_t size = image_stamp.size;
        // The bound is computed in 64 bits so that it cannot wrap. 4096 bytes give a leadout of 2,
        // while 5000 bytes leave a remainder of 904 and are refused.
        if (size == 0 || size > std::uint64_t{CdToc::max_leadout_lba} * data_sector_bytes ||
            size % data_sector_bytes != 0) {
            throw Fault(bad_iso_size);
        }
        disc_toc.track_count = 1;
        disc_toc.tracks[0] = CdToc::Track{0, CdToc::data_type};
        disc_toc.leadout_lba = static_cast<std::uint32_t>(size / data_sector_bytes);
    } else {
        read_chd_layout(*this);
    }

    disc_toc.validate();
    // Hashing reads the whole image, so it waits until the layout has passed validation. The
    // digest takes stamps of its own, and the check after it ties the result to the stamp taken at
    // construction.
    disc_toc.image_sha256 = image_sha256(disc);
    check_unchanged();

    // From here on hunk_bytes tells the formats apart: zero means ISO, anything else sends the
    // call to the chd_ functions.
    if (hunk_bytes == 0) {
        check_unchanged();
    } else {
        open_chd_decoder(*this, libchdr, disc);
        check_unchanged();
    }
}

DataSector ImageProvider::read(std::uint32_t lba) {
    check_unchanged();
    try {
        DataSector sector{};
        if (hunk_bytes != 0) {
            sector = chd_read_data(*this, lba);
        } else if (lba < disc_toc.leadout_lba) {
            // LBA 16 starts at byte 32768; widening lba first keeps the product from wrapping at
            // 32 bits.
            exact(stream, std::uint64_t{lba} * data_sector_bytes, sector.data(), sector.size());
        } else {
            // The leadout itself is already outside: with a leadout of 2, only LBAs 0 and 1 can be
            // read.
            throw SectorReadError(SectorReadReason::outside_disc, lba, outside_iso);
        }
        check_unchanged();
        return sector;
    } catch (const SectorReadError&) {
        // A disc error must never hide that the image itself changed.
        check_unchanged();
        throw;
    }
}

AudioSector ImageProvider::read_audio(std::uint32_t lba) {
    check_unchanged();
    if (hunk_bytes != 0) return chd_read_audio(*this, lba);
    throw Fault(iso_audio);
}

bool ImageProvider::audio_playable(std::uint32_t lba) const {
    check_unchanged();
    if (hunk_bytes != 0) return chd_audio_playable(*this, lba);
    return false;
}

ProgramPosition ImageProvider::program_track(std::uint32_t lba) const {
    check_unchanged();
    ProgramPosition position;
    if (hunk_bytes != 0) {
        position = chd_program_track(*this, lba);
    } else {
        // An ISO position is known for every LBA; at or past the leadout, track simply keeps its
        // default value.
        position.known = true;
        if (lba < disc_toc.leadout_lba) position.track = 0;
    }
    check_unchanged();
    return position;
}

bool ImageProvider::has_subchannel() const {
    check_unchanged();
    // There is no hunk_bytes test here, so chd_has_subchannel must also give an answer for an ISO.
    const bool any = chd_has_subchannel(*this);
    check_unchanged();
    return any;
}

std::optional<SubchannelBlock> ImageProvider::read_subchannel(std::uint32_t lba) {
    check_unchanged();
    if (hunk_bytes != 0) return chd_read_subchannel(*this, lba);
    // An ISO yields an empty result for any LBA, even one past the leadout, rather than an error.
    return std::nullopt;
}

}  // namespace kov::detail
