// SHA-256 identities of disc inputs: of a whole file guarded by stamps taken
// before and after reading it, and of an input path (a CUE sheet by its
// identity text, anything else by its bytes). Digests are 64 lower-case
// hexadecimal characters.
#pragma once

#include <string>
#include <string_view>

#include "platform/sha256.hpp"

namespace kov {

// The identity of an input: a name whose extension is ".cue" in any letter
// case is a CUE sheet; every other name is hashed as a plain file.
std::string image_sha256(const std::string& path);

namespace detail {

// Streams the file once through a 64 KiB buffer; refuses a file that is not
// regular, above 8 GiB, short, or changed between the two stamps.
std::string file_sha256(const std::string& path);

// The file-name extension lower-cased byte by byte: ".cue" and ".CuE" agree.
std::string lower_extension(const std::string& path);

}  // namespace detail
}  // namespace kov
