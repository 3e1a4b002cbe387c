// CHD version 5 header, metadata chain and CD track records, frame and hunk
// arithmetic, and the calls into libchdr. Every CD frame in a CHD is 2448
// bytes: the sector payload, then 96 bytes of subchannel where the track
// stores them; each track is padded to a multiple of four frames.
#include "cd/chd_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "cd/image_provider.hpp"
#include "platform/fault.hpp"

namespace kov::detail {

namespace {

// Texts of the Faults and SectorReadErrors thrown below. data_gap serves both an LBA past the
// leadout and one in a gap; the SectorReadReason passed with it tells the two apart.
constexpr const char* bad_header = "Sector provider requires complete CHDv5 header";
constexpr const char* has_parent = "Parent CHDs are unsupported";
constexpr const char* bad_geometry = "Unsupported CHD CD hunk/unit geometry";
constexpr const char* bad_chain = "Invalid, excessive or cyclic CHD metadata";
constexpr const char* metadata_bounds = "CHD metadata exceeds bounds";
constexpr const char* legacy_metadata = "Legacy/GD-ROM CHD metadata is unsupported";
constexpr const char* malformed = "Malformed CHD track metadata";
constexpr const char* missing = "Missing CHD track metadata";
constexpr const char* bad_number = "Invalid CHD track numeric metadata";
constexpr const char* number_bound = "CHD track metadata exceeds CD geometry bound";
constexpr const char* bad_subtype = "Unsupported CHD subchannel metadata representation";
constexpr const char* bad_pgtype = "Captured CHD pregap requires a supported explicit PGTYPE";
constexpr const char* pregap_size = "Captured CHD pregap payload size differs from program track";
constexpr const char* bad_track = "Unsupported CHD track geometry or format";
constexpr const char* disc_bound = "CHD disc geometry exceeds supported bound";
constexpr const char* logical_mismatch = "CHD track metadata disagrees with logical size";
constexpr const char* needs_library = "CHD sectors require an explicit libchdr shared library path";
constexpr const char* cannot_load = "Cannot load selected libchdr shared library";
constexpr const char* lacks_symbols = "Selected library lacks required libchdr symbols";
constexpr const char* refused_open = "libchdr refused read-only CHD open";
constexpr const char* data_gap = "Sector LBA falls in CHD gap or outside disc";
constexpr const char* audio_as_data = "Audio sectors cannot be read as MODE1 user data";
constexpr const char* bad_raw_header = "Invalid CHD MODE1 raw sector header";
constexpr const char* data_decode = "libchdr sector hunk decode failed";
constexpr const char* audio_gap = "Audio LBA falls in CHD gap or outside disc";
constexpr const char* data_as_audio = "MODE1 data sectors cannot be read as audio";
constexpr const char* audio_decode = "libchdr audio hunk decode failed";
constexpr const char* cooked_subchannel =
    "Cooked CHD RW subchannels are unsupported; original RW_RAW P-W is required";
constexpr const char* subchannel_decode = "libchdr subchannel hunk decode failed";

constexpr std::size_t header_bytes = 124;
constexpr std::uint32_t frame_bytes = raw_sector_bytes + subchannel_bytes;
// As a hunk must be a whole number of frames, the largest accepted one holds 214 frames, or 523872
// bytes.
constexpr std::uint32_t max_hunk_bytes = 524288;
constexpr std::size_t entry_header_bytes = 16;
// These three limits bound the work and memory that a damaged metadata chain can cost: number of
// entries, bytes of one entry, and bytes of the whole chain.
constexpr std::size_t max_entries = 1024;
constexpr std::uint64_t max_entry_data_bytes = 65536;
constexpr std::uint64_t max_metadata_bytes = 1048576;
// The end of the last sector the time axis can address.
constexpr std::uint64_t max_geometry_lba = std::uint64_t{last_msf_lba} + 1;
constexpr int open_read_only = 1;

std::uint64_t big_endian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// 1 to 10 decimal digits, at most one sector past the largest leadout.
std::uint64_t number(std::string_view text) {
    // Ten digits reach at most 9999999999, which fits 64 bits, so the range test can wait until
    // the loop is done.
    if (text.empty() || text.size() > 10) throw Fault(bad_number);
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') throw Fault(bad_number);
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > max_geometry_lba) throw Fault(number_bound);
    return value;
}

// RW is accepted here and refused when a block of it is read, so a disc with cooked subchannels
// still opens for its sectors.
SubchannelForm subtype(std::string_view text) {
    if (text == "NONE") return SubchannelForm::none;
    if (text == "RW_RAW") return SubchannelForm::rw_raw;
    if (text == "RW") return SubchannelForm::rw;
    throw Fault(bad_subtype);
}

bool chd_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits text such as "TRACK:1 TYPE:AUDIO" into key and value at the first colon of each word, so
// a value may itself hold colons. Text after a zero byte is ignored. An empty key, an empty value
// or a repeated key is a Fault; unknown keys are kept and go unread.
std::map<std::string, std::string, std::less<>> track_fields(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::map<std::string, std::string, std::less<>> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && chd_space(text[i])) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !chd_space(text[i])) ++i;
        if (i == begin) break;
        const std::string_view token = text.substr(begin, i - begin);
        const std::size_t colon = token.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == token.size()) throw Fault(malformed);
        const auto [where, inserted] =
            fields.emplace(std::string(token.substr(0, colon)), std::string(token.substr(colon + 1)));
        if (!inserted) throw Fault(malformed);
    }
    return fields;
}

std::string_view field_or(const std::map<std::string, std::string, std::less<>>& fields, std::string_view key,
                          std::string_view fallback) {
    const auto found = fields.find(key);
    return found == fields.end() ? fallback : std::string_view(found->second);
}

// 0 marks a type that is not supported; add_track turns it into a Fault.
std::uint32_t payload_of(std::string_view type) {
    if (type == "MODE1_RAW" || type == "AUDIO") return raw_sector_bytes;
    if (type == "MODE1") return data_sector_bytes;
    return 0;
}

// Cursors carried from one track record to the next.
struct Layout {
    std::uint64_t frame = 0;  // image frames used, tracks padded to four
    std::uint64_t lba = 0;    // disc LBA after the last track's postgap
};

// Appends one track to the image's list and its table of contents, and moves the cursors past it.
// FRAMES includes a pregap stored in the image. With FRAMES 1000, PREGAP 150 and no postgap, a
// stored pregap gives 850 program frames and moves the LBA by 1000; an unstored one gives 1000 and
// moves it by 1150. Both start the program 150 sectors after the cursor.
void add_track(ImageProvider& image, Layout& layout, std::string_view text) {
    const auto fields = track_fields(text);
    if (!fields.contains("TRACK") || !fields.contains("FRAMES") || !fields.contains("TYPE")) throw Fault(missing);
    const std::uint64_t frames = number(fields.find("FRAMES")->second);
    const std::uint64_t pregap = number(field_or(fields, "PREGAP", "0"));
    const std::uint64_t postgap = number(field_or(fields, "POSTGAP", "0"));
    const std::string_view pgtype = field_or(fields, "PGTYPE", "");
    // A leading V in PGTYPE says that the pregap's frames are in the image; the rest of the word
    // is their payload type.
    const bool pregap_stored = !pgtype.empty() && pgtype.front() == 'V';
    const std::string_view type = fields.find("TYPE")->second;
    const SubchannelForm subchannel = subtype(field_or(fields, "SUBTYPE", "NONE"));
    const SubchannelForm pregap_subchannel = subtype(field_or(fields, "PGSUB", "NONE"));

    std::uint32_t pregap_bytes = 0;
    // The payload size serves to find the subchannel bytes behind it, so without them the type
    // goes unchecked and the size stays 0.
    if (pregap != 0 && pregap_stored && pregap_subchannel != SubchannelForm::none) {
        const std::string_view payload_type = pgtype.substr(1);
        pregap_bytes = payload_of(payload_type);
        if (pregap_bytes == 0) throw Fault(bad_pgtype);
        const std::uint32_t program_bytes = type == "MODE1" ? data_sector_bytes : raw_sector_bytes;
        if (pregap_bytes != program_bytes) throw Fault(pregap_size);
    }
    // Tested before the push and the table entry below, so both stay within the track limit.
    if (image.tracks.size() >= CdToc::max_tracks) throw Fault(bad_track);
    const std::uint64_t track_number = number(fields.find("TRACK")->second);
    // Records must number the tracks 1, 2, 3 and so on in chain order. A stored pregap has to be
    // shorter than FRAMES, or the subtraction below would leave no program frames or wrap.
    if (frames == 0 || track_number != image.tracks.size() + 1 || (pregap_stored && frames <= pregap) ||
        payload_of(type) == 0) {
        throw Fault(bad_track);
    }
    const std::uint64_t stored = pregap_stored ? pregap : 0;
    // Summed in 64 bits before the casts below narrow the values; number() has already bounded the
    // terms read from the record.
    if (layout.lba + pregap + (frames - stored) > max_geometry_lba) throw Fault(disc_bound);

    ChdTrack track;
    track.start = static_cast<std::uint32_t>(layout.lba + pregap);
    track.frames = static_cast<std::uint32_t>(frames - stored);
    track.chd_frame = layout.frame + stored;
    track.raw = type == "MODE1_RAW";
    track.audio = type == "AUDIO";
    track.pregap = static_cast<std::uint32_t>(stored);
    track.subchannel = subchannel;
    track.pregap_subchannel = pregap_subchannel;
    track.pregap_bytes = pregap_bytes;
    image.tracks.push_back(track);

    CdToc& toc = image.disc_toc;
    toc.tracks[toc.track_count] = CdToc::Track{track.start, track.audio ? CdToc::audio_type : CdToc::data_type};
    ++toc.track_count;

    // 1001 frames take 1004 in the image, while 1000 stay 1000. The padding does not count towards
    // the disc's LBA below.
    layout.frame += (frames + 3) / 4 * 4;
    layout.lba += frames + postgap + (pregap_stored ? 0 : pregap);
}

bool in_program(const ChdTrack& track, std::uint32_t lba) {
    return lba >= track.start && lba - track.start < track.frames;
}

// With start 1000 and a stored pregap of 150 this holds for LBA 850 to 999; for an unstored
// pregap, kept as 0, it is false.
bool in_stored_pregap(const ChdTrack& track, std::uint32_t lba) {
    return lba < track.start && track.start - lba <= track.pregap;
}

// Image frame of an LBA inside a track's program area or stored pregap.
std::uint64_t frame_of(const ChdTrack& track, std::uint32_t lba) {
    if (lba >= track.start) return track.chd_frame + (lba - track.start);
    // With start 1000 and chd_frame 150, LBA 999 is image frame 149.
    return track.chd_frame - (track.start - lba);
}

// Decodes the hunk holding `frame` (unless it is the cached one) and returns
// the frame's bytes inside the hunk buffer.
const std::uint8_t* load_frame(ImageProvider& image, std::uint64_t frame, const char* failure) {
    // With hunks of 8 frames (19584 bytes), frame 21 starts at byte 51408, which is hunk 2, offset
    // 12240. A hunk is a whole number of frames, so a frame does not straddle two.
    const std::uint64_t position = frame * frame_bytes;
    const auto hunk_number = static_cast<std::uint32_t>(position / image.hunk_bytes);
    if (image.cached_hunk < 0 || static_cast<std::uint32_t>(image.cached_hunk) != hunk_number) {
        // Marked empty before decoding, because a failed read may leave the buffer half written; a
        // later call would otherwise take it for the old hunk.
        image.cached_hunk = -1;
        if (image.decoder.chd_read(image.decoder.chd, hunk_number, image.hunk.data()) != 0) throw Fault(failure);
        image.cached_hunk = static_cast<std::int32_t>(hunk_number);
    }
    // The bytes last until another hunk is decoded into the same buffer, so callers copy them out
    // first.
    return image.hunk.data() + position % image.hunk_bytes;
}

}  // namespace

ChdDecoder::~ChdDecoder() {
    // A failed open stores no handle, so there is nothing to close. The members, the library
    // module included, are destroyed after this body, so chd_close can still be called here.
    if (chd != nullptr && chd_close != nullptr) chd_close(chd);
}

// Reads the header, then follows the metadata chain and adds a track for each track record, and
// last checks the sum against the logical size. The image's stream and its stamp with the file
// size must be set beforehand.
void read_chd_layout(ImageProvider& image) {
    std::array<std::uint8_t, header_bytes> header{};
    exact(image.stream, 0, header.data(), header.size());
    if (std::memcmp(header.data(), "MComprHD", 8) != 0 || big_endian(&header[8], 4) != header_bytes ||
        big_endian(&header[12], 4) != 5) {
        throw Fault(bad_header);
    }
    // These 20 bytes hold the SHA-1 of a parent image in CHD version 5; zero means the file stands
    // alone.
    if (std::any_of(header.begin() + 104, header.begin() + 124, [](std::uint8_t b) { return b != 0; })) {
        throw Fault(has_parent);
    }
    const std::uint64_t logical_bytes = big_endian(&header[32], 8);
    const std::uint64_t metadata_offset = big_endian(&header[48], 8);
    const std::uint64_t hunk_bytes = big_endian(&header[56], 4);
    const std::uint64_t unit_bytes = big_endian(&header[60], 4);
    if (hunk_bytes < 1 || hunk_bytes > max_hunk_bytes || hunk_bytes % frame_bytes != 0 || logical_bytes == 0 ||
        logical_bytes % frame_bytes != 0 || unit_bytes != frame_bytes) {
        throw Fault(bad_geometry);
    }
    image.hunk_bytes = static_cast<std::uint32_t>(hunk_bytes);

    const std::uint64_t file_bytes = image.image_stamp.size;
    std::set<std::uint64_t> visited;
    std::uint64_t data_total = 0;
    Layout layout;
    for (std::uint64_t offset = metadata_offset; offset != 0;) {
        // The size test comes before the subtraction, which would wrap for a file under 16 bytes.
        // The set of visited offsets catches a chain that loops back on itself.
        if (offset < header_bytes || file_bytes < entry_header_bytes || offset > file_bytes - entry_header_bytes ||
            visited.size() >= max_entries || visited.contains(offset)) {
            throw Fault(bad_chain);
        }
        visited.insert(offset);
        std::array<std::uint8_t, entry_header_bytes> entry{};
        exact(image.stream, offset, entry.data(), entry.size());
        // An entry is a 4-byte tag, 1 byte of flags, a 3-byte length and the 8-byte offset of the
        // next entry, with its data behind it.
        const std::uint64_t length = big_endian(&entry[5], 3);
        if (length > max_entry_data_bytes || data_total + length > max_metadata_bytes ||
            length > file_bytes - offset - entry_header_bytes) {
            throw Fault(metadata_bounds);
        }
        data_total += length;
        const std::string_view tag(reinterpret_cast<const char*>(entry.data()), 4);
        // Both tags share one parser; optional fields a record leaves out get their defaults in
        // add_track. Track order is chain order. Tags not named here are skipped.
        if (tag == "CHT2" || tag == "CHTR") {
            std::string text(static_cast<std::size_t>(length), '\0');
            exact(image.stream, offset + entry_header_bytes, text.data(), text.size());
            add_track(image, layout, text);
        } else if (tag == "CHCD" || tag == "CHGT" || tag == "CHGD") {
            throw Fault(legacy_metadata);
        }
        offset = big_endian(&entry[8], 8);
    }

    // The frame cursor includes the padding, so the track records must account for the whole
    // logical image; a missing record makes the two differ.
    if (image.tracks.empty() || layout.frame * frame_bytes != logical_bytes) throw Fault(logical_mismatch);
    const ChdTrack& last = image.tracks.back();
    // The leadout follows the last program frame directly; a postgap on the last track is left
    // out.
    image.disc_toc.leadout_lba = last.start + last.frames;
    image.hunk.assign(image.hunk_bytes, 0);
}

void open_chd_decoder(ImageProvider& image, const std::string& libchdr, const std::string& disc) {
    if (libchdr.empty()) throw Fault(needs_library);
    std::error_code ec;
    // A bare name could start the platform's library search; an absolute path names one file.
    const std::filesystem::path library = std::filesystem::absolute(path_of(libchdr), ec);
    if (ec) throw Fault(cannot_load);
    ChdDecoder& decoder = image.decoder;
    decoder.module = DynamicLibrary::open(library);
    if (!decoder.module) throw Fault(cannot_load);
    decoder.chd_open = reinterpret_cast<ChdDecoder::OpenFunction*>(decoder.module.symbol("chd_open"));
    decoder.chd_read = reinterpret_cast<ChdDecoder::ReadFunction*>(decoder.module.symbol("chd_read"));
    decoder.chd_close = reinterpret_cast<ChdDecoder::CloseFunction*>(decoder.module.symbol("chd_close"));
    if (decoder.chd_open == nullptr || decoder.chd_read == nullptr || decoder.chd_close == nullptr) {
        throw Fault(lacks_symbols);
    }
    void* handle = nullptr;
    const int result = decoder.chd_open(disc.c_str(), open_read_only, nullptr, &handle);
    if (result != 0 || handle == nullptr) throw Fault(refused_open);
    decoder.chd = handle;
}

// A place that cannot be read as data is a SectorReadError with its reason and LBA, while a hunk
// that fails to decode is a plain Fault. Stored pregaps count as gaps here.
DataSector chd_read_data(ImageProvider& image, std::uint32_t lba) {
    if (lba >= image.disc_toc.leadout_lba) throw SectorReadError(SectorReadReason::outside_disc, lba, data_gap);
    const auto track = std::find_if(image.tracks.begin(), image.tracks.end(),
                                    [lba](const ChdTrack& t) { return in_program(t, lba); });
    if (track == image.tracks.end()) throw SectorReadError(SectorReadReason::gap, lba, data_gap);
    if (track->audio) throw SectorReadError(SectorReadReason::wrong_track_type, lba, audio_as_data);
    const std::uint8_t* frame = load_frame(image, frame_of(*track, lba), data_decode);
    DataSector sector{};
    // A raw frame begins with sync and header, so the user data starts further in; a cooked MODE1
    // frame begins with the user data itself.
    if (track->raw) {
        if (!mode1_header(frame)) throw SectorReadError(SectorReadReason::invalid_raw_header, lba, bad_raw_header);
        std::copy_n(frame + mode1_user_data_offset, sector.size(), sector.begin());
    } else {
        std::copy_n(frame, sector.size(), sector.begin());
    }
    return sector;
}

// Also accepts the stored pregap of an audio track, including the first track's, which
// chd_audio_playable rejects. A gap or a data track is a plain Fault here.
AudioSector chd_read_audio(ImageProvider& image, std::uint32_t lba) {
    const auto track = std::find_if(image.tracks.begin(), image.tracks.end(), [lba](const ChdTrack& t) {
        return in_program(t, lba) || (t.audio && in_stored_pregap(t, lba));
    });
    if (track == image.tracks.end()) throw Fault(audio_gap);
    if (!track->audio) throw Fault(data_as_audio);
    const std::uint8_t* frame = load_frame(image, frame_of(*track, lba), audio_decode);
    // The image stores samples big-endian; the sector is little-endian.
    AudioSector sector{};
    for (std::size_t i = 0; i < sector.size(); i += 2) {
        sector[i] = frame[i + 1];
        sector[i + 1] = frame[i];
    }
    image.check_unchanged();
    return sector;
}

bool chd_audio_playable(const ImageProvider& image, std::uint32_t lba) {
    if (lba >= image.disc_toc.leadout_lba) return false;
    for (std::size_t i = 0; i < image.tracks.size(); ++i) {
        const ChdTrack& track = image.tracks[i];
        if (in_program(track, lba)) return track.audio;
        // A stored pregap plays only between two audio tracks.
        if (in_stored_pregap(track, lba)) return i > 0 && track.audio && image.tracks[i - 1].audio;
    }
    return false;
}

// The known flag is set even when no track holds the LBA: a gap or a place past the leadout is an
// answer too, unlike an unset flag, for which subq_reply falls back to the table of contents.
ProgramPosition chd_program_track(const ImageProvider& image, std::uint32_t lba) {
    ProgramPosition position;
    position.known = true;
    if (lba >= image.disc_toc.leadout_lba) return position;
    for (std::size_t i = 0; i < image.tracks.size(); ++i) {
        if (in_program(image.tracks[i], lba)) {
            position.track = static_cast<std::uint32_t>(i);
            break;
        }
    }
    return position;
}

// One area with raw subchannel is enough, so single LBAs may still yield nothing in
// chd_read_subchannel. RW does not count.
bool chd_has_subchannel(const ImageProvider& image) {
    return std::any_of(image.tracks.begin(), image.tracks.end(), [](const ChdTrack& t) {
        return t.subchannel == SubchannelForm::rw_raw ||
               (t.pregap != 0 && t.pregap_subchannel == SubchannelForm::rw_raw);
    });
}

// An LBA without stored subchannel gives an empty result, the kind sample_subchannel counts as
// missing; cooked RW is a Fault, not a missing block.
std::optional<SubchannelBlock> chd_read_subchannel(ImageProvider& image, std::uint32_t lba) {
    if (lba >= image.disc_toc.leadout_lba) return std::nullopt;
    const auto track = std::find_if(image.tracks.begin(), image.tracks.end(), [lba](const ChdTrack& t) {
        return in_program(t, lba) || in_stored_pregap(t, lba);
    });
    if (track == image.tracks.end()) {
        image.check_unchanged();
        return std::nullopt;
    }
    const bool program = in_program(*track, lba);
    const SubchannelForm form = program ? track->subchannel : track->pregap_subchannel;
    if (form == SubchannelForm::rw) throw Fault(cooked_subchannel);
    if (form == SubchannelForm::none) {
        image.check_unchanged();
        return std::nullopt;
    }
    const std::uint8_t* frame = load_frame(image, frame_of(*track, lba), subchannel_decode);
    // The 96 bytes follow the payload: offset 2352 for raw and audio frames, 2048 for cooked
    // MODE1. add_track has set pregap_bytes for a stored pregap with RW_RAW, the one pregap case
    // that gets this far.
    const std::uint32_t payload = program ? (track->raw || track->audio ? raw_sector_bytes : data_sector_bytes)
                                          : track->pregap_bytes;
    SubchannelBlock block{};
    std::copy_n(frame + payload, block.size(), block.begin());
    image.check_unchanged();
    return block;
}

}  // namespace kov::detail
