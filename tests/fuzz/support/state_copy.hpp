// A machine record copied field by field through its walk, into a record that
// keeps its own storage: the fuzz targets reset a machine this way for every
// input instead of building one, which costs tens of times more under the
// sanitizers (fresh megabytes to allocate, zero and check). The walk lists
// every field of state, so what it copies is exactly what `==` compares;
// what a record keeps beside its state is rebuilt from it (the bus rebuilds
// its plain-bank table, which points into its own memory, from the layout
// copied).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/bus.hpp"
#include "platform/field_walk.hpp"
#include "tests/support/layout_edit.hpp"

namespace kov::fuzz {

namespace detail {

// An owned record that the source has and the copy lacks, to copy into. The
// Arcade Card takes the fill of its RAM; the copy overwrites it.
template <typename E>
std::unique_ptr<E> fresh_record() {
    if constexpr (std::is_default_constructible_v<E>) {
        return std::make_unique<E>();
    } else {
        return std::make_unique<E>(std::uint8_t{0});
    }
}

}  // namespace detail

template <typename T>
void copy_state(T& to, const T& from);

// One walked field: `to` and `from` are the field of each record, or for an
// owned block the block views the walk makes of them.
template <typename To, typename From>
void copy_field(To&& to, const From& from) {
    using T = std::remove_cvref_t<To>;
    if constexpr (is_owned_block<T>) {
        // Both records own the block from construction, at its fixed size.
        std::memcpy(to.owner.get(), from.owner.get(), to.size * sizeof(to.owner[0]));
    } else {
        copy_state(to, from);
    }
}

template <typename T>
void copy_state(T& to, const T& from) {
    if constexpr (std::is_same_v<T, Bus>) {
        // The bus hands out its layout writable only to an edit, which
        // rebuilds the table when it ends.
        test::LayoutEdit(to).walk_beside(from, [](const char*, auto&& x, const auto& y) { copy_field(x, y); });
    } else if constexpr (Walked<T>) {
        T::walk([](const char*, auto&& x, const auto& y) { copy_field(x, y); }, to, from);
    } else if constexpr (is_unique_ptr<T>) {
        if (!from) {
            to.reset();
            return;
        }
        if (!to) to = detail::fresh_record<typename T::element_type>();
        copy_state(*to, *from);
    } else if constexpr (is_std_array<T> || is_vector<T>) {
        if constexpr (Walked<typename T::value_type>) {
            if constexpr (is_vector<T>) to.resize(from.size());
            for (std::size_t i = 0; i < from.size(); ++i) copy_state(to[i], from[i]);
        } else {
            to = from;  // a vector keeps its capacity when it has room
        }
    } else {
        // Plain values, optional records, the disc reader.
        to = from;
    }
}

}  // namespace kov::fuzz
