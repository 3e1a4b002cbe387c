// SHA-256 (FIPS 180-4) of byte strings, written as 64 lower-case hexadecimal
// characters. Every layer hashes through this one wrapper: the disc
// identities, the checkpoint digests and the host identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kov::detail {

// One running digest; finish() is called once, after the last add().
class Sha256 {
public:
    Sha256();
    void add(const void* bytes, std::uint64_t count);
    std::string finish();

private:
    // The library's context, kept opaque so that no other layer sees its header.
    alignas(8) unsigned char context_[128];
};

std::string text_sha256(std::string_view bytes);

}  // namespace kov::detail
