// File stamps taken through the standard filesystem library's error-code
// forms, so that nothing but kov::Fault leaves them.
#include "cd/file_stamp.hpp"

#include "platform/fault.hpp"

namespace kov::detail {

std::filesystem::path path_of(const std::string& utf8) { return std::filesystem::path(utf8); }

Stamp stamp_with(const std::filesystem::path& path, const StampMessages& messages) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A missing path is refused here too: status reports it as not found, which is not a regular
    // file.
    if (ec || !std::filesystem::is_regular_file(status)) throw Fault(messages.not_regular);
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // A file of exactly 8589934592 bytes passes and one byte more is refused; a failed size query
    // gets the same message.
    if (ec || size > max_stamped_file_bytes) throw Fault(messages.too_large);
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) throw Fault(messages.no_time);
    return Stamp{static_cast<std::uint64_t>(size), time};
}

Stamp stamp(const std::filesystem::path& path) { return stamp_with(path, image_stamp_messages); }

// Size and time must both match, so a rewrite of equal length is noticed once its write time
// differs.
void same(const std::filesystem::path& path, const Stamp& expected) {
    if (!(stamp(path) == expected)) throw Fault(image_changed);
}

}  // namespace kov::detail
