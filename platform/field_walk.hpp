// The field walk of the machine's state records. Each device record lists its
// fields once, in a static `walk(f, records...)` that calls f(name, the field
// of each record...) for every field in a fixed order (with no record, f gets
// the names alone); `visit`, `==`, the tests' differences and the checkpoint
// codec all go through it, so a field is compared exactly when it is walked.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace kov {

// A fixed-size array owned through a unique pointer (physical memory, the
// Arcade Card's RAM), walked as its elements. `owner` is the member itself.
template <typename Owner>
struct OwnedBlock {
    Owner& owner;
    std::size_t size;  // elements
};

template <typename T>
OwnedBlock<std::unique_ptr<T[]>> owned_block(std::unique_ptr<T[]>& owner, std::size_t size) {
    return {owner, size};
}

template <typename T>
OwnedBlock<const std::unique_ptr<T[]>> owned_block(const std::unique_ptr<T[]>& owner, std::size_t size) {
    return {owner, size};
}

namespace detail {

struct FieldName {
    constexpr void operator()(const char*) const {}
};

template <typename T> struct IsStdArray : std::false_type {};
template <typename E, std::size_t N> struct IsStdArray<std::array<E, N>> : std::true_type {};
template <typename T> struct IsVector : std::false_type {};
template <typename E, typename A> struct IsVector<std::vector<E, A>> : std::true_type {};
template <typename T> struct IsOptional : std::false_type {};
template <typename E> struct IsOptional<std::optional<E>> : std::true_type {};
template <typename T> struct IsUniquePtr : std::false_type {};
template <typename E> struct IsUniquePtr<std::unique_ptr<E>> : std::bool_constant<!std::is_array_v<E>> {};
template <typename T> struct IsSharedPtr : std::false_type {};
template <typename E> struct IsSharedPtr<std::shared_ptr<E>> : std::true_type {};
template <typename T> struct IsWeakPtr : std::false_type {};
template <typename E> struct IsWeakPtr<std::weak_ptr<E>> : std::true_type {};
template <typename T> struct IsOwnedBlock : std::false_type {};
template <typename O> struct IsOwnedBlock<OwnedBlock<O>> : std::true_type {};

}  // namespace detail

// A record with a field walk.
template <typename T>
concept Walked = requires { std::remove_cvref_t<T>::walk(detail::FieldName{}); };

// The kinds of field a walk hands out, for visitors that treat them apart.
template <typename T> inline constexpr bool is_std_array = detail::IsStdArray<std::remove_cvref_t<T>>::value;
template <typename T> inline constexpr bool is_vector = detail::IsVector<std::remove_cvref_t<T>>::value;
template <typename T> inline constexpr bool is_optional = detail::IsOptional<std::remove_cvref_t<T>>::value;
// An owned record that may be absent (the Arcade Card, the audio processing).
template <typename T> inline constexpr bool is_unique_ptr = detail::IsUniquePtr<std::remove_cvref_t<T>>::value;
// The disc reader, which is not state: a record holds it, or a weak
// reference to it, to name which reader it reads.
template <typename T> inline constexpr bool is_shared_ptr = detail::IsSharedPtr<std::remove_cvref_t<T>>::value;
template <typename T> inline constexpr bool is_weak_ptr = detail::IsWeakPtr<std::remove_cvref_t<T>>::value;
template <typename T> inline constexpr bool is_owned_block = detail::IsOwnedBlock<std::remove_cvref_t<T>>::value;

// Elements whose every byte is a value (integers, and records of them
// without padding): equal state is equal bytes, compared at once.
template <typename E>
inline constexpr bool compares_as_bytes =
    std::is_trivially_copyable_v<E> && std::has_unique_object_representations_v<E>;

// Whether two values of a walked field hold the same state. Floating-point
// fields compare by their bits (a filter's -0.0 is not its 0.0); the disc
// reader compares by identity, a weak reference by the reader it names
// (an expired one names none that is alive, and differs from an empty one).
template <typename T>
bool same_state(const T& a, const T& b) {
    if constexpr (Walked<T>) {
        bool same = true;
        T::walk([&same](const char*, const auto& x, const auto& y) { same = same && same_state(x, y); }, a, b);
        return same;
    } else if constexpr (std::is_floating_point_v<T>) {
        return std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(a) ==
               std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(b);
    } else if constexpr (is_std_array<T> || is_vector<T>) {
        using E = typename T::value_type;
        if constexpr (compares_as_bytes<E>) {
            return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(E)) == 0);
        } else {
            return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                              [](const E& x, const E& y) { return same_state(x, y); });
        }
    } else if constexpr (is_optional<T> || is_unique_ptr<T>) {
        if (static_cast<bool>(a) != static_cast<bool>(b)) return false;
        return !a || same_state(*a, *b);
    } else if constexpr (is_weak_ptr<T>) {
        return !a.owner_before(b) && !b.owner_before(a);
    } else if constexpr (is_owned_block<T>) {
        if (a.size != b.size || static_cast<bool>(a.owner) != static_cast<bool>(b.owner)) return false;
        return !a.owner || std::memcmp(a.owner.get(), b.owner.get(), a.size * sizeof(a.owner[0])) == 0;
    } else {
        // Integers, enumerations, the disc reader's shared pointer, strings.
        return a == b;
    }
}

}  // namespace kov
