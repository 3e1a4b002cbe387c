// The textual rules of a title adapter: adapter names, digests, and the
// settings text a user gives (name=value pairs) with its one canonical form,
// which the binding digest covers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/title_adapter_spec.hpp"

namespace kov::detail {

// 1 to 64 characters: a-z first, then a-z, 0-9, '_' or '-'.
bool is_title_adapter_name(std::string_view text);

// Applies `text` to `values` (one per setting of `sorted`, which is sorted by
// name), left to right; throws kov::Fault on the first bad assignment.
void assign_title_settings(const std::vector<TitleSettingSpec>& sorted, std::string_view text,
                           std::vector<std::int64_t>& values);

// Every setting as name=value in sorted order, joined by commas. With
// `defaults_only` a value other than its default is refused.
std::string canonical_title_settings(const std::vector<TitleSettingSpec>& sorted,
                                     const std::vector<std::int64_t>& values, bool defaults_only);

}  // namespace kov::detail
