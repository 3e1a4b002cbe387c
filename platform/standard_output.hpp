// Standard output for a document that must either arrive whole or be
// reported as not delivered: a closed descriptor or a reader that went away
// is a failure the caller sees, never the end of the process by signal.
#pragma once

#include <string_view>

namespace kov {

// Writes every byte of `text` to standard output, unbuffered. False when
// any byte could not be written; a broken pipe does not raise SIGPIPE while
// this writes.
bool write_standard_output(std::string_view text);

}  // namespace kov
