// Splitting of the comma-separated lists of the command line (the mapping
// registers of the raw payload form and --buttons).
#pragma once

#include <string_view>
#include <vector>

namespace kov::detail {

// The pieces between commas, in order. One comma at the very end adds no
// piece and the empty text has none, so "1,2," and "1,2" both give two
// pieces; an empty piece elsewhere ("1,,2") is kept for the caller to refuse.
std::vector<std::string_view> split_commas(std::string_view text);

}  // namespace kov::detail
