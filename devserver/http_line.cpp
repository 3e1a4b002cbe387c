// HTTP request lines and the two headers every browser request carries.
#include "devserver/http_line.hpp"

#include <array>

namespace kov::detail::dev {
namespace {

// Methods are case-sensitive words in HTTP; header names are not.
constexpr std::array<std::string_view, 9> methods = {"GET ",   "POST ",  "PUT ",     "DELETE ", "HEAD ",
                                                     "OPTIONS ", "PATCH ", "CONNECT ", "TRACE "};
constexpr std::array<std::string_view, 2> headers = {"host:", "origin:"};

bool starts_with_any_case(std::string_view line, std::string_view lower_prefix) {
    if (line.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool is_http_line(std::string_view line) {
    for (const std::string_view method : methods)
        if (line.starts_with(method)) return true;
    for (const std::string_view header : headers)
        if (starts_with_any_case(line, header)) return true;
    return false;
}

}  // namespace kov::detail::dev
