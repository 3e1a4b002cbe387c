// Recognises the lines of an HTTP request. A web page can make a browser
// post to a loopback port; its request line and headers are not requests of
// ours, and the body that follows them must never run as commands.
#pragma once

#include <string_view>

namespace kov::detail::dev {

// True for a line that begins with an HTTP method word and a space (GET,
// POST, PUT, DELETE, HEAD, OPTIONS, PATCH, CONNECT, TRACE) or that is a
// "Host:" or "Origin:" header line, whose names match in any case.
bool is_http_line(std::string_view line);

}  // namespace kov::detail::dev
