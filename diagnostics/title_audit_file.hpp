// The title-adapter audit file: JSON lines created new, each written and
// flushed on its own so that the file is complete up to its last line even
// when the run ends on an error. Event lines are counted and limited.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace kov {

class OutputFile;

class TitleAuditFile {
public:
    static constexpr std::uint64_t max_counted_lines = 65536;

    // Creates `path` new; an existing file or link is never replaced.
    explicit TitleAuditFile(const std::filesystem::path& path);
    // Closes a file still open without reporting errors.
    ~TitleAuditFile();
    TitleAuditFile(const TitleAuditFile&) = delete;
    TitleAuditFile& operator=(const TitleAuditFile&) = delete;

    // `line` without its line feed; `counted` for an event line.
    void write(std::string_view line, bool counted);
    // Closes the file once; later calls do nothing.
    void finish();
    // Closes the file and removes it while its name still holds it: a run
    // refused at start-up leaves no audit behind.
    void discard();

    std::uint64_t counted_lines() const { return counted_lines_; }

private:
    std::unique_ptr<OutputFile> file_;  // null once finished
    std::uint64_t counted_lines_ = 0;
};

}  // namespace kov
