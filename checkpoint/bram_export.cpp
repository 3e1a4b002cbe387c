// Backup-RAM export: target rule, temporary names, and the create, write,
// sync and publish steps, each failure named by its own message.
#include "checkpoint/bram_export.hpp"

#include <stdexcept>

#include "platform/clock.hpp"
#include "platform/file_status.hpp"
#include "platform/new_file.hpp"
#include "platform/process.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

constexpr const char* no_directory = "BRAM export requires a file in an existing directory";
constexpr const char* name_too_long = "BRAM export file name is too long";
constexpr const char* target_exists = "BRAM export exists; choose a new file";
constexpr const char* create_failed = "cannot create temporary BRAM export";
constexpr const char* write_failed = "BRAM export write/flush failed";
constexpr const char* publish_failed = "cannot publish new BRAM export";
constexpr const char* names_exhausted = "cannot reserve temporary BRAM export";

constexpr const char* temporary_marker = ".kov-bram-";

}  // namespace

void validate_bram_output(const fs::path& target) {
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!target.has_filename() || !fs::is_directory(fs::status(directory))) {
        throw std::runtime_error(no_directory);
    }
    // Refused here rather than at the end of the run, where the backup RAM
    // of the whole session would be lost with it.
    const auto limit = file_name_limit(directory);
    if (limit && target.filename().native().size() + detail::bram_temporary_suffix_limit() > *limit) {
        throw std::runtime_error(name_too_long);
    }
    if (fs::symlink_status(target).type() != fs::file_type::not_found) {
        throw std::runtime_error(target_exists);
    }
    if (!directory_accepts_new_file(directory)) throw std::runtime_error(create_failed);
}

void export_bram_new(const fs::path& target, const BramImage& bytes) {
    detail::export_bram_new(target, bytes, {process_id(), milliseconds_since_start_up, {}});
}

namespace detail {

fs::path bram_temporary_name(const fs::path& target, std::uint64_t process_id,
                             std::uint64_t ticks_ms, std::uint32_t attempt) {
    return temporary_output_name(target, temporary_marker, process_id, ticks_ms, attempt);
}

std::size_t bram_temporary_suffix_limit() {
    return temporary_suffix_limit(temporary_marker);
}

void export_bram_new(const fs::path& target, const BramImage& bytes, const BramExportHost& host) {
    validate_bram_output(target);
    // Formed before any file exists, so a failure here leaves nothing.
    const fs::path absolute_target = fs::absolute(target);
    for (std::uint32_t attempt = 0; attempt < bram_export_attempts; ++attempt) {
        const fs::path temporary =
            bram_temporary_name(target, host.process_id, host.milliseconds_since_start_up(), attempt);
        OutputFile file(host.faults);
        const CreateOutcome created = file.create(temporary);
        if (created == CreateOutcome::name_taken) continue;
        if (created != CreateOutcome::created) throw std::runtime_error(create_failed);

        // Until the temporary file is published, closing it also removes it; the
        // one exception is a whole file whose move failed (see the header).
        TemporaryOutput guard(file);
        // Closed before the move: a close that fails (a write error the
        // system reports only then) is told while the target is still free.
        if (!file.write(bytes.data(), bytes.size()) || !file.sync() || !file.close()) {
            throw std::runtime_error(write_failed);
        }
        if (!file.publish(absolute_target)) {
            guard.keep();
            throw std::runtime_error(publish_failed);
        }
        guard.keep();  // published: the temporary name no longer exists
        return;
    }
    throw std::runtime_error(names_exhausted);
}

}  // namespace detail

}  // namespace kov
