// Every data member of every machine record is in the record's field walk,
// once, so `==`, the tests' comparisons and the checkpoint codec see a field
// as soon as it is declared; and the walk's equality tells each kind of field
// apart the way a machine's state needs.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "cd/sector_provider.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "tests/core/support/record_members.hpp"
#include "tests/support/layout_edit.hpp"
#include "tests/support/machine_state.hpp"

namespace kov {
namespace {

using test::first_difference;
using test::MemberSpan;

// Coverage checks the layout of live records: it compares the address and size of each member with
// those that visit hands out, then follows the walked values into nested records. The first test
// starts it at a Cpu and a fully equipped Bus and holds the record types it met against a fixed
// list. The other tests build two equal machines, change one, and compare the text of the first
// difference, in one of them together with `==`. Both halves rely on equipped_machine, because a
// part that is absent can be neither descended into nor changed.
std::string type_name(std::type_index type) {
    int status = 0;
    // On success the demangler returns a malloc'd buffer that the caller must release, so the text
    // is copied out before std::free. On failure it returns null; the mangled name is used instead
    // and free(nullptr) does nothing.
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = status == 0 ? name : type.name();
    std::free(name);
    return text;
}

// Runs the record's static walk at compile time, where the callback gets only field names and no
// object. The result can therefore serve as a template argument in Coverage::check.
template <typename T>
consteval std::size_t walked_fields() {
    std::size_t count = 0;
    T::walk([&count](const char*) { ++count; });
    return count;
}

// Members derived from the walked state, declared after it and never walked
// (they are rebuilt from it instead).
template <typename T>
inline constexpr std::size_t derived_members = 0;
// check() drops this many spans from the end of the member list, so the number must change
// together with the derived members of Bus, and they must stay the last ones declared.
template <>
inline constexpr std::size_t derived_members<Bus> = 1;  // plain_banks_

// Checks each record reached from a walked field, once per record type.
class Coverage {
public:
    // Types already entered. It stops repeated work and is also the result that the first test
    // compares with its list.
    std::set<std::type_index> checked;
    // Collected instead of asserted on the spot, so one run reports the faults of every record
    // reached.
    std::vector<std::string> failures;

    template <typename T>
    void check(const T& record) {
        // Inserting before the visit also ends the recursion when a type comes up again further
        // down. Only the first instance of a type is examined, so an optional part that is empty
        // in that instance is not followed through a later one.
        if (!checked.insert(typeid(T)).second) return;
        const std::string name = type_name(typeid(T));
        const auto base = reinterpret_cast<std::uintptr_t>(&record);
        std::vector<MemberSpan> members = test::member_spans<walked_fields<T>() + derived_members<T>>(record);
        // This must come before the sort below: derived members are the last spans only while the
        // list is still in declaration order. For Bus it removes one span, for a record without
        // derived members none.
        members.resize(members.size() - derived_members<T>);
        std::vector<MemberSpan> walked;
        std::set<std::string> names;
        // For each field the visit records its name and span, then descends at once, so nested
        // records are checked before this record's own spans are compared.
        record.visit([&](const char* field, const auto& value) {
            if (!names.insert(field).second) failures.push_back(name + " walks \"" + field + "\" twice");
            walked.push_back(span_of(value));
            check_nested(value);
        });
        // Both lists are searched with binary_search below, which needs sorted input.
        std::sort(members.begin(), members.end());
        std::sort(walked.begin(), walked.end());
        for (const MemberSpan& m : members) {
            if (!std::binary_search(walked.begin(), walked.end(), m)) {
                failures.push_back(name + ": the member at offset " + std::to_string(m.address - base) +
                                   " is not walked");
            }
        }
        // The opposite direction catches a walk that hands out something other than a direct
        // member, such as a part inside a member or an object behind a pointer.
        for (const MemberSpan& w : walked) {
            if (!std::binary_search(members.begin(), members.end(), w)) {
                failures.push_back(name + ": a walked field at offset " + std::to_string(w.address - base) +
                                   " is not one of its members");
            }
        }
    }

private:
    // Gives the span to look up among the record's members. For an owned block that is the span of
    // its owner, since the block value handed to the visitor is not itself the member.
    template <typename V>
    static MemberSpan span_of(const V& value) {
        if constexpr (is_owned_block<V>) {
            return {reinterpret_cast<std::uintptr_t>(&value.owner), sizeof(value.owner)};
        } else {
            return {reinterpret_cast<std::uintptr_t>(&value), sizeof(value)};
        }
    }

    // Unwraps containers until a walked record appears; other values end the descent. One array or
    // vector element is enough because they share a type: joypad.pads leads to pads[0], and
    // JoypadPad is checked once. Empty containers and absent optionals are skipped.
    template <typename V>
    void check_nested(const V& value) {
        if constexpr (Walked<V>) {
            check(value);
        } else if constexpr (is_std_array<V> || is_vector<V>) {
            if (!value.empty()) check_nested(value[0]);
        } else if constexpr (is_optional<V> || is_unique_ptr<V>) {
            if (value) check_nested(*value);
        }
    }
};

// A machine with every optional part present, so that the walk reaches all
// of its records.
std::unique_ptr<Bus> equipped_machine() {
    auto bus = std::make_unique<Bus>();
    test::LayoutEdit(*bus).arcade_card() = std::make_unique<ArcadeCard>(0);
    // The change cases below dereference the processing block, the table of contents and the
    // Arcade Card without a test for null, so these parts must exist here.
    bus->audio_output.processing = std::make_unique<AudioOutput::Processing>();
    bus->cd_control.toc = CdToc{};
    return bus;
}

TEST(FieldWalk, EveryMemberOfEveryMachineRecordIsWalkedOnce) {
    Coverage coverage;
    coverage.check(Cpu{});
    // The temporary machine lives until the end of this statement. That is long enough, as
    // Coverage keeps types and strings but no pointers into the record.
    coverage.check(*equipped_machine());
    for (const std::string& failure : coverage.failures) ADD_FAILURE() << failure;

    // The walk reached every record of the machine; a new kind of record
    // joins this list.
    const std::set<std::type_index> records = {
        typeid(Cpu), typeid(Bus), typeid(Vdc), typeid(SpriteRow), typeid(VideoOutput), typeid(VideoFrame),
        typeid(Vce), typeid(Joypad), typeid(JoypadPad), typeid(Interrupts), typeid(ArcadeCard),
        typeid(ArcadeCardPort), typeid(CdControl), typeid(CdSense), typeid(CdSubchannelState),
        typeid(CdCommandOrigin), typeid(Scsi), typeid(CdAudio), typeid(CdAudio::Cursor), typeid(CdToc),
        typeid(CdToc::Track), typeid(Psg), typeid(Psg::Channel), typeid(Adpcm), typeid(AudioOutput),
        typeid(AudioOutput::Processing), typeid(AudioFrame), typeid(PsgPresentationFilter),
        typeid(AdpcmPresentationFilter), typeid(StereoResampler), typeid(CddaPcmCache),
    };
    // The two loops compare the sets in both directions: a new record type must be listed, and a
    // listed type that the walk no longer reaches fails too.
    for (const std::type_index& type : coverage.checked) {
        EXPECT_TRUE(records.contains(type)) << type_name(type) << " is walked but not listed";
    }
    for (const std::type_index& type : records) {
        EXPECT_TRUE(coverage.checked.contains(type)) << type_name(type) << " is not reached by the walk";
    }
}

// A reader that is never read: the comparisons only look at its identity.
class IdleReader : public SectorProvider {
public:
    DataSector read(std::uint32_t) override { return {}; }
    AudioSector read_audio(std::uint32_t) override { return {}; }
    bool audio_playable(std::uint32_t) const override { return false; }
    ProgramPosition program_track(std::uint32_t) const override { return {}; }
    const CdToc& toc() const override { return toc_; }

private:
    // Held as a member because toc() returns a reference, which must outlive the call.
    CdToc toc_;
};

TEST(FieldWalk, MachinesDifferInExactlyTheFieldsThatChanged) {
    // Held for the whole test so that a machine that refers to it without owning it still sees a
    // live reader.
    const auto reader = std::make_shared<IdleReader>();
    struct Case {
        const char* name;
        std::function<void(Bus&)> change;
        std::string difference;  // "" when the machines still hold the same state
    };
    // Indices and values are printed in decimal: 0x1234 appears as 4660 and 0x10 as 16. Negative
    // zero equals zero as a float, so that case passes only if the bits are compared, 0 against
    // 0x80000000. In the last case the temporary reader dies with the assignment, and an expired
    // reader must still differ from none.
    const Case cases[] = {
        {"nothing", [](Bus&) {}, ""},
        {"a byte of physical memory", [](Bus& b) { b.memory[0x1234] = 7; }, "bus.memory[4660]: 0 against 7"},
        {"a transport phase", [](Bus& b) { b.cd_control.scsi.phase = Scsi::data_in; },
         "bus.cd_control.scsi.phase: 0 against 4"},
        {"a pad deep in an array of records", [](Bus& b) { b.joypad.pads[3].pressed = 0x10; },
         "bus.joypad.pads[3].pressed: 0 against 16"},
        {"an enumeration", [](Bus& b) { test::LayoutEdit(b).system_card() = SystemCardProfile::super; },
         "bus.system_card: 0 against 2"},
        {"a filter's zero turned negative",
         [](Bus& b) { b.audio_output.processing->adpcm_filter.previous_output = -0.0f; },
         "bus.audio_output.processing.adpcm_filter.previous_output: 0.000000 (bits 0) against -0.000000 (bits "
         "2147483648)"},
        {"the audio processing removed", [](Bus& b) { b.audio_output.processing.reset(); },
         "bus.audio_output.processing: present against absent"},
        {"the Arcade Card's RAM", [](Bus& b) { b.arcade_card()->card_ram[5] = 1; },
         "bus.arcade_card.card_ram[5]: 0 against 1"},
        {"a sense LBA set", [](Bus& b) { b.cd_control.pending_sense.failed_lba = 16; },
         "bus.cd_control.pending_sense.failed_lba: absent against present"},
        {"a table of contents entry", [](Bus& b) { b.cd_control.toc->tracks[1].lba = 300; },
         "bus.cd_control.toc.tracks[1].lba: 0 against 300"},
        {"the disc reader", [](Bus& b) { b.cd_control.provider.reset(); },
         "bus.cd_control.provider: a disc reader against no disc reader"},
        {"a cursor bound to the reader", [&](Bus& b) { b.cd_control.audio.cursor.provider = reader; },
         "bus.cd_control.audio.cursor.provider: no reader against a live reader"},
        {"a cache bound to an expired reader",
         [](Bus& b) { b.audio_output.processing->cdda_cache.provider = std::make_shared<IdleReader>(); },
         "bus.audio_output.processing.cdda_cache.provider: no reader against an expired reader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh machines for each case keep one change from leaking into the next.
        auto before = equipped_machine();
        auto after = equipped_machine();
        // Both machines share one reader before the change, since readers compare by identity; two
        // separate readers would make even the "nothing" case differ.
        before->cd_control.provider = after->cd_control.provider = reader;
        c.change(*after);
        EXPECT_EQ(*before == *after, c.difference.empty());
        EXPECT_EQ(first_difference(*before, *after, "bus"), c.difference);
    }
}

TEST(FieldWalk, LargeBlocksCanBeLeftOutOfAComparison) {
    auto a = equipped_machine();
    auto b = equipped_machine();
    b->memory[0x100] = 1;
    b->adpcm.ram[0x100] = 1;
    b->vdc.registers[5] = 1;
    // With this limit the differences in memory and adpcm.ram are passed over, while the small
    // register array is still compared.
    const test::DifferenceOptions small_only{.largest_block_bytes = 1024};
    EXPECT_EQ(first_difference(*a, *b, "", small_only), "vdc.registers[5]: 0 against 1");
    b->vdc.registers[5] = 0;
    EXPECT_EQ(first_difference(*a, *b, "", small_only), "");
    // Without the limit the same two machines differ again, and memory is named because the walk
    // meets it before adpcm.ram.
    EXPECT_EQ(first_difference(*a, *b), "memory[256]: 0 against 1");
}

}  // namespace
}  // namespace kov
