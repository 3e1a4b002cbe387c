// Machine records seen through their field walks, for tests: the first field
// in which two records differ, named by its path ("cd_control.scsi.phase: 3
// against 4") or "" when they hold the same state, and a digest of a record's
// state. Tests compare whole devices and machines with these instead of
// listing fields.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/field_walk.hpp"

namespace kov::test {

// Compares or hashes records by recursing through their static walk functions, choosing a branch
// by type at compile time. Difference keeps a stack of the field names it has entered; the first
// mismatch turns that stack into text, and true then travels back up to stop further comparing.
// digest_into takes the same kind of recursion over one record and folds sizes, presence flags and
// values into a running hash. Names do not enter the hash, but the order of the walk does. Which
// reader a pointer names matters to the comparison and not to the digest.
struct DifferenceOptions {
    // Arrays, vectors and owned blocks of more bytes than this are passed
    // over: a test that compares at every tick may look at the large ones
    // (sample RAM, the PCM ring) only now and then.
    std::size_t largest_block_bytes = std::numeric_limits<std::size_t>::max();
};

namespace detail {

class Difference {
public:
    explicit Difference(DifferenceOptions options) : options_(options) {}

    std::string text;

    template <typename T>
    bool compare(const char* name, const T& a, const T& b) {
        // The step must be on the stack before the values are compared, since report reads the
        // path while the mismatch is still being handled.
        path_.push_back({name, no_index});
        const bool differs = compare_value(a, b);
        path_.pop_back();
        return differs;
    }

private:
    static constexpr std::size_t no_index = std::numeric_limits<std::size_t>::max();
    struct Step {
        const char* name;
        std::size_t index;
    };

    template <typename T>
    bool compare_value(const T& a, const T& b) {
        if constexpr (Walked<T>) {
            bool differs = false;
            // The walk still visits the remaining fields after a mismatch, but the short circuit
            // keeps them from being compared, so text is written only once.
            T::walk([&](const char* name, const auto& x, const auto& y) { differs = differs || compare(name, x, y); },
                    a, b);
            return differs;
        } else if constexpr (is_std_array<T> || is_vector<T>) {
            using E = typename T::value_type;
            // The limit is tested before the lengths, so a skipped vector may even differ in size.
            // With a limit of 4096, 2048 two-byte elements are compared and 2049 are not.
            if (a.size() * sizeof(E) > options_.largest_block_bytes) return false;
            if (a.size() != b.size()) return report(std::to_string(a.size()) + " elements", std::to_string(b.size()));
            return compare_elements(a.data(), b.data(), a.size());
        } else if constexpr (is_owned_block<T>) {
            using E = typename std::remove_cvref_t<decltype(a.owner)>::element_type;
            if (a.size * sizeof(E) > options_.largest_block_bytes) return false;
            if (!a.owner || !b.owner) return presence(static_cast<bool>(a.owner), static_cast<bool>(b.owner));
            return compare_elements(a.owner.get(), b.owner.get(), a.size);
        } else if constexpr (is_optional<T> || is_unique_ptr<T>) {
            // Either side may be empty, so this must come before the dereference; two empty ones
            // count as equal.
            if (!a || !b) return presence(static_cast<bool>(a), static_cast<bool>(b));
            return compare_value(*a, *b);
        } else if constexpr (is_weak_ptr<T> || is_shared_ptr<T>) {
            if (same_state(a, b)) return false;
            const std::string first = reader(a);
            const std::string second = reader(b);
            // Two different readers can have the same description; "another" keeps the message
            // from reading as if they matched.
            return first == second ? report(first, "another") : report(first, second);
        } else {
            if (same_state(a, b)) return false;
            return report(describe(a), describe(b));
        }
    }

    template <typename E>
    bool compare_elements(const E* a, const E* b, std::size_t count) {
        // An empty vector may return a null data pointer, which memcmp must not be given even for
        // zero bytes.
        if (count == 0) return false;
        if constexpr (compares_as_bytes<E>) {
            // Equal bytes settle the matter quickly; otherwise the loop below finds which element
            // differs.
            if (std::memcmp(a, b, count * sizeof(E)) == 0) return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (same_state(a[i], b[i])) continue;
            // The index belongs to the step of the enclosing field, giving a path such as
            // "ram[17]".
            path_.back().index = i;
            return compare_value(a[i], b[i]);
        }
        return false;
    }

    bool presence(bool a, bool b) {
        if (a == b) return false;
        return report(a ? "present" : "absent", b ? "present" : "absent");
    }

    template <typename P>
    static std::string reader(const P& p) {
        if constexpr (is_shared_ptr<P>) {
            return p ? "a disc reader" : "no disc reader";
        } else {
            // expired() is true both for a pointer never set and for one whose reader is gone.
            // Only the former shares ownership order with an empty weak_ptr.
            if (p.expired()) return p.owner_before(P{}) || P{}.owner_before(p) ? "an expired reader" : "no reader";
            return "a live reader";
        }
    }

    template <typename V>
    static std::string describe(const V& v) {
        if constexpr (std::is_same_v<V, bool>) {
            return v ? "true" : "false";
        } else if constexpr (std::is_enum_v<V>) {
            return std::to_string(static_cast<std::underlying_type_t<V>>(v));
        } else if constexpr (std::is_floating_point_v<V>) {
            using Bits = std::conditional_t<sizeof(V) == 4, std::uint32_t, std::uint64_t>;
            // Six decimals can hide a difference: 1.0f and the next float both print as 1.000000,
            // while their bits are 1065353216 and 1065353217.
            return std::to_string(v) + " (bits " + std::to_string(std::bit_cast<Bits>(v)) + ")";
        } else if constexpr (std::is_integral_v<V>) {
            return std::to_string(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
            return "\"" + v + "\"";
        } else {
            return "a value";
        }
    }

    // Needs text to be empty on entry, as it doubles as the test for a leading dot. Nameless steps
    // are left out, so "", "cd", "ram" at index 5 gives "cd.ram[5]". Returns true so that callers
    // can pass the result straight on.
    bool report(const std::string& a, const std::string& b) {
        for (const Step& step : path_) {
            if (step.name[0] == '\0') continue;
            if (!text.empty()) text += '.';
            text += step.name;
            if (step.index != no_index) text += "[" + std::to_string(step.index) + "]";
        }
        text += ": " + a + " against " + b;
        return true;
    }

    DifferenceOptions options_;
    std::vector<Step> path_;
};

template <typename T>
void digest_into(std::uint64_t& hash, const T& value) {
    const auto add = [&hash](std::uint64_t v) { hash = (hash ^ v) * 0x100000001b3ull; };
    if constexpr (Walked<T>) {
        T::walk([&hash](const char*, const auto& field) { digest_into(hash, field); }, value);
    } else if constexpr (is_std_array<T> || is_vector<T>) {
        // The size goes in first to mark boundaries: {1},{2,3} and {1,2},{3} would otherwise feed
        // the same values.
        add(value.size());
        for (const auto& element : value) digest_into(hash, element);
    } else if constexpr (is_owned_block<T>) {
        add(value.owner ? value.size : 0);
        if (value.owner) {
            for (std::size_t i = 0; i < value.size; ++i) digest_into(hash, value.owner[i]);
        }
    } else if constexpr (is_optional<T> || is_unique_ptr<T>) {
        // The flag separates an absent value from a present zero.
        add(value ? 1 : 0);
        if (value) digest_into(hash, *value);
    } else if constexpr (is_weak_ptr<T>) {
        add(value.expired() ? 0 : 1);  // which reader it names is no value
    } else if constexpr (is_shared_ptr<T>) {
        add(value ? 1 : 0);
    } else if constexpr (std::is_floating_point_v<T>) {
        // Hashes the bit pattern, since a conversion to integer would drop the fraction.
        add(std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        add(value.size());
        // Going through unsigned char gives the same number whether plain char is signed or not.
        for (const char c : value) add(static_cast<unsigned char>(c));
    } else {
        add(static_cast<std::uint64_t>(value));
    }
}

}  // namespace detail

// FNV-1a over every walked value of `record`, to tell runs of two builds apart.
template <typename T>
std::uint64_t state_digest(const T& record) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    detail::digest_into(hash, record);
    return hash;
}

// `name` heads the path of the reported field.
template <typename T>
std::string first_difference(const T& a, const T& b, const char* name = "", DifferenceOptions options = {}) {
    detail::Difference difference(options);
    difference.compare(name, a, b);
    return difference.text;
}

}  // namespace kov::test
