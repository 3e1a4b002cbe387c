// SHA-256 identities of disc inputs: of a whole file guarded by stamps taken
// before and after reading it, and of an input path (a CUE sheet by its
// identity text, anything else by its bytes). Digests are 64 lower-case
// hexadecimal characters.
#pragma once

#include <string>
#include <string_view>

#include "cd/file_stamp.hpp"
#include "platform/sha256.hpp"

namespace kov {
namespace detail {

// A digest's refusals in the words of a caller that hashes files of its own
// (the program's executable, the inputs a checkpoint is bound to), where the
// disc's wording would name the wrong thing. Each refusal is followed by
// ": " and the path, so the message says which file could not be read.
struct DigestMessages {
    StampMessages stamp;
    const char* cannot_open;
    const char* short_read;
    const char* changed;
    // Said instead when nothing stands at the path any more (a dangling link
    // included): the file was there when the caller learnt its name.
    const char* vanished;
};

}  // namespace detail

// The identity of an input: a name whose extension is ".cue" in any letter
// case is a CUE sheet; every other name is hashed as a plain file.
std::string image_sha256(const std::string& path);
// The same, every refusal followed by the path; a plain file is refused in
// the caller's words, a CUE sheet in the sheet reader's own.
std::string image_sha256(const std::string& path, const detail::DigestMessages& messages);

namespace detail {

// Streams the file once through a 64 KiB buffer; refuses a file that is not
// regular, above 8 GiB, short, or changed between the two stamps.
std::string file_sha256(const std::string& path);
// The same, refused in the caller's words and followed by the path.
std::string file_sha256(const std::string& path, const DigestMessages& messages);

// The file-name extension lower-cased byte by byte: ".cue" and ".CuE" agree.
std::string lower_extension(const std::string& path);

}  // namespace detail
}  // namespace kov
