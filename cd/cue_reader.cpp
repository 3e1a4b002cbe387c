// CUE reader: sheet checks, identity, change detection and sector delivery.
// Nothing is cached between operations and no file stays open, so a change
// to any file shows at the next operation.
#include "cd/cue_reader.hpp"

#include <algorithm>
#include <fstream>

#include "cd/image_digest.hpp"
#include "platform/fault.hpp"
#include "platform/utf8.hpp"

namespace kov::detail {

namespace {

// These texts are thrown as Fault on most paths. On the data path not_on_disc, wrong_type and
// bad_raw_header travel in a SectorReadError instead, together with a reason and the LBA; the
// audio path throws not_on_disc and wrong_type as plain Fault.
constexpr const char* cannot_resolve_path = "Cannot resolve CUE path";
constexpr const char* sheet_escapes = "CUE source escapes its declared directory";
constexpr const char* text_size = "CUE text must contain 1..1048576 bytes";
constexpr const char* short_text = "Short CUE text read";
constexpr const char* control_characters = "CUE contains unsupported control characters";
constexpr const char* bad_utf8 = "CUE requires valid UTF-8 text";
constexpr const char* truncated_utf8 = "Truncated CUE UTF-8 text";
constexpr const char* sheet_changed = "CUE source changed after identity verification";
constexpr const char* component_changed = "CUE component changed after identity verification";
constexpr const char* not_on_disc = "CUE LBA falls in a gap or outside disc";
constexpr const char* wrong_type = "CUE sector type does not match requested data/audio read";
constexpr const char* cannot_open = "Cannot open CUE component for read";
constexpr const char* short_sector = "Short CUE sector read";
constexpr const char* bad_raw_header = "Invalid CUE MODE1 raw sector header";

// Inclusive bound, tested on the stamped size before the text buffer is allocated, so an oversized
// sheet costs no memory.
constexpr std::uint64_t max_sheet_bytes = 1048576;

// Control bytes other than TAB, LF and CR, and strict UTF-8.
void check_text(std::string_view text) {
    // Each turn starts on the first byte of a character and moves on by its decoded length, so the
    // control test sees lead bytes only. That suffices, since UTF-8 continuation bytes are all
    // 0x80 or above.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0x7F || (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')) {
            throw Fault(control_characters);
        }
        const Utf8Sequence sequence = decode_utf8(text, i);
        if (sequence.status == Utf8Status::truncated) throw Fault(truncated_utf8);
        if (sequence.status != Utf8Status::valid) throw Fault(bad_utf8);
        i += sequence.length;
    }
}

bool in_program(const cue::Track& track, std::uint32_t lba) {
    // The first test keeps the unsigned subtraction from wrapping. With start 1000 and 500 frames,
    // 1499 is inside and 1500 is not.
    return lba >= track.start && lba - track.start < track.frames;
}

bool in_stored_pregap(const cue::Track& track, std::uint32_t lba) {
    // Counts back from the start: with start 1000 and 150 stored frames, LBAs 850 to 999 match.
    // With no stored pregap nothing matches, because the distance is at least 1.
    return lba < track.start && track.start - lba <= track.stored_pregap();
}

}  // namespace

// Resolves and stamps the sheet, reads and parses it, then hashes everything between two change
// checks. Any failure throws, so a constructed provider has a full track list, TOC and identity.
CueProvider::CueProvider(const std::string& path) {
    std::error_code ec;
    cue_path = std::filesystem::absolute(path_of(path), ec);
    if (ec) throw Fault(cannot_resolve_path);
    cue_canonical_path = cue::resolved(cue_path);
    cue_directory = cue::resolved(cue_path.parent_path());
    // The directory comes from the path as given, while the sheet's own path has links resolved. A
    // sheet that is a link to a file outside that directory is therefore refused.
    if (!cue::within(cue_canonical_path, cue_directory)) throw Fault(sheet_escapes);
    cue_stamp = cue::stamp(cue_canonical_path);
    if (cue_stamp.size < 1 || cue_stamp.size > max_sheet_bytes) throw Fault(text_size);

    std::string text(static_cast<std::size_t>(cue_stamp.size), '\0');
    {
        std::ifstream stream(cue_canonical_path, std::ios::binary);
        stream.read(text.data(), static_cast<std::streamsize>(text.size()));
        // The buffer has the stamped size, so a sheet that shrank since the stamp fails here; one
        // that grew is left to the check after parsing.
        if (!stream || stream.gcount() != static_cast<std::streamsize>(text.size())) throw Fault(short_text);
    }
    check_text(text);
    std::string_view body = text;
    // Without this the byte order mark would stick to the first keyword and make it an unsupported
    // command.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    parse(body);
    // Must follow parse, which fills the sources that this check walks.
    unchanged();

    std::string identity = "KOV-CUE-1\n";
    identity += "cue\t" + std::to_string(cue_stamp.size) + "\t" + file_sha256(cue::utf8_path(cue_canonical_path)) +
                "\n";
    for (const Source& source : sources) {
        // One line per file in FILE order. The name is the normalised relative one, so moving the
        // whole directory keeps the identity while renaming a component changes it. Names cannot
        // contain a tab or newline, so the fields stay unambiguous.
        identity += "file\t" + source.name + "\t" + std::to_string(source.file_stamp.size) + "\t" +
                    file_sha256(cue::utf8_path(source.canonical_path)) + "\n";
    }
    // Hashing reads the files again and can take long; this confirms that the stamps still hold
    // for the bytes just digested.
    unchanged();
    identity_sha256 = text_sha256(identity);
    disc_toc.image_sha256 = identity_sha256;
}

void CueProvider::parse(std::string_view text) {
    cue::Sheet sheet = cue::parse(text, cue_canonical_path, cue_directory);
    sources = std::move(sheet.sources);
    tracks = std::move(sheet.tracks);
    disc_toc = std::move(sheet.toc);
}

void CueProvider::unchanged() const {
    // Resolving the original path again catches a link that now points elsewhere, even when the
    // old target is untouched.
    if (cue::resolved(cue_path) != cue_canonical_path || !(cue::stamp(cue_canonical_path) == cue_stamp)) {
        throw Fault(sheet_changed);
    }
    for (const Source& source : sources) {
        if (cue::resolved(source.joined_path) != source.canonical_path ||
            !(cue::stamp(source.canonical_path) == source.file_stamp)) {
            throw Fault(component_changed);
        }
    }
}

// Finds the track that serves an LBA. Data reads accept program frames only and fail with a typed
// reason; audio reads also accept the stored pregap of an audio track and fail with a plain Fault.
const CueProvider::Track& CueProvider::locate(std::uint32_t lba, bool audio) const {
    if (!audio) {
        const auto track = std::find_if(tracks.begin(), tracks.end(), [lba](const Track& t) { return in_program(t, lba); });
        if (track == tracks.end()) {
            // Inside the leadout but in no program range means a pregap or postgap, stored or not.
            const auto reason = lba < disc_toc.leadout_lba ? SectorReadReason::gap : SectorReadReason::outside_disc;
            throw SectorReadError(reason, lba, not_on_disc);
        }
        if (track->audio) throw SectorReadError(SectorReadReason::wrong_track_type, lba, wrong_type);
        return *track;
    }
    const auto track = std::find_if(tracks.begin(), tracks.end(), [lba](const Track& t) {
        return in_program(t, lba) || (t.audio && in_stored_pregap(t, lba));
    });
    if (track == tracks.end()) throw Fault(not_on_disc);
    if (!track->audio) throw Fault(wrong_type);
    return *track;
}

void CueProvider::frame(const Track& track, std::uint32_t lba, std::uint8_t* buffer, std::size_t count) const {
    const Source& source = sources[track.source];
    std::ifstream stream(source.canonical_path, std::ios::binary);
    if (!stream) throw Fault(cannot_open);
    // Negative inside the stored pregap, which lies before INDEX 01 in the file.
    const std::int64_t frame_index =
        std::int64_t{track.index01} + (std::int64_t{lba} - std::int64_t{track.start});
    // Example: INDEX 01 at frame 150, track start 10150 and LBA 10149 give frame 149, which at
    // 2352 bytes a sector is offset 350448.
    stream.seekg(static_cast<std::streamoff>(frame_index * source.sector_bytes), std::ios::beg);
    stream.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
    if (!stream || stream.gcount() != static_cast<std::streamsize>(count)) throw Fault(short_sector);
}

DataSector CueProvider::read(std::uint32_t lba) {
    unchanged();
    DataSector sector{};
    try {
        const Track& track = locate(lba, false);
        if (track.raw) {
            std::array<std::uint8_t, raw_sector_bytes> raw{};
            frame(track, lba, raw.data(), raw.size());
            // The header is checked before any user data is copied out, so a damaged raw sector
            // yields an error and no bytes.
            if (!mode1_header(raw.data())) {
                throw SectorReadError(SectorReadReason::invalid_raw_header, lba, bad_raw_header);
            }
            std::copy_n(raw.begin() + mode1_user_data_offset, sector.size(), sector.begin());
        } else {
            frame(track, lba, sector.data(), sector.size());
        }
    } catch (const SectorReadError&) {
        // A disc error must never hide that a file changed.
        unchanged();
        throw;
    }
    // The sector is handed over only if the files matched both before and after the read.
    unchanged();
    return sector;
}

AudioSector CueProvider::read_audio(std::uint32_t lba) {
    unchanged();
    const Track& track = locate(lba, true);
    AudioSector sector{};
    frame(track, lba, sector.data(), sector.size());
    unchanged();
    return sector;
}

bool CueProvider::audio_playable(std::uint32_t lba) const {
    unchanged();
    bool playable = false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // The index is needed to look at the preceding track. Matches leave the loop with break,
        // not return, so that the closing change check still runs.
        const Track& track = tracks[i];
        if (!track.audio) continue;
        if (in_program(track, lba)) {
            playable = true;
            break;
        }
        // A stored pregap plays only between two audio tracks.
        if (i > 0 && tracks[i - 1].audio && in_stored_pregap(track, lba)) {
            playable = true;
            break;
        }
    }
    unchanged();
    return playable;
}

ProgramPosition CueProvider::program_track(std::uint32_t lba) const {
    unchanged();
    ProgramPosition position;
    position.known = true;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (in_program(tracks[i], lba)) {
            // Zero-based index, not the CUE track number. In a gap or pregap no track matches and
            // the field keeps its default, though known is still true.
            position.track = static_cast<std::uint32_t>(i);
            break;
        }
    }
    unchanged();
    return position;
}

std::shared_ptr<SectorProvider> open_cue_provider(const std::string& path) {
    return std::make_shared<CueProvider>(path);
}

// Builds a complete provider and so hashes every file; it fails on whatever the constructor
// refuses.
std::string cue_sha256(const std::string& path) { return CueProvider(path).identity_sha256; }

}  // namespace kov::detail
