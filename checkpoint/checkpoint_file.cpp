// Checkpoint files: the name rules, the host section, and save and load with
// their checks in order. The load hashes the whole file before it looks at
// the header, so a prescribed digest refuses any other file before a single
// field of it is believed.
#include "checkpoint/checkpoint_file.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "checkpoint/archive.hpp"
#include "platform/fault.hpp"
#include "platform/file_lock.hpp"
#include "platform/hex_text.hpp"
#include "platform/input_file.hpp"
#include "platform/new_file.hpp"
#include "platform/process.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using checkpoint::Reader;
using checkpoint::Writer;
using namespace checkpoint_file;

constexpr const char* not_portable = "checkpoint requires a portable .kovc basename";
constexpr const char* reserved = "reserved checkpoint basename";
constexpr const char* not_directory = "checkpoint directory must be an existing ordinary directory";
constexpr const char* is_link = "checkpoint links are not supported";
constexpr const char* directory_link = "checkpoint directory cannot be a symbolic link";
constexpr const char* bad_scripted = "invalid checkpoint scripted input";
constexpr const char* bad_remote = "invalid checkpoint remote input";
constexpr const char* bad_adapter_state = "invalid checkpoint title-adapter binding/state";
constexpr const char* bad_identity = "invalid checkpoint identity";
constexpr const char* cannot_create = "cannot exclusively create checkpoint; choose a new file";
// Nothing of a failed save is kept: the temporary file goes with it.
constexpr const char* write_failed = "checkpoint write failed; incomplete new file removed";
constexpr const char* names_exhausted = "cannot reserve temporary checkpoint file";
constexpr const char* cannot_open = "cannot open checkpoint";
constexpr const char* out_of_bounds = "checkpoint file exceeds bounds";
constexpr const char* changed_during_read = "checkpoint changed during read";
constexpr const char* digest_prescribed = "checkpoint continuation source checkpoint digest mismatch";
constexpr const char* unsupported = "unsupported developer checkpoint format or ABI";
constexpr const char* adapter_mode = "checkpoint title-adapter mode mismatch";
constexpr const char* identity_mismatch = "checkpoint binary/module/source/media/profile identity mismatch";
constexpr const char* length_mismatch = "checkpoint body length mismatch";
constexpr const char* digest_mismatch = "checkpoint digest mismatch";
constexpr const char* bad_expected_adapter = "invalid expected checkpoint title-adapter binding";
constexpr const char* adapter_mismatch = "checkpoint title-adapter settings/state mismatch";
constexpr const char* wav_cursor = "checkpoint WAV cursor exceeds produced PCM";
constexpr const char* poll_cursor = "checkpoint host polling cursor exceeds cadence";

constexpr const char* extension = ".kovc";
// Must itself satisfy the basename rules, or every directory would be refused with a complaint
// about the name.
constexpr const char* probe_name = "validation.kovc";
// Used both to form temporary names and to recognise them. After a change, leftovers carrying the
// old marker would no longer be found and removed.
constexpr const char* temporary_marker = ".kov-save-";
constexpr std::uint64_t pad_mask_max = 4095;  // 12 buttons

// Written as explicit ranges, so the answer does not depend on the locale. Slash, backslash and
// colon are outside them, which keeps a basename from naming another directory or drive.
bool portable_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Names a Windows file system refuses whatever their extension; kept out so
// that a checkpoint directory can be copied to any desktop.
bool reserved_stem(std::string stem) {
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    // Exactly four characters are needed: "com7" is reserved, "com10" is not.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
           stem[3] <= '9';
}

// The first refusal of a checkpoint basename, or none.
const char* basename_refusal(const std::string& name) {
    // The empty test must precede front(). The leading-dot rule also refuses a bare ".kovc", and
    // the double-dot rule refuses "a..kovc".
    const bool portable = !name.empty() && name.size() <= max_name_chars && name.front() != '.' &&
                          name.find("..") == std::string::npos &&
                          std::all_of(name.begin(), name.end(), portable_char) && name.ends_with(extension);
    if (!portable) return not_portable;
    // The stem ends at the first dot, not the last, so "con.old.kovc" is refused as "con". A dot
    // is certain to exist because the extension has been checked.
    if (reserved_stem(name.substr(0, name.find('.')))) return reserved;
    return nullptr;
}

// A decimal number exactly as std::to_string writes it: digits only, no
// leading zero, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    // For an unsigned type from_chars takes no sign and no leading space, and it reports empty or
    // overflowing text as an error. The end test refuses "12a", the last test "007", while a lone
    // "0" passes.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    return value;
}

// symlink_status looks at the entry itself rather than its target. A missing path or a failed
// query gives false, so callers needing the path to exist must test that separately.
bool names_link(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::symlink;
}

// Runs before encoding and after decoding. A mask of 4095 passes and 4096, the first with a bit
// above the twelve, is refused. The WAV and polling cursors are not checked here, since their
// limits come from the decoded machine.
void validate_host(const CheckpointHostState& host) {
    for (const auto mask : host.scripted) {
        if (mask > pad_mask_max) throw Fault(bad_scripted);
    }
    for (const auto mask : host.remote) {
        if (mask > pad_mask_max) throw Fault(bad_remote);
    }
}

// The parameter binds only to an array of exactly eight characters, so a marker of another length
// does not compile. The bytes go out as an array, without a count.
void write_magic(Writer& writer, const char (&text)[8]) {
    std::array<std::uint8_t, 8> bytes;
    std::memcpy(bytes.data(), text, 8);
    writer.value(bytes);
}

// A mismatch returns false, but fewer than eight remaining bytes throw ArchiveError from the
// reader.
bool read_magic(Reader& reader, const char (&text)[8]) {
    std::array<std::uint8_t, 8> bytes;
    reader.value(bytes);
    return std::memcmp(bytes.data(), text, 8) == 0;
}

// This list must match the one in encode_checkpoint_host in order and types, as the archive would
// not notice two swapped fields of equal width.
void read_host_section(Reader& reader, CheckpointHostState& host) {
    reader(host.scripted, host.remote, host.input_applied, host.memory_requests, host.memory_changes,
           host.source_wav_frames, host.next_poll);
}

// A view into the reader's own memory, not a copy: it does not advance the reader and is valid
// only as long as the underlying bytes.
std::span<const unsigned char> rest_of(const Reader& reader) {
    return {reader.data() + reader.position(), reader.remaining()};
}

// A save killed part way leaves its temporary file, whole or partial, and
// nothing else would ever remove it. Another save may be writing in the same
// directory at this moment, though, so a file goes only when its name has
// exactly the temporary form, the process it names does not exist, and its
// lock can be taken at once. The identifier alone is not enough: a writer in
// another process namespace has one that means nothing here, and only its
// lock shows that it lives. The lock is taken just after the file is
// created, and a writer that finds its file taken away in that moment moves
// on to its next name, so a live save never loses its file to this.
void remove_abandoned_temporaries(const fs::path& directory) {
    // Paths are collected first and removed after the walk, because it is unspecified whether a
    // directory iterator sees changes made while it runs.
    std::vector<fs::path> abandoned;
    std::error_code error;
    for (fs::directory_iterator entry(directory, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        const std::optional<std::uint64_t> writer =
            detail::checkpoint_temporary_writer(entry->path().filename().string());
        // Only a definite "absent" qualifies; any other answer about the process keeps the file.
        if (writer && process_presence(*writer) == ProcessPresence::absent) abandoned.push_back(entry->path());
    }
    // A directory that cannot be listed keeps its leftovers; the save goes on.
    for (const fs::path& file : abandoned) remove_unlocked_file(file);
}

void write_new_file(const fs::path& path, const std::vector<unsigned char>& bytes, const OutputFaults& faults) {
    remove_abandoned_temporaries(path.parent_path());
    const auto write = [&](OutputFile& file) { return file.write(bytes.data(), bytes.size()); };
    // Returning normally means the file was published. An outcome added without its own case would
    // fall out of the switch and be taken for success.
    switch (publish_new_file(path, temporary_marker, write, faults)) {
        case NewFileOutcome::published: return;
        case NewFileOutcome::target_taken:
        case NewFileOutcome::not_created: throw Fault(cannot_create);
        case NewFileOutcome::names_taken: throw Fault(names_exhausted);
        case NewFileOutcome::write_failed: throw Fault(write_failed);
    }
}

}  // namespace

// The name is judged before the file system is consulted. An ordinary file already at the path is
// not refused here; for a save, that is left to the publishing step.
fs::path checkpoint_path(const fs::path& directory, const std::string& name) {
    if (const char* refusal = basename_refusal(name)) throw Fault(refusal);
    std::error_code error;
    // status follows links, so a link to a directory passes the first test and needs the second. A
    // failed query counts as no directory.
    if (!fs::is_directory(fs::status(directory, error)) || names_link(directory)) throw Fault(not_directory);
    fs::path joined = directory / name;
    if (names_link(joined)) throw Fault(is_link);
    return joined;
}

fs::path prepare_checkpoint_directory(const fs::path& given) {
    // Must come before canonical, which resolves links and would hide that the given path was one.
    if (names_link(given)) throw Fault(directory_link);
    fs::path canonical = fs::canonical(given);
    // Called only for its directory checks; the returned path is dropped and no file is created.
    // canonical itself throws filesystem_error for a missing path.
    checkpoint_path(canonical, probe_name);
    return canonical;
}

// Without an adapter the result ends after next_poll, and nothing in the section says so. The
// schema number in the file header is what tells the loader whether an adapter section follows.
std::vector<unsigned char> encode_checkpoint_host(const CheckpointHostState& host) {
    validate_host(host);
    // Room for both sections at once.
    Writer writer(host_section_bytes + 8 + 4 + 4 + sha256_hex_chars + 4 + adapter_state_limit);
    writer(host.scripted, host.remote, host.input_applied, host.memory_requests, host.memory_changes,
           host.source_wav_frames, host.next_poll);
    if (host.adapter) {
        const CheckpointAdapterState& adapter = *host.adapter;
        // Both are checked before any adapter byte is written, with a message of their own instead
        // of the archive's length error.
        if (!checkpoint_hex_identity(adapter.binding) || adapter.state.size() > adapter_state_limit) {
            throw Fault(bad_adapter_state);
        }
        write_magic(writer, adapter_magic);
        writer.value(adapter_version);
        writer.string(adapter.binding, sha256_hex_chars);
        writer.vector(adapter.state, adapter_state_limit);
    }
    return writer.take();
}

// Everything is checked and encoded in memory before the directory is touched, so a state that is
// refused leaves no file. The body is the host section followed by the machine payload, with no
// length between them.
CheckpointFile save_checkpoint_file(const fs::path& path, const std::string& identity, Bus& bus, const Cpu& cpu,
                                    const CheckpointHostState& host, const OutputFaults& faults) {
    if (!checkpoint_hex_identity(identity)) throw Fault(bad_identity);
    Writer body(checkpoint::checkpoint_reserve_bytes);
    body.block(encode_checkpoint_host(host));
    const std::vector<unsigned char> payload = encode_checkpoint(bus, cpu);
    body.block(payload);

    CheckpointFile saved;
    // Three digests with different reach: this one covers the machine payload alone, the body
    // digest adds the host section and is stored in the header, and the last covers the complete
    // file and is only returned.
    saved.payload_sha256 = checkpoint_hash(payload);
    const std::string body_sha256 = checkpoint_hash(body.bytes());

    Writer file(checkpoint::checkpoint_reserve_bytes);
    write_magic(file, magic);
    file(host.adapter ? schema_with_adapter : schema_plain, runtime_abi);
    file.string(identity, sha256_hex_chars);
    file.string(body_sha256, sha256_hex_chars);
    // The cast fixes the field at eight bytes whatever the width of size_t; the loader reads it as
    // a 64-bit number.
    file.value(static_cast<std::uint64_t>(body.size()));
    file.block(body.bytes());

    write_new_file(path, file.bytes(), faults);
    saved.host = host;
    // Taken from the buffer in memory, not by reading the file back.
    saved.sha256 = checkpoint_hash(file.bytes());
    return saved;
}

CheckpointFile load_checkpoint_file(const fs::path& path, const std::string& identity, const Bus& live,
                                    const std::string& expected_sha256, const CheckpointAdapterBinding* adapter) {
    if (!checkpoint_hex_identity(identity)) throw Fault(bad_identity);
    std::optional<InputFile> input = InputFile::open(path, InputFile::Links::refuse);
    if (!input) throw Fault(cannot_open);
    const std::uint64_t size = input->size();
    // Tested before the allocation, so a huge file is refused without reserving memory for it.
    if (size < 1 || size > checkpoint::archive_cap_bytes) throw Fault(out_of_bounds);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    // The size read, and then nothing more: a file that shrank or grew while
    // it was read is refused.
    unsigned char beyond = 0;
    if (input->read(bytes.data(), bytes.size()) != bytes.size() || input->read(&beyond, 1) != std::size_t{0}) {
        throw Fault(changed_during_read);
    }
    return detail::decode_checkpoint_file(bytes, identity, live, expected_sha256, adapter);
}

namespace detail {

CheckpointFile decode_checkpoint_file(std::span<const unsigned char> file, const std::string& identity,
                                      const Bus& live, const std::string& expected_sha256,
                                      const CheckpointAdapterBinding* adapter) {
    if (!checkpoint_hex_identity(identity)) throw Fault(bad_identity);
    CheckpointFile loaded;
    loaded.sha256 = checkpoint_hash(file);
    // With an empty expected_sha256 any file digest is accepted. An upper-case spelling is refused
    // even if it denotes the same digest.
    if (!expected_sha256.empty() &&
        (!checkpoint_hex_identity(expected_sha256) || expected_sha256 != loaded.sha256)) {
        throw Fault(digest_prescribed);
    }

    Reader reader(file);
    if (!read_magic(reader, magic)) throw Fault(unsupported);
    std::uint32_t schema = 0;
    reader.value(schema);
    if (schema != schema_plain && schema != schema_with_adapter) throw Fault(unsupported);
    std::uint32_t abi = 0;
    reader.value(abi);
    if (abi != runtime_abi) throw Fault(unsupported);
    std::string stored_identity;
    std::string body_sha256;
    std::uint64_t body_length = 0;
    reader.string(stored_identity, sha256_hex_chars);
    reader.string(body_sha256, sha256_hex_chars);
    reader.value(body_length);
    // Refuses a mismatch in either direction: a file with adapter state but no adapter expected,
    // or the reverse. It also ensures that adapter is not null wherever the schema calls for it
    // below.
    if ((schema == schema_with_adapter) != (adapter != nullptr)) throw Fault(adapter_mode);
    if (stored_identity != identity) throw Fault(identity_mismatch);
    // Equality rather than a minimum: bytes appended after the body are refused as well as missing
    // ones.
    if (body_length != reader.remaining()) throw Fault(length_mismatch);
    const std::span<const unsigned char> body = rest_of(reader);
    // The digest is settled before any field of the body is decoded, so damage there is reported
    // as such and not as a strange field value.
    if (!checkpoint_hex_identity(body_sha256) || body_sha256 != checkpoint_hash(body)) throw Fault(digest_mismatch);

    // A second reader, counting from the start of the body; whatever it leaves unread is the
    // machine payload.
    Reader body_reader(body);
    read_host_section(body_reader, loaded.host);
    validate_host(loaded.host);
    if (schema == schema_with_adapter) {
        // This judges the caller's expectation, not the file, and so has its own message.
        if (!checkpoint_hex_identity(adapter->binding) || adapter->state_bytes > adapter_state_limit) {
            throw Fault(bad_expected_adapter);
        }
        CheckpointAdapterState state;
        if (!read_magic(body_reader, adapter_magic)) throw Fault(adapter_mismatch);
        std::uint32_t version = 0;
        body_reader.value(version);
        if (version != adapter_version) throw Fault(adapter_mismatch);
        body_reader.string(state.binding, sha256_hex_chars);
        body_reader.vector(state.state, adapter_state_limit);
        // The size must match exactly, since a state of another length belongs to a different
        // adapter layout even under the same binding.
        if (state.binding != adapter->binding || state.state.size() != adapter->state_bytes) {
            throw Fault(adapter_mismatch);
        }
        loaded.host.adapter = std::move(state);
    }

    const std::span<const unsigned char> payload = rest_of(body_reader);
    loaded.machine = decode_checkpoint(payload, live);
    loaded.payload_sha256 = checkpoint_hash(payload);
    // This and the polling rule wait until here because they compare host fields with the decoded
    // machine.
    if (loaded.host.source_wav_frames > loaded.machine->bus.audio_output.frames) throw Fault(wav_cursor);
    const std::uint64_t ticks = loaded.machine->cpu.ticks;
    // The first comparison keeps the unsigned subtraction from wrapping: with next_poll 100 and
    // ticks 150 the poll is already due and is accepted. A poll exactly one interval ahead still
    // passes; one tick more is refused.
    if (loaded.host.next_poll > ticks && loaded.host.next_poll - ticks > service_interval_ticks) {
        throw Fault(poll_cursor);
    }
    return loaded;
}

fs::path checkpoint_temporary_name(const fs::path& target, std::uint64_t process_id, std::uint64_t ticks_ms,
                                   std::uint32_t attempt) {
    return temporary_output_name(target, temporary_marker, process_id, ticks_ms, attempt);
}

// The inverse of checkpoint_temporary_name, strict because its answer can lead to a file being
// deleted: anything not of the exact form gives no process.
std::optional<std::uint64_t> checkpoint_temporary_writer(const std::string& name) {
    // The last marker is taken because a basename may contain the marker itself. In
    // "a.kov-save-1.kovc.kov-save-123-4567-0" the target is "a.kov-save-1.kovc" and the process
    // 123.
    const std::size_t marker = name.rfind(temporary_marker);
    if (marker == std::string::npos) return std::nullopt;
    const std::string target = name.substr(0, marker);
    // A name that starts with the marker has an empty target and is refused here.
    if (basename_refusal(target) != nullptr) return std::nullopt;
    const std::string_view rest =
        std::string_view(name).substr(marker + std::char_traits<char>::length(temporary_marker));
    const std::size_t first = rest.find('-');
    // When there is no first dash the search is not repeated, as first + 1 would wrap to zero.
    const std::size_t second = first == std::string_view::npos ? first : rest.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> process = decimal(rest.substr(0, first));
    const std::optional<std::uint64_t> ticks_ms = decimal(rest.substr(first + 1, second - first - 1));
    // The attempt takes all the remaining text, so a further dash, as in "12-34-5-6", leaves
    // "5-6", which is not a number, and the name is refused.
    const std::optional<std::uint64_t> attempt = decimal(rest.substr(second + 1));
    if (!process || !ticks_ms || !attempt || *attempt >= temporary_output_attempts) return std::nullopt;
    return process;
}

}  // namespace detail

}  // namespace kov
