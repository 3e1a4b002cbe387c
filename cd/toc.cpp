// Table-of-contents validation and the TOC descriptor reader. The descriptor
// is a tiny fixed-order token list, so it is read whole and checked byte by
// byte before any token is looked at.
#include "cd/toc.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "cd/file_stamp.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"
#include "platform/input_file.hpp"

namespace kov {

namespace {

// Builds a track table from descriptor text and holds the rules a finished table must meet.
// Reading goes through a size check, a character check and a split into tokens, then takes a fixed
// header followed by track groups of four tokens; the first mismatch ends it with a Fault. The
// parser checks form and numbering as it goes, while validate() runs last for the rules on range,
// order and digest characters. Tokens are views into the text, which must stay alive and
// unmodified while they are used.
constexpr const char* bad_range = "TOC count/leadout exceeds the supported CD/BCD range";
constexpr const char* bad_track = "invalid TOC track type, order or INDEX 01 LBA";
constexpr const char* bad_digest = "invalid TOC source SHA256";
constexpr const char* cannot_open = "cannot open TOC descriptor";
constexpr const char* bad_size = "TOC descriptor exceeds the 8 KiB limit or is empty";
constexpr const char* short_read = "short TOC descriptor read";
constexpr const char* bad_character = "invalid character in TOC descriptor";
constexpr const char* truncated = "truncated TOC descriptor";
constexpr const char* unexpected_field = "unexpected TOC descriptor field";
constexpr const char* needs_digest = "TOC descriptor requires a source SHA256";
constexpr const char* bad_decimal = "invalid TOC decimal value";
constexpr const char* bad_tracks = "invalid or excessive TOC tracks";
constexpr const char* bad_numbering = "TOC tracks must be numbered consecutively from one";
constexpr const char* bad_type = "unsupported TOC track type";

constexpr std::size_t max_descriptor_bytes = 8192;

bool whitespace(unsigned char c) { return c == '\t' || c == '\r' || c == '\n' || c == ' '; }

// Signs, dots, quotes and NUL bytes fail here, and so does a UTF-8 byte order mark.
bool allowed(unsigned char c) {
    return whitespace(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
}

bool valid_type(std::uint8_t type) { return type == CdToc::audio_type || type == CdToc::data_type; }

// Accepts digits only, so a sign is refused, while leading zeros pass: "007" gives 7.
std::uint32_t decimal(std::string_view token) {
    if (token.empty()) throw Fault(bad_decimal);
    std::uint64_t value = 0;
    for (const char c : token) {
        const auto digit = static_cast<unsigned char>(c);
        if (digit < '0' || digit > '9') throw Fault(bad_decimal);
        value = value * 10 + (digit - '0');
        // Testing after every digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit sum cannot wrap. 4294967295 passes; 4294967296 is refused at its last
        // digit.
        if (value > 0xFFFFFFFFULL) throw Fault(bad_decimal);
    }
    return static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> tokens_of(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && whitespace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t begin = i;
        while (i < text.size() && !whitespace(static_cast<unsigned char>(text[i]))) ++i;
        // Trailing whitespace leaves an empty run at the end, which must not become a token.
        if (i > begin) tokens.push_back(text.substr(begin, i - begin));
    }
    return tokens;
}

}  // namespace

void CdToc::validate() const {
    if (track_count < 1 || track_count > max_tracks || leadout_lba > max_leadout_lba) throw Fault(bad_range);
    for (std::uint32_t i = 0; i < track_count; ++i) {
        const Track& track = tracks[i];
        // A start equal to the leadout is refused too, so a leadout of 0 can never pass.
        if (!valid_type(track.type) || track.lba >= leadout_lba) throw Fault(bad_track);
        // Starts must strictly rise: 0, 150, 150 fails at the third track.
        if (i > 0 && track.lba <= tracks[i - 1].lba) throw Fault(bad_track);
    }
    // A table may go without a digest, but read_toc() insists on 64 characters, so a descriptor
    // cannot leave it out.
    if (!image_sha256.empty()) {
        if (!is_lower_hex(image_sha256, sha256_hex_chars)) throw Fault(bad_digest);
    }
}

CdToc read_toc(const std::string& path) {
    std::optional<InputFile> file = InputFile::open(detail::path_of(path));
    if (!file) throw Fault(cannot_open);
    const std::uint64_t size = file->size();
    if (size < 1 || size > max_descriptor_bytes) throw Fault(bad_size);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (file->read(text.data(), text.size()) != text.size()) throw Fault(short_read);

    for (const char c : text) {
        if (!allowed(static_cast<unsigned char>(c))) throw Fault(bad_character);
    }

    const std::vector<std::string_view> tokens = tokens_of(text);
    std::size_t next = 0;
    const auto take = [&]() -> std::string_view {
        if (next >= tokens.size()) throw Fault(truncated);
        return tokens[next++];
    };
    const auto expect = [&](std::string_view keyword) {
        if (take() != keyword) throw Fault(unexpected_field);
    };

    CdToc toc;
    expect("KOV_TOC");
    expect("1");
    expect("image_sha256");
    const std::string_view digest = take();
    // Only the length is tested here; upper-case or non-hexadecimal characters are caught by
    // validate() at the end.
    if (digest.size() != sha256_hex_chars) throw Fault(needs_digest);
    expect("leadout_lba");
    const std::uint32_t leadout = decimal(take());
    toc.image_sha256 = std::string(digest);
    toc.leadout_lba = leadout;

    while (next < tokens.size()) {
        // The count is tested before the entry is written, which keeps the index below 99; a 100th
        // group is refused.
        if (take() != "track" || toc.track_count >= CdToc::max_tracks) throw Fault(bad_tracks);
        const std::uint32_t number = decimal(take());
        // The first group must say 1, and storing the number as the new count keeps the two in
        // step.
        if (number != toc.track_count + 1) throw Fault(bad_numbering);
        const std::uint32_t lba = decimal(take());
        const std::uint32_t type = decimal(take());
        // The type is compared at full width before it is narrowed to a byte; otherwise 260 would
        // be cut to 4 and pass as a data track.
        if (type != CdToc::audio_type && type != CdToc::data_type) throw Fault(bad_type);
        toc.tracks[toc.track_count] = CdToc::Track{lba, static_cast<std::uint8_t>(type)};
        toc.track_count = number;
    }
    // A descriptor with no track groups reaches this point with a count of 0 and is refused here.
    toc.validate();
    return toc;
}

}  // namespace kov
