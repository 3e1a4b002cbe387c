// The data members of a record, found without the record's help: a
// structured binding of exactly N names takes each member in declaration
// order. A record with any other number of members does not compile here, so
// a member added to a record and not to its field walk (which gives N) fails
// the build of the test that asks.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kov::test {

// Lists where each data member of a record lies and how large it is, so that a test can compare
// the list with one the record gives itself. A caller names the member count and passes the record
// to member_spans, which forwards to RecordMembers; there the count picks one structured binding
// out of a compile-time chain, and spans_of turns the bound names into address and size pairs. The
// choice is made by the compiler, so a wrong count is a build error and not a short list. The
// spans hold plain addresses and mean something only while the record stays where it is.
struct MemberSpan {
    std::uintptr_t address = 0;
    std::size_t size = 0;

    // Compares the address first and the size second, in the order the fields are declared.
    // Sorting spans therefore puts them in memory order, and equality needs both fields to match.
    auto operator<=>(const MemberSpan&) const = default;
};

// Gives one span per argument, in argument order. The parameters are references because the
// address of a by-value copy would say nothing about the record, and std::addressof still finds
// the real address when a member's type overloads the & operator.
template <typename... M>
std::vector<MemberSpan> spans_of(const M&... members) {
    return {MemberSpan{reinterpret_cast<std::uintptr_t>(std::addressof(members)), sizeof(members)}...};
}

// Up to 72 members; extend the list below for a larger record.
#define KOV_MEMBERS_1 m0
// Each list is the one before it plus one name, so KOV_MEMBERS_3 expands to m0, m1, m2. The number
// in the macro's name is the count of names, one more than the last index.
#define KOV_MEMBERS_2 KOV_MEMBERS_1, m1
#define KOV_MEMBERS_3 KOV_MEMBERS_2, m2
#define KOV_MEMBERS_4 KOV_MEMBERS_3, m3
#define KOV_MEMBERS_5 KOV_MEMBERS_4, m4
#define KOV_MEMBERS_6 KOV_MEMBERS_5, m5
#define KOV_MEMBERS_7 KOV_MEMBERS_6, m6
#define KOV_MEMBERS_8 KOV_MEMBERS_7, m7
#define KOV_MEMBERS_9 KOV_MEMBERS_8, m8
#define KOV_MEMBERS_10 KOV_MEMBERS_9, m9
#define KOV_MEMBERS_11 KOV_MEMBERS_10, m10
#define KOV_MEMBERS_12 KOV_MEMBERS_11, m11
#define KOV_MEMBERS_13 KOV_MEMBERS_12, m12
#define KOV_MEMBERS_14 KOV_MEMBERS_13, m13
#define KOV_MEMBERS_15 KOV_MEMBERS_14, m14
#define KOV_MEMBERS_16 KOV_MEMBERS_15, m15
#define KOV_MEMBERS_17 KOV_MEMBERS_16, m16
#define KOV_MEMBERS_18 KOV_MEMBERS_17, m17
#define KOV_MEMBERS_19 KOV_MEMBERS_18, m18
#define KOV_MEMBERS_20 KOV_MEMBERS_19, m19
#define KOV_MEMBERS_21 KOV_MEMBERS_20, m20
#define KOV_MEMBERS_22 KOV_MEMBERS_21, m21
#define KOV_MEMBERS_23 KOV_MEMBERS_22, m22
#define KOV_MEMBERS_24 KOV_MEMBERS_23, m23
#define KOV_MEMBERS_25 KOV_MEMBERS_24, m24
#define KOV_MEMBERS_26 KOV_MEMBERS_25, m25
#define KOV_MEMBERS_27 KOV_MEMBERS_26, m26
#define KOV_MEMBERS_28 KOV_MEMBERS_27, m27
#define KOV_MEMBERS_29 KOV_MEMBERS_28, m28
#define KOV_MEMBERS_30 KOV_MEMBERS_29, m29
#define KOV_MEMBERS_31 KOV_MEMBERS_30, m30
#define KOV_MEMBERS_32 KOV_MEMBERS_31, m31
#define KOV_MEMBERS_33 KOV_MEMBERS_32, m32
#define KOV_MEMBERS_34 KOV_MEMBERS_33, m33
#define KOV_MEMBERS_35 KOV_MEMBERS_34, m34
#define KOV_MEMBERS_36 KOV_MEMBERS_35, m35
#define KOV_MEMBERS_37 KOV_MEMBERS_36, m36
#define KOV_MEMBERS_38 KOV_MEMBERS_37, m37
#define KOV_MEMBERS_39 KOV_MEMBERS_38, m38
#define KOV_MEMBERS_40 KOV_MEMBERS_39, m39
#define KOV_MEMBERS_41 KOV_MEMBERS_40, m40
#define KOV_MEMBERS_42 KOV_MEMBERS_41, m41
#define KOV_MEMBERS_43 KOV_MEMBERS_42, m42
#define KOV_MEMBERS_44 KOV_MEMBERS_43, m43
#define KOV_MEMBERS_45 KOV_MEMBERS_44, m44
#define KOV_MEMBERS_46 KOV_MEMBERS_45, m45
#define KOV_MEMBERS_47 KOV_MEMBERS_46, m46
#define KOV_MEMBERS_48 KOV_MEMBERS_47, m47
#define KOV_MEMBERS_49 KOV_MEMBERS_48, m48
#define KOV_MEMBERS_50 KOV_MEMBERS_49, m49
#define KOV_MEMBERS_51 KOV_MEMBERS_50, m50
#define KOV_MEMBERS_52 KOV_MEMBERS_51, m51
#define KOV_MEMBERS_53 KOV_MEMBERS_52, m52
#define KOV_MEMBERS_54 KOV_MEMBERS_53, m53
#define KOV_MEMBERS_55 KOV_MEMBERS_54, m54
#define KOV_MEMBERS_56 KOV_MEMBERS_55, m55
#define KOV_MEMBERS_57 KOV_MEMBERS_56, m56
#define KOV_MEMBERS_58 KOV_MEMBERS_57, m57
#define KOV_MEMBERS_59 KOV_MEMBERS_58, m58
#define KOV_MEMBERS_60 KOV_MEMBERS_59, m59
#define KOV_MEMBERS_61 KOV_MEMBERS_60, m60
#define KOV_MEMBERS_62 KOV_MEMBERS_61, m61
#define KOV_MEMBERS_63 KOV_MEMBERS_62, m62
#define KOV_MEMBERS_64 KOV_MEMBERS_63, m63
#define KOV_MEMBERS_65 KOV_MEMBERS_64, m64
#define KOV_MEMBERS_66 KOV_MEMBERS_65, m65
#define KOV_MEMBERS_67 KOV_MEMBERS_66, m66
#define KOV_MEMBERS_68 KOV_MEMBERS_67, m67
#define KOV_MEMBERS_69 KOV_MEMBERS_68, m68
#define KOV_MEMBERS_70 KOV_MEMBERS_69, m69
#define KOV_MEMBERS_71 KOV_MEMBERS_70, m70
#define KOV_MEMBERS_72 KOV_MEMBERS_71, m71
// One link of the chain. The trailing else takes the next KOV_BIND, or the closing block, as its
// branch. The argument must be a literal number, because ## pastes it into the list's name
// unexpanded. Binding by const auto& makes the names stand for the record's own members; a plain
// auto would copy the record and yield addresses inside the copy.
#define KOV_BIND(n)                             \
    if constexpr (N == n) {                     \
        const auto& [KOV_MEMBERS_##n] = record; \
        return spans_of(KOV_MEMBERS_##n);       \
    } else

// A record with private members names this struct its friend, so that the
// binding here may take them too.
struct RecordMembers {
    // A friend declaration in a record reaches this struct and not the free functions around it,
    // so the binding has to happen in this member.
    template <std::size_t N, typename T>
    static std::vector<MemberSpan> spans(const T& record);
};

// N is spelled out by the caller and T is deduced from the argument, as in
// member_spans<3>(record).
template <std::size_t N, typename T>
std::vector<MemberSpan> member_spans(const T& record) {
    return RecordMembers::spans<N>(record);
}

// Defined outside the struct and ahead of the #undef lines, because the body needs the list
// macros.
template <std::size_t N, typename T>
std::vector<MemberSpan> RecordMembers::spans(const T& record) {
    // With N = 3 the conditions for 1 and 2 fail, the third branch binds m0, m1 and m2, and the
    // rest sits in a discarded else. This has to be if constexpr on a template parameter:
    // discarded branches are not instantiated, whereas with a plain if the 71 bindings of the
    // wrong length would all have to compile.
    KOV_BIND(1) KOV_BIND(2) KOV_BIND(3) KOV_BIND(4) KOV_BIND(5) KOV_BIND(6) KOV_BIND(7) KOV_BIND(8)
    KOV_BIND(9) KOV_BIND(10) KOV_BIND(11) KOV_BIND(12) KOV_BIND(13) KOV_BIND(14) KOV_BIND(15) KOV_BIND(16)
    KOV_BIND(17) KOV_BIND(18) KOV_BIND(19) KOV_BIND(20) KOV_BIND(21) KOV_BIND(22) KOV_BIND(23) KOV_BIND(24)
    KOV_BIND(25) KOV_BIND(26) KOV_BIND(27) KOV_BIND(28) KOV_BIND(29) KOV_BIND(30) KOV_BIND(31) KOV_BIND(32)
    KOV_BIND(33) KOV_BIND(34) KOV_BIND(35) KOV_BIND(36) KOV_BIND(37) KOV_BIND(38) KOV_BIND(39) KOV_BIND(40)
    KOV_BIND(41) KOV_BIND(42) KOV_BIND(43) KOV_BIND(44) KOV_BIND(45) KOV_BIND(46) KOV_BIND(47) KOV_BIND(48)
    KOV_BIND(49) KOV_BIND(50) KOV_BIND(51) KOV_BIND(52) KOV_BIND(53) KOV_BIND(54) KOV_BIND(55) KOV_BIND(56)
    KOV_BIND(57) KOV_BIND(58) KOV_BIND(59) KOV_BIND(60) KOV_BIND(61) KOV_BIND(62) KOV_BIND(63) KOV_BIND(64)
    KOV_BIND(65) KOV_BIND(66) KOV_BIND(67) KOV_BIND(68) KOV_BIND(69) KOV_BIND(70) KOV_BIND(71) KOV_BIND(72)
    {
        // The condition depends on N, so it is judged only when this last branch is instantiated,
        // which happens for 0 or for 73 and up.
        static_assert(N >= 1 && N <= 72, "a record of this many members needs a longer list above");
        return {};
    }
}

#undef KOV_BIND
#undef KOV_MEMBERS_1
#undef KOV_MEMBERS_2
#undef KOV_MEMBERS_3
#undef KOV_MEMBERS_4
#undef KOV_MEMBERS_5
#undef KOV_MEMBERS_6
#undef KOV_MEMBERS_7
#undef KOV_MEMBERS_8
#undef KOV_MEMBERS_9
#undef KOV_MEMBERS_10
#undef KOV_MEMBERS_11
#undef KOV_MEMBERS_12
#undef KOV_MEMBERS_13
#undef KOV_MEMBERS_14
#undef KOV_MEMBERS_15
#undef KOV_MEMBERS_16
#undef KOV_MEMBERS_17
#undef KOV_MEMBERS_18
#undef KOV_MEMBERS_19
#undef KOV_MEMBERS_20
#undef KOV_MEMBERS_21
#undef KOV_MEMBERS_22
#undef KOV_MEMBERS_23
#undef KOV_MEMBERS_24
#undef KOV_MEMBERS_25
#undef KOV_MEMBERS_26
#undef KOV_MEMBERS_27
#undef KOV_MEMBERS_28
#undef KOV_MEMBERS_29
#undef KOV_MEMBERS_30
#undef KOV_MEMBERS_31
#undef KOV_MEMBERS_32
#undef KOV_MEMBERS_33
#undef KOV_MEMBERS_34
#undef KOV_MEMBERS_35
#undef KOV_MEMBERS_36
#undef KOV_MEMBERS_37
#undef KOV_MEMBERS_38
#undef KOV_MEMBERS_39
#undef KOV_MEMBERS_40
#undef KOV_MEMBERS_41
#undef KOV_MEMBERS_42
#undef KOV_MEMBERS_43
#undef KOV_MEMBERS_44
#undef KOV_MEMBERS_45
#undef KOV_MEMBERS_46
#undef KOV_MEMBERS_47
#undef KOV_MEMBERS_48
#undef KOV_MEMBERS_49
#undef KOV_MEMBERS_50
#undef KOV_MEMBERS_51
#undef KOV_MEMBERS_52
#undef KOV_MEMBERS_53
#undef KOV_MEMBERS_54
#undef KOV_MEMBERS_55
#undef KOV_MEMBERS_56
#undef KOV_MEMBERS_57
#undef KOV_MEMBERS_58
#undef KOV_MEMBERS_59
#undef KOV_MEMBERS_60
#undef KOV_MEMBERS_61
#undef KOV_MEMBERS_62
#undef KOV_MEMBERS_63
#undef KOV_MEMBERS_64
#undef KOV_MEMBERS_65
#undef KOV_MEMBERS_66
#undef KOV_MEMBERS_67
#undef KOV_MEMBERS_68
#undef KOV_MEMBERS_69
#undef KOV_MEMBERS_70
#undef KOV_MEMBERS_71
#undef KOV_MEMBERS_72

}  // namespace kov::test
