// The grammar of a development request line: one flat JSON object whose
// values are unsigned integers or ASCII strings. Anything else in JSON
// (nesting, signs, fractions, literals, non-ASCII text) is refused.
#pragma once

#include <string_view>

#include "devserver/request_fields.hpp"

namespace kov::detail::dev {

// The fields of a request line (newline removed); a malformed line raises
// kov::Fault with the grammar's message.
RequestFields parse_request(std::string_view line);

}  // namespace kov::detail::dev
