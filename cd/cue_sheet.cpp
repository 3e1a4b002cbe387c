// CUE sheet grammar: line and token rules, the seven commands, and the track
// layout that turns INDEX, PREGAP and POSTGAP into disc LBAs. Every violation
// is a fault naming the rule; nothing is repaired or skipped.
#include "cd/cue_sheet.hpp"

#include <optional>
#include <set>

#include "cd/disc_geometry.hpp"
#include "platform/fault.hpp"

namespace kov::detail::cue {

namespace {

constexpr const char* cannot_resolve = "Cannot resolve CUE source path";
constexpr StampMessages stamp_messages{
    "CUE source must be a regular file",
    "CUE source exceeds the file size bound",
    "Cannot inspect CUE source timestamp",
};
constexpr const char* bad_number = "Invalid CUE track/index number";
constexpr const char* bad_time = "CUE time requires MM:SS:FF";
constexpr const char* time_range = "CUE time is outside MSF range";
constexpr const char* embedded_cr = "CUE contains an embedded carriage return";
constexpr const char* unterminated = "Unterminated CUE quoted token";
constexpr const char* quote_end = "CUE quoted token must end at whitespace";
constexpr const char* stray_quote = "Unexpected CUE quote";
constexpr const char* metadata_value = "CUE text metadata requires a value";
// The upper-cased keyword is appended to this text.
constexpr const char* unsupported = "Unsupported CUE command: ";
// One message for three refusals: a wrong token count, a type other than BINARY, and a hundredth
// FILE.
constexpr const char* file_declarations = "CUE supports at most 99 BINARY FILE declarations";
constexpr const char* file_without_track = "CUE FILE contains no TRACK";
constexpr const char* not_relative = "CUE FILE requires a relative filename";
constexpr const char* bad_component = "CUE FILE requires portable relative path components";
constexpr const char* bad_filename = "CUE FILE requires a portable filename";
constexpr const char* reserved_name = "CUE FILE uses a reserved device filename";
constexpr const char* escapes = "CUE FILE escapes its cue directory or aliases the descriptor";
constexpr const char* duplicate = "Duplicate CUE FILE source";
constexpr const char* track_sequence = "CUE TRACK numbers must be sequential from 01";
constexpr const char* bad_mode = "Unsupported CUE TRACK mode";
constexpr const char* mixed_widths = "Mixed CUE sector widths within one FILE are unsupported";
constexpr const char* index_place = "CUE INDEX requires a TRACK before POSTGAP";
constexpr const char* index_order = "CUE supports one INDEX 00 before one INDEX 01 only";
constexpr const char* pregap_place = "CUE PREGAP must occur once before INDEX";
constexpr const char* postgap_place = "CUE POSTGAP must occur once after INDEX 01";
constexpr const char* empty_sheet = "CUE requires nonempty FILE/TRACK declarations";
constexpr const char* incomplete_sectors = "CUE FILE requires complete nonempty sectors";
constexpr const char* too_large = "Combined CUE sources exceed 8 GiB";
constexpr const char* unordered_index = "CUE TRACK requires an ordered INDEX 01";
constexpr const char* combined_pregap = "Combined virtual and stored CUE pregap is unsupported";
constexpr const char* first_track = "First CUE track must start at file/disc frame zero";
constexpr const char* first_segment = "First CUE segment in each FILE must begin at zero";
constexpr const char* track_data = "CUE track data is empty, unordered or outside FILE";
constexpr const char* leadout_range = "CUE leadout exceeds the supported CD range";

constexpr std::uint32_t max_sources = 99;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Changes ASCII letters only and ignores the locale. UTF-8 bytes pass unchanged, so names that
// differ in the case of an accented letter stay different.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Splits a line at blanks and strips the quotes, so FILE "a b.bin" BINARY gives three tokens, the
// second being a b.bin. There is no escape for a quote, and "" gives an empty token. The views
// point into the sheet text and must not outlive it.
std::vector<std::string_view> tokens_of(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size()) return tokens;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) throw Fault(unterminated);
            tokens.push_back(line.substr(i + 1, close - i - 1));
            i = close + 1;
            // Refuses text glued to a closing quote, as in "a"b, which could otherwise be taken
            // for two tokens.
            if (i < line.size() && !blank(line[i])) throw Fault(quote_end);
        } else {
            const std::size_t begin = i;
            while (i < line.size() && !blank(line[i])) {
                if (line[i] == '"') throw Fault(stray_quote);
                ++i;
            }
            tokens.push_back(line.substr(begin, i - begin));
        }
    }
}

bool reserved_device(std::string_view component) {
    // Only the part before the first dot counts, so nul.tar.gz is refused as NUL. A name without a
    // dot is compared whole.
    const std::string stem = upper(component.substr(0, component.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    // The length test limits this to one digit from 1 to 9: COM1.bin is refused, COM10.bin is not.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// The FILE name with '/' separators, refused unless every component is a
// relative, portable file name.
std::string normalised_name(std::string_view written) {
    std::string name(written);
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    // A leading slash would make the path absolute; a trailing one would leave no file name.
    if (name.empty() || name.front() == '/' || name.back() == '/') throw Fault(not_relative);
    std::size_t begin = 0;
    // The name is nonempty and does not end in a slash, so the loop ends when begin passes the
    // size after the last component.
    while (begin <= name.size()) {
        std::size_t end = name.find('/', begin);
        if (end == std::string::npos) end = name.size();
        const std::string_view component = std::string_view(name).substr(begin, end - begin);
        // A doubled slash shows up as an empty component. The test for a final dot also refuses
        // "." and "..", so the written name cannot climb out of the directory.
        if (component.empty() || component.back() == ' ' || component.back() == '.') throw Fault(bad_component);
        for (const char c : component) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
                throw Fault(bad_filename);
            }
        }
        if (reserved_device(component)) throw Fault(reserved_name);
        begin = end + 1;
    }
    return name;
}

// Reads the sheet line by line into sheet_, then computes the layout in finish once every command
// is known. A parser serves one run, because run moves the sheet out.
class Parser {
public:
    Parser(const std::filesystem::path& cue_canonical_path, const std::filesystem::path& cue_directory)
        : cue_canonical_path_(cue_canonical_path), cue_directory_(cue_directory) {}

    Sheet run(std::string_view text) {
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = text.find('\n', begin);
            // A last line without a newline is still parsed.
            if (end == std::string_view::npos) end = text.size();
            line(text.substr(begin, end - begin));
            begin = end + 1;
        }
        finish();
        return std::move(sheet_);
    }

private:
    void line(std::string_view text) {
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // Comes before the REM test, so a stray carriage return is refused in comments too. Only
        // the single one that ends a CRLF line has been removed.
        if (text.find('\r') != std::string_view::npos) throw Fault(embedded_cr);
        std::size_t i = 0;
        while (i < text.size() && blank(text[i])) ++i;
        if (i == text.size()) return;
        std::size_t end = i;
        while (end < text.size() && !blank(text[end])) ++end;
        // The whole word is compared, so REMARK is not a comment but an unsupported command.
        const std::string keyword = upper(text.substr(i, end - i));
        // A comment may hold anything, so it is skipped before tokenizing.
        if (keyword == "REM") return;
        const std::vector<std::string_view> tokens = tokens_of(text);
        if (keyword == "TITLE" || keyword == "PERFORMER" || keyword == "SONGWRITER" || keyword == "CATALOG" ||
            keyword == "ISRC") {
            // The value must be present but is neither checked nor stored.
            if (tokens.size() < 2) throw Fault(metadata_value);
        } else if (keyword == "FILE") {
            file(tokens);
        } else if (keyword == "TRACK") {
            track(tokens);
        } else if (keyword == "INDEX") {
            index(tokens);
        } else if (keyword == "PREGAP") {
            pregap(tokens);
        } else if (keyword == "POSTGAP") {
            postgap(tokens);
        } else {
            throw Fault(unsupported + keyword);
        }
    }

    // Opens a new source. The name is checked as text first, then the file it resolves to, because
    // only resolving reveals links that lead elsewhere.
    void file(const std::vector<std::string_view>& tokens) {
        if (tokens.size() != 3 || upper(tokens[2]) != "BINARY" || sheet_.sources.size() >= max_sources) {
            throw Fault(file_declarations);
        }
        // The newest track must belong to the current source; otherwise the previous FILE had no
        // TRACK. The last FILE has no successor to trigger this, so finish tests it.
        if (current_source_ >= 0 &&
            (sheet_.tracks.empty() || sheet_.tracks.back().source != static_cast<std::uint32_t>(current_source_))) {
            throw Fault(file_without_track);
        }
        const std::string name = normalised_name(tokens[1]);
        const std::filesystem::path joined = cue_directory_ / path_of(name);
        const std::filesystem::path canonical = resolved(joined);
        // Naming the sheet itself as a sector file is refused along with paths that leave the
        // directory.
        if (!within(canonical, cue_directory_) || canonical == cue_canonical_path_) throw Fault(escapes);
        // Two sets catch different repeats: names are folded, so A.BIN and a.bin clash on every
        // system, and canonical paths catch two names linked to one file.
        if (!seen_names_.insert(upper(name)).second || !seen_paths_.insert(canonical).second) {
            throw Fault(duplicate);
        }
        const Stamp file_stamp = stamp(canonical);
        // The sector width stays 0 until the first TRACK sets it; finish relies on that to spot an
        // unset width before dividing.
        sheet_.sources.push_back(Source{name, joined, canonical, file_stamp, 0});
        current_source_ = static_cast<std::int32_t>(sheet_.sources.size() - 1);
        // Without the reset, an INDEX placed before the first TRACK of this FILE would alter a
        // track of the previous one.
        current_track_.reset();
    }

    void track(const std::vector<std::string_view>& tokens) {
        if (tokens.size() != 3 || current_source_ < 0 || sheet_.tracks.size() >= CdToc::max_tracks) {
            throw Fault(track_sequence);
        }
        // With two tracks declared the next must be 03 or 3. Numbering runs on across FILE lines
        // and does not restart.
        if (number(tokens[1]) != sheet_.tracks.size() + 1) throw Fault(track_sequence);
        const std::string mode = upper(tokens[2]);
        std::uint32_t width = 0;
        if (mode == "AUDIO" || mode == "MODE1/2352") {
            width = raw_sector_bytes;
        } else if (mode == "MODE1/2048") {
            width = data_sector_bytes;
        } else {
            throw Fault(bad_mode);
        }
        Source& source = sheet_.sources[static_cast<std::size_t>(current_source_)];
        // One width per file lets finish count frames by a plain division and the reader seek by a
        // plain multiplication. AUDIO and MODE1/2352 may share a file.
        if (source.sector_bytes != 0 && source.sector_bytes != width) throw Fault(mixed_widths);
        source.sector_bytes = width;
        Track track;
        track.source = static_cast<std::uint32_t>(current_source_);
        track.audio = mode == "AUDIO";
        track.raw = mode == "MODE1/2352";
        sheet_.tracks.push_back(track);
        // Kept as an index because push_back can move the tracks and leave a stored pointer
        // dangling.
        current_track_ = sheet_.tracks.size() - 1;
    }

    // Null before the first TRACK of each FILE. The pointer is good only until the next track is
    // added.
    Track* current() { return current_track_ ? &sheet_.tracks[*current_track_] : nullptr; }

    void index(const std::vector<std::string_view>& tokens) {
        Track* track = current();
        if (tokens.size() != 3 || track == nullptr || track->has_postgap) throw Fault(index_place);
        const std::uint32_t which = number(tokens[1]);
        const std::uint32_t frame = time(tokens[2]);
        if (which == 1) {
            if (track->has_index01) throw Fault(index_order);
            track->has_index01 = true;
            track->index01 = frame;
        } else if (which == 0) {
            // INDEX 00 after INDEX 01 is refused here, but their times are compared only in
            // finish.
            if (track->has_index00 || track->has_index01) throw Fault(index_order);
            track->has_index00 = true;
            track->index00 = frame;
        } else {
            throw Fault(index_order);
        }
    }

    void pregap(const std::vector<std::string_view>& tokens) {
        Track* track = current();
        // PREGAP must come before both indexes. An INDEX 00 may still follow it; finish decides
        // whether the two can be combined.
        if (tokens.size() != 2 || track == nullptr || track->has_pregap || track->has_index00 ||
            track->has_index01 || track->has_postgap) {
            throw Fault(pregap_place);
        }
        track->has_pregap = true;
        track->pregap = time(tokens[1]);
    }

    void postgap(const std::vector<std::string_view>& tokens) {
        Track* track = current();
        // Needs INDEX 01 first, and index refuses any INDEX after it, so POSTGAP closes the
        // track's timing.
        if (tokens.size() != 2 || track == nullptr || !track->has_index01 || track->has_postgap) {
            throw Fault(postgap_place);
        }
        track->has_postgap = true;
        track->postgap = time(tokens[1]);
    }

    // Checks what needs the whole sheet, then lays the tracks end to end on the disc. Index times
    // count frames within a file, while start and position count disc LBAs.
    void finish() {
        std::vector<Source>& sources = sheet_.sources;
        std::vector<Track>& tracks = sheet_.tracks;
        if (tracks.empty() || sources.empty() || tracks.back().source != sources.size() - 1) {
            throw Fault(empty_sheet);
        }
        std::uint64_t total_bytes = 0;
        for (const Source& source : sources) {
            // The zero width test must stand before the remainder, which would otherwise divide by
            // zero.
            if (source.sector_bytes == 0 || source.file_stamp.size == 0 ||
                source.file_stamp.size % source.sector_bytes != 0) {
                throw Fault(incomplete_sectors);
            }
            total_bytes += source.file_stamp.size;
            if (total_bytes > max_stamped_file_bytes) throw Fault(too_large);
        }

        // The first frame a track occupies in its file, with its stored pregap if it has one.
        const auto first_stored = [](const Track& t) { return t.has_index00 ? t.index00 : t.index01; };
        // The next free disc LBA, kept in 64 bits so that the range check below sees the true sum.
        // After the last track it is the leadout.
        std::uint64_t position = 0;
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            Track& track = tracks[k];
            if (!track.has_index01 || (track.has_index00 && track.index00 > track.index01)) {
                throw Fault(unordered_index);
            }
            // A virtual and a stored pregap may not both have length; PREGAP with equal INDEX 00
            // and INDEX 01 passes, since nothing is stored.
            if (track.pregap != 0 && track.has_index00 && track.index00 != track.index01) {
                throw Fault(combined_pregap);
            }
            if (k == 0) {
                if (track.pregap != 0 || track.index01 != 0) throw Fault(first_track);
            } else if (track.source != tracks[k - 1].source && first_stored(track) != 0) {
                throw Fault(first_segment);
            }
            const Source& source = sources[track.source];
            const std::uint64_t file_frames = source.file_stamp.size / source.sector_bytes;
            std::uint64_t end = file_frames;
            // A track ends where the next one in the same file starts, pregap included; the last
            // track of a file runs to the file's end.
            if (k + 1 < tracks.size() && tracks[k + 1].source == track.source) {
                const std::uint64_t next = first_stored(tracks[k + 1]);
                if (next > file_frames) throw Fault(track_data);
                end = next;
            }
            // Also guards the subtraction below, which would wrap if the next track began before
            // this INDEX 01.
            if (end <= track.index01) throw Fault(track_data);
            const std::uint64_t frames = end - track.index01;
            // Example: a 5000-frame file whose second track has INDEX 00 at 1000 and 150 stored
            // pregap frames. Track 1 gets frames 0 to 999, track 2 starts at 1150 with 3850
            // frames, and the leadout is 5000. A PREGAP of 150 with INDEX 01 at 1000 also starts
            // at 1150, but with 4000 frames and the leadout at 5150.
            const std::uint64_t start = position + track.pregap + track.stored_pregap();
            position = start + frames + track.postgap;
            // Must precede the casts to 32 bits, which could otherwise cut off a large value
            // unnoticed.
            if (position > CdToc::max_leadout_lba) throw Fault(leadout_range);
            track.frames = static_cast<std::uint32_t>(frames);
            track.start = static_cast<std::uint32_t>(start);
            sheet_.toc.tracks[k] = CdToc::Track{track.start, track.audio ? CdToc::audio_type : CdToc::data_type};
        }
        sheet_.toc.track_count = static_cast<std::uint32_t>(tracks.size());
        sheet_.toc.leadout_lba = static_cast<std::uint32_t>(position);
        // Runs last, since the track count and leadout have only just been filled in.
        sheet_.toc.validate();
    }

    // Both paths are references to the caller's objects, which must live as long as the parser.
    const std::filesystem::path& cue_canonical_path_;
    const std::filesystem::path& cue_directory_;
    Sheet sheet_;
    // Index into sheet_.sources, or -1 until the first FILE.
    std::int32_t current_source_ = -1;
    std::optional<std::size_t> current_track_;
    std::set<std::string> seen_names_;
    std::set<std::filesystem::path> seen_paths_;
};

}  // namespace

std::uint32_t number(std::string_view token) {
    // One or two digits, so 7 and 07 are equal and the value stays within 99; signs and spaces are
    // refused.
    if (token.empty() || token.size() > 2) throw Fault(bad_number);
    std::uint32_t value = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') throw Fault(bad_number);
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::uint32_t time(std::string_view token) {
    // The fixed length and colon places leave exactly two characters for each call of number, so
    // 0:02:00 is refused.
    if (token.size() != 8 || token[2] != ':' || token[5] != ':') throw Fault(bad_time);
    const std::uint32_t minutes = number(token.substr(0, 2));
    const std::uint32_t seconds = number(token.substr(3, 2));
    const std::uint32_t frames = number(token.substr(6, 2));
    // Minutes are bounded only by their two digits. 00:00:74 is accepted, while 00:00:75 must be
    // written as 00:01:00.
    if (seconds >= seconds_per_minute || frames >= frames_per_second) throw Fault(time_range);
    return msf_frames(minutes, seconds, frames);
}

Sheet parse(std::string_view text, const std::filesystem::path& cue_canonical_path,
            const std::filesystem::path& cue_directory) {
    return Parser(cue_canonical_path, cue_directory).run(text);
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    // The file must exist, because canonical follows every link. The error code form turns a
    // failure into a Fault rather than a filesystem exception.
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) throw Fault(cannot_resolve);
    return canonical;
}

// Purely lexical, so both paths must already be canonical. Comparing components rather than text
// keeps /a/bc out of /a/b: the relative path is ../bc and is refused. The directory itself counts
// as within.
bool within(const std::filesystem::path& path, const std::filesystem::path& directory) {
    const std::filesystem::path relative = path.lexically_relative(directory);
    if (relative.empty() || relative.is_absolute()) return false;
    for (const std::filesystem::path& component : relative) {
        if (component == "..") return false;
    }
    return true;
}

Stamp stamp(const std::filesystem::path& path) { return stamp_with(path, stamp_messages); }

std::string utf8_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace kov::detail::cue
