// The checkpoint archive: a flat little-endian concatenation of values with
// no tags, no alignment and no field names, so writer and reader must visit
// the same values in the same order. Every binary record of the checkpoint
// code (file header, host section, machine payload, host identity) is
// written and read through it. The digest helpers that go with it are here.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kov {

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string checkpoint_hash(std::span<const unsigned char> bytes);

// True exactly when `text` is 64 characters of 0-9 and a-f; upper case is
// refused, so one digest has one spelling.
bool checkpoint_hex_identity(const std::string& text);

namespace checkpoint {

class ArchiveError : public std::runtime_error {
public:
    explicit ArchiveError(const char* message) : std::runtime_error(message) {}
};

// No archive grows beyond 64 MiB.
inline constexpr std::size_t archive_cap_bytes = 67108864;
// What writers that produce checkpoints reserve up front: a machine payload
// (a little over 2 MiB) then never reallocates.
inline constexpr std::size_t checkpoint_reserve_bytes = 8388608;
// Strings and byte vectors carry a 32-bit count.
inline constexpr unsigned long long counted_length_max = 4294967295ULL;

namespace detail {

template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// Integers other than bool; their bytes are copied in little-endian order.
template <class T>
inline constexpr bool is_archive_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8;

// Arrays of integers on a little-endian host have the archive's layout in
// memory already and are copied as one block.
template <class T>
inline constexpr bool is_block_copyable =
    is_archive_integer<T> && (sizeof(T) == 1 || std::endian::native == std::endian::little);

inline bool float_bits_finite(std::uint32_t bits) {
    return (bits & 0x7FFFFFFFu) < 0x7F800000u;
}

}  // namespace detail

class Writer {
public:
    Writer() = default;
    explicit Writer(std::size_t reserve_bytes) { buffer_.reserve(reserve_bytes); }

    template <class T>
    void value(const T& v);

    template <class... T>
    void operator()(const T&... values) {
        (value(values), ...);
    }

    void string(const std::string& text, unsigned long long limit);
    // Byte vectors only: written as vector<unsigned char>(bytes, limit).
    template <class T>
    void vector(const std::vector<T>& bytes, unsigned long long limit) {
        static_assert(std::is_same_v<T, unsigned char>, "the archive counts byte vectors only");
        byte_vector(bytes, limit);
    }

    // A run of bytes with no count, as a byte array of that length is
    // written: physical memory and the other large blocks go in one copy.
    void block(std::span<const unsigned char> bytes) { append(bytes.data(), bytes.size()); }

    const std::vector<unsigned char>& bytes() const { return buffer_; }
    std::size_t size() const { return buffer_.size(); }
    // Hands over the archive; the writer is left empty.
    std::vector<unsigned char> take() { return std::move(buffer_); }

private:
    // Refuses `width` more bytes when they would pass the cap; written as a
    // comparison with the room left so that nothing can wrap.
    void make_room(std::size_t width) const {
        if (buffer_.size() > archive_cap_bytes || width > archive_cap_bytes - buffer_.size()) {
            throw ArchiveError("checkpoint exceeds 64 MiB limit");
        }
    }
    void append(const void* data, std::size_t width) {
        make_room(width);
        const auto* bytes = static_cast<const unsigned char*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + width);
    }
    template <class T>
    void integer(T v) {
        using U = std::make_unsigned_t<T>;
        auto u = static_cast<U>(v);
        unsigned char bytes[sizeof(T)];
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = static_cast<unsigned char>(u & 0xFF);
            if constexpr (sizeof(T) > 1) {
                u = static_cast<U>(u >> 8);
            }
        }
        append(bytes, sizeof(T));
    }
    void count(std::size_t n, unsigned long long limit, const char* limit_message);
    void byte_vector(const std::vector<unsigned char>& bytes, unsigned long long limit);

    std::vector<unsigned char> buffer_;
};

class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    explicit Reader(std::span<const unsigned char> bytes) : Reader(bytes.data(), bytes.size()) {}

    template <class T>
    void value(T& v);

    template <class... T>
    void operator()(T&... values) {
        (value(values), ...);
    }

    void string(std::string& text, unsigned long long limit);
    template <class T>
    void vector(std::vector<T>& bytes, unsigned long long limit) {
        static_assert(std::is_same_v<T, unsigned char>, "the archive counts byte vectors only");
        byte_vector(bytes, limit);
    }

    // The mirror of Writer::block: exactly `bytes.size()` bytes into place.
    void block(std::span<unsigned char> bytes) {
        const unsigned char* at = take(bytes.size());
        if (!bytes.empty()) {
            std::memcpy(bytes.data(), at, bytes.size());
        }
    }

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return size_ - position_; }

private:
    const unsigned char* take(std::size_t width) {
        if (size_ - position_ < width) {
            throw ArchiveError("truncated checkpoint");
        }
        const unsigned char* at = data_ + position_;
        position_ += width;
        return at;
    }
    template <class T>
    T integer() {
        using U = std::make_unsigned_t<T>;
        const unsigned char* bytes = take(sizeof(T));
        U u = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) {
            if constexpr (sizeof(T) > 1) {
                u = static_cast<U>(u << 8);
            }
            u = static_cast<U>(u | bytes[i]);
        }
        return static_cast<T>(u);
    }
    std::size_t count(unsigned long long limit, const char* bounds_message);
    void byte_vector(std::vector<unsigned char>& bytes, unsigned long long limit);

    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

template <class T>
void Writer::value(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        integer<std::uint8_t>(v ? 1 : 0);
    } else if constexpr (detail::is_archive_integer<T>) {
        integer<T>(v);
    } else if constexpr (std::is_same_v<T, float>) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        if (!detail::float_bits_finite(bits)) {
            throw ArchiveError("checkpoint contains nonfinite floating state");
        }
        integer<std::uint32_t>(bits);
    } else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
        value(v.has_value());
        if (v) {
            integer<std::uint32_t>(*v);
        }
    } else if constexpr (detail::is_pair<T>::value) {
        value(v.first);
        value(v.second);
    } else if constexpr (detail::is_std_array<T>::value) {
        using E = typename T::value_type;
        if constexpr (detail::is_block_copyable<E>) {
            append(v.data(), v.size() * sizeof(E));
        } else {
            for (const auto& element : v) {
                value(element);
            }
        }
    } else {
        static_assert(sizeof(T) == 0, "no archive form for this type");
    }
}

template <class T>
void Reader::value(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        const std::uint8_t byte = integer<std::uint8_t>();
        if (byte > 1) {
            throw ArchiveError("invalid checkpoint boolean");
        }
        v = byte == 1;
    } else if constexpr (detail::is_archive_integer<T>) {
        v = integer<T>();
    } else if constexpr (std::is_same_v<T, float>) {
        const auto bits = integer<std::uint32_t>();
        if (!detail::float_bits_finite(bits)) {
            throw ArchiveError("checkpoint contains nonfinite floating state");
        }
        v = std::bit_cast<float>(bits);
    } else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
        bool present = false;
        value(present);
        if (present) {
            v = integer<std::uint32_t>();
        } else {
            v.reset();
        }
    } else if constexpr (detail::is_pair<T>::value) {
        value(v.first);
        value(v.second);
    } else if constexpr (detail::is_std_array<T>::value) {
        using E = typename T::value_type;
        if constexpr (detail::is_block_copyable<E>) {
            const std::size_t width = v.size() * sizeof(E);
            const unsigned char* at = take(width);
            if (width != 0) {
                std::memcpy(v.data(), at, width);
            }
        } else {
            for (auto& element : v) {
                value(element);
            }
        }
    } else {
        static_assert(sizeof(T) == 0, "no archive form for this type");
    }
}

}  // namespace checkpoint
}  // namespace kov
