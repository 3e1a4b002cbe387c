// Comma-separated lists of the command line.

#include "frontend/comma_list.hpp"

namespace kov::detail {

// Cuts a text at its commas into views of the caller's own characters, which must outlive the
// pieces.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, comma - start));
        // For "1,2," start ends at 4, the size of the text, and the loop stops with two pieces.
        start = comma + 1;
    }
    return pieces;
}

}  // namespace kov::detail
