// The title-adapter audit file's writer: the counted-line limit, a checked
// write, line feed and flush per line, and a checked close.
#include "diagnostics/title_audit_file.hpp"

#include "platform/fault.hpp"
#include "platform/output_file.hpp"

namespace kov {

// Sends every audit line through one OutputFile, held in file_ from construction until finish() or
// discard() moves it out. write() pushes the text, a line feed and a flush in turn, and throws at
// the first step that fails or once file_ is null.
TitleAuditFile::TitleAuditFile(const std::filesystem::path& path) : file_(std::make_unique<OutputFile>()) {
    if (file_->create(path) != CreateOutcome::created) {
        throw Fault("cannot exclusively create title-adapter audit; choose a new file");
    }
}

TitleAuditFile::~TitleAuditFile() = default;

void TitleAuditFile::write(std::string_view line, bool counted) {
    // The test precedes the write: with 65535 lines counted one more is accepted, with 65536 the
    // next throws and nothing reaches the file.
    if (counted && counted_lines_ == max_counted_lines) {
        throw Fault("title-adapter audit exceeds 65536 events; shorten the diagnostic window");
    }
    if (!file_ || !file_->write(line.data(), line.size()) || !file_->write("\n", 1) || !file_->flush()) {
        throw Fault("title-adapter audit write failed");
    }
    if (counted) ++counted_lines_;
}

void TitleAuditFile::discard() {
    // Emptying file_ first turns any later finish() or discard() into a no-op.
    const std::unique_ptr<OutputFile> file = std::move(file_);
    if (file) {
        file->remove();
        file->close();
    }
}

void TitleAuditFile::finish() {
    const std::unique_ptr<OutputFile> file = std::move(file_);
    if (file && !file->close()) throw Fault("title-adapter audit close failed");
}

}  // namespace kov
