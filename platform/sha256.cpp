// SHA-256 through Nettle, which picks the processor's SHA instructions where
// they exist.
#include "platform/sha256.hpp"

#include <nettle/sha2.h>

#include <array>

#include "platform/hex_text.hpp"

namespace kov::detail {

// The header reserves 128 opaque bytes aligned to 8; a library context that outgrew either would
// stop the build here instead of overrunning the member.
static_assert(sizeof(sha256_ctx) <= sizeof(Sha256{}) && alignof(sha256_ctx) <= 8);
static_assert(SHA256_DIGEST_SIZE * 2 == sha256_hex_chars);

namespace {
sha256_ctx* context(unsigned char* storage) { return reinterpret_cast<sha256_ctx*>(storage); }
}  // namespace

Sha256::Sha256() { sha256_init(context(context_)); }

void Sha256::add(const void* bytes, std::uint64_t count) {
    // Successive calls extend one message: adding "ab" then "c" hashes as "abc".
    sha256_update(context(context_), static_cast<std::size_t>(count), static_cast<const std::uint8_t*>(bytes));
}

std::string Sha256::finish() {
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    // Nettle also resets the context here, so a second finish() would return the digest of empty
    // input.
    sha256_digest(context(context_), digest.size(), digest.data());
    return encode_hex(digest);
}

std::string text_sha256(std::string_view bytes) {
    Sha256 sha;
    sha.add(bytes.data(), bytes.size());
    return sha.finish();
}

}  // namespace kov::detail
