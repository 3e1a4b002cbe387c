// The code-capture file: the sorted instruction sites of a capture with its
// status, as one schema-1 JSON document (legacy) or as "kov-code-capture-2"
// JSON lines (extended). Written once, through the handle the capture
// created exclusively.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "diagnostics/code_capture.hpp"
#include "platform/output_file.hpp"

namespace kov::detail {

inline constexpr std::string_view capture_format_name = "kov-code-capture-2";
inline constexpr std::uint64_t capture_record_max_bytes = 65536;
inline constexpr std::uint64_t capture_file_max_bytes = 536870912;

// The raw 21-bit physical address of byte k through the recorded mapping:
// the logical address wraps at 16 bits and no memory aliasing is folded.
std::uint32_t capture_physical(const CodeCapture::Identity& identity, unsigned k);

// Observation order: MPR0..MPR7 (MPR0 most significant), then pc, then the
// seven bytes, then length.
bool capture_precedes(const CodeCapture::Identity& left, const CodeCapture::Identity& right);

// {"pc":..,"mpr":[..],"physical":[..],"data":[..],"native_hits":..,"interpreted_hits":..}
void write_capture_observation(std::ostream& out, const CodeCapture::Entry& entry);

// "runtime_abi" .. "complete", then the optional origin and policy members;
// no braces.
void write_capture_status_members(std::ostream& out, const CodeCapture& capture);

// Extended records: each one a JSON object and LF, each at most
// `record_limit` bytes, all together at most `file_limit`.
class CaptureRecordWriter {
public:
    explicit CaptureRecordWriter(OutputFile& file, std::uint64_t record_limit = capture_record_max_bytes,
                                 std::uint64_t file_limit = capture_file_max_bytes)
        : file_(file), record_limit_(record_limit), file_limit_(file_limit) {}
    void write(std::string_view record);
    std::uint64_t total() const { return total_; }

private:
    OutputFile& file_;
    std::uint64_t record_limit_;
    std::uint64_t file_limit_;
    std::uint64_t total_ = 0;
};

// Each writes the whole layout and closes the file.
void write_legacy_capture(OutputFile& file, const CodeCapture& capture,
                          const std::vector<const CodeCapture::Entry*>& sorted);
void write_extended_capture(CaptureRecordWriter& writer, OutputFile& file, const CodeCapture& capture,
                            const std::vector<const CodeCapture::Entry*>& sorted);

}  // namespace kov::detail
