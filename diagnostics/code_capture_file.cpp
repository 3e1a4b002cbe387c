// Writers of the two code-capture layouts. JSON is written by hand: fixed
// keys in a fixed order, no whitespace, decimal numbers; the only strings are
// fixed texts, a checked digest and a checked tier, so nothing needs escaping.
#include "diagnostics/code_capture_file.hpp"

#include <sstream>
#include <string>

#include "core/memory_map.hpp"
#include "platform/fault.hpp"

namespace kov::detail {

// Serialises a code capture through an OutputFile in one of two layouts, both built from the same
// status members and observation objects. The legacy writer assembles one document in memory and
// hands it over in a single write. The extended writer sends a header, a status line, a line per
// entry and an end line through CaptureRecordWriter, which enforces the byte limits. Both keep the
// entries in the order they are given, so sorting, for which capture_precedes defines an order,
// has to happen beforehand.
std::uint32_t capture_physical(const CodeCapture::Identity& identity, unsigned k) {
    // The cast wraps before the mapping is applied: pc 0xFFFF with k = 1 is looked up as 0x0000,
    // not 0x10000.
    return mapped_address(identity.mpr, static_cast<std::uint16_t>(identity.pc + k));
}

bool capture_precedes(const CodeCapture::Identity& left, const CodeCapture::Identity& right) {
    if (left.mpr != right.mpr) return left.mpr < right.mpr;
    if (left.pc != right.pc) return left.pc < right.pc;
    if (left.bytes != right.bytes) return left.bytes < right.bytes;
    // Reached only when all stored bytes agree, so sites that differ just in length still have a
    // fixed order.
    return left.length < right.length;
}

void write_capture_observation(std::ostream& out, const CodeCapture::Entry& entry) {
    const CodeCapture::Identity& id = entry.identity;
    out << "{\"pc\":" << id.pc << ",\"mpr\":[";
    // Converting to unsigned makes the stream print a number; a byte-sized element would go out as
    // a character.
    for (unsigned i = 0; i < 8; ++i) out << (i ? "," : "") << unsigned{id.mpr[i]};
    out << "],\"physical\":[";
    for (unsigned k = 0; k < id.length; ++k) out << (k ? "," : "") << capture_physical(id, k);
    out << "],\"data\":[";
    for (unsigned k = 0; k < id.length; ++k) out << (k ? "," : "") << unsigned{id.bytes[k]};
    out << "],\"native_hits\":" << entry.native_hits << ",\"interpreted_hits\":" << entry.interpreted_hits << '}';
}

void write_capture_status_members(std::ostream& out, const CodeCapture& capture) {
    out << "\"runtime_abi\":" << runtime_abi << ",\"capacity\":" << capture.capacity()
        << ",\"dropped_instructions\":" << capture.dropped()
        << ",\"unreadable_instructions\":" << capture.unreadable()
        << ",\"retired_instructions\":" << capture.retired()
        << ",\"complete\":" << (capture.complete() ? "true" : "false");
    capture.checkpoint_fields(out);
    capture.policy_fields(out);
}

void CaptureRecordWriter::write(std::string_view record) {
    // With a file limit of 100 and 90 bytes written, a 10-byte record passes and an 11-byte one is
    // refused before it reaches the file.
    if (record.empty() || record.size() > record_limit_ || record.back() != '\n' ||
        record.size() > file_limit_ - total_) {  // total_ never passes the limit
        throw Fault("extended code-capture record/file byte limit exceeded");
    }
    if (!file_.write(record)) throw Fault("cannot write extended code capture");
    // Counted only after a successful write, so a refused or failed record leaves the total as it
    // was.
    total_ += record.size();
}

void write_legacy_capture(OutputFile& file, const CodeCapture& capture,
                          const std::vector<const CodeCapture::Entry*>& sorted) {
    std::ostringstream out;
    out << "{\"schema\":1,";
    write_capture_status_members(out, capture);
    out << ",\"observations\":[";
    bool first = true;
    for (const CodeCapture::Entry* entry : sorted) {
        if (!first) out << ',';
        first = false;
        write_capture_observation(out, *entry);
    }
    out << "]}\n";
    const std::string document = out.str();
    // The calls short-circuit: a failed write skips flush and close, and a failed flush skips
    // close.
    if (!file.write(document) || !file.flush() || !file.close()) throw Fault("cannot write code capture");
}

void write_extended_capture(CaptureRecordWriter& writer, OutputFile& file, const CodeCapture& capture,
                            const std::vector<const CodeCapture::Entry*>& sorted) {
    std::string header = "{\"format\":\"";
    header += capture_format_name;
    header += "\",\"schema\":2}\n";
    writer.write(header);

    std::ostringstream status;
    status << '{';
    write_capture_status_members(status, capture);
    status << "}\n";
    writer.write(status.str());

    for (const CodeCapture::Entry* entry : sorted) {
        std::ostringstream record;
        write_capture_observation(record, *entry);
        record << '\n';
        writer.write(record.str());
    }
    // The count lets a reader tell a complete file from one cut short. This line is subject to the
    // same byte limits as the others.
    writer.write("{\"record\":\"end\",\"observations\":" + std::to_string(sorted.size()) + "}\n");
    if (!file.flush() || !file.close()) throw Fault("cannot flush extended code capture");
}

}  // namespace kov::detail
