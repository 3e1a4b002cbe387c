// The machine payload's field codec: one walk over a device record writes the
// record to the archive or reads it back, so that the payload, `==` and the
// tests cannot disagree about which fields a device has. Where the payload
// orders or encodes a field differently from the record, the rule for that
// field is written beside the record's other rules below.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "checkpoint/archive.hpp"
#include "checkpoint/payload_messages.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/hucard.hpp"
#include "core/video_output.hpp"
#include "platform/fault.hpp"
#include "platform/hex_text.hpp"

namespace kov::checkpoint::detail {

// "KOVCORE" and a zero byte, then schema 1.
inline constexpr std::array<unsigned char, 8> core_magic = {'K', 'O', 'V', 'C', 'O', 'R', 'E', 0};
inline constexpr std::uint32_t core_schema = 1;

// What a stored value that is none of an enumeration's values (its device's
// `known`) raises. Memory profiles and bank kinds fail as the machine payload
// does; the CD settings as the sound and CD group does.
template <class E>
struct EnumRule;
template <>
struct EnumRule<BankKind> {
    static constexpr const char* message = message::invalid_enumeration;
    using Error = Fault;
};
template <>
struct EnumRule<SystemCardProfile> {
    static constexpr const char* message = message::invalid_enumeration;
    using Error = Fault;
};
template <>
struct EnumRule<HuCardProfile> {
    static constexpr const char* message = message::invalid_enumeration;
    using Error = Fault;
};
template <>
struct EnumRule<CdUnknownCommandPolicy> {
    static constexpr const char* message = message::invalid_unknown_policy;
    using Error = ArchiveError;
};
template <>
struct EnumRule<CdTimingProfile> {
    static constexpr const char* message = message::invalid_timing_profile;
    using Error = ArchiveError;
};
template <>
struct EnumRule<CdSubchannelProfile> {
    static constexpr const char* message = message::invalid_subchannel_profile;
    using Error = ArchiveError;
};

template <class T>
inline constexpr bool always_false = false;

// Whether the walked field `f` is the record member `m`.
template <class F, class M>
bool is(const F& f, const M& m) {
    if constexpr (std::is_same_v<std::remove_cvref_t<F>, std::remove_cvref_t<M>>) {
        return static_cast<const void*>(&f) == static_cast<const void*>(&m);
    } else {
        return false;
    }
}

// Archive is checkpoint::Writer (encoding a machine) or checkpoint::Reader
// (decoding into a fresh one). `reader` is the disc reader of the machine
// being coded: the one its weak references are bound against. A decoded
// machine holds the live machine's reader from before the first field.
template <class Archive>
class FieldCodec {
public:
    static constexpr bool writing = std::is_same_v<Archive, Writer>;
    // A record as the direction sees it: read-only while writing.
    template <class T>
    using In = std::conditional_t<writing, const T, T>;

    FieldCodec(Archive& archive, const std::shared_ptr<SectorProvider>& reader) : archive_(archive), reader_(reader) {}

    // Any record, through its walk and the payload's rules for it.
    template <class R>
    void record(R& r) {
        using T = std::remove_const_t<R>;
        if constexpr (std::is_same_v<T, Bus>) {
            bus(r);
        } else if constexpr (std::is_same_v<T, Vdc>) {
            vdc(r);
        } else if constexpr (std::is_same_v<T, VideoFrame>) {
            frame(r);
        } else if constexpr (std::is_same_v<T, CdControl>) {
            cd_control(r);
        } else if constexpr (std::is_same_v<T, CdToc>) {
            toc(r);
        } else if constexpr (std::is_same_v<T, CddaPcmCache>) {
            pcm_cache(r);
        } else if constexpr (std::is_same_v<T, Psg>) {
            psg(r);
        } else if constexpr (std::is_same_v<T, AudioOutput>) {
            audio_output(r);
        } else {
            walk(r, [](const auto&) { return false; });
        }
    }

private:
    // The fields of `r` in walk order; `rule` codes the fields whose payload
    // form is its own and returns true for them.
    template <class R, class Rule>
    void walk(R& r, Rule&& rule) {
        const auto each = [&](const char* name, auto&& f) {
            if (rule(f)) return;
            if constexpr (generic_form<std::remove_cvref_t<decltype(f)>>) {
                field(f);
            } else {
                // A counted vector, a string, an owned record or an
                // enumeration without a bound: its record's rules must
                // name it. Only a build that added such a field and no
                // rule for it gets here, and every payload test fails.
                throw std::logic_error(std::string("machine payload has no rule for field ") + name);
            }
        };
        if constexpr (std::is_same_v<R, Bus>) {
            // A machine being decoded: the bus's own way in, which rebuilds
            // what it derives from its memory layout once the layout is read.
            r.restore(each);
        } else {
            std::remove_const_t<R>::walk(each, r);
        }
    }

    template <class V>
    static constexpr bool generic_form =
        kov::Walked<V> || kov::is_std_array<V> || kov::is_owned_block<V> || kov::is_shared_ptr<V> ||
        kov::is_weak_ptr<V> || std::is_arithmetic_v<V> || std::is_same_v<V, std::optional<std::uint32_t>> ||
        requires { EnumRule<V>::message; };

    template <class T>
    void field(T& value) {
        using V = std::remove_const_t<T>;
        if constexpr (kov::Walked<V>) {
            record(value);
        } else if constexpr (std::is_enum_v<V> && generic_form<V>) {
            enumeration(value);
        } else if constexpr (kov::is_std_array<V>) {
            array(value);
        } else if constexpr (kov::is_owned_block<V>) {
            owned(value);
        } else if constexpr (kov::is_shared_ptr<V>) {
            reader_flag(value);
        } else if constexpr (kov::is_weak_ptr<V>) {
            binding(value);
        } else if constexpr (std::is_arithmetic_v<V> || std::is_same_v<V, std::optional<std::uint32_t>>) {
            archive_.value(value);
        } else {
            static_assert(always_false<V>, "this field needs a payload rule of its own");
        }
    }

    template <class E>
    void enumeration(E& e) {
        using V = std::remove_const_t<E>;
        using U = std::underlying_type_t<V>;
        using Rule = EnumRule<V>;
        U u = static_cast<U>(e);
        archive_.value(u);
        if (!known(static_cast<V>(u))) throw typename Rule::Error(Rule::message);
        if constexpr (!writing) e = static_cast<V>(u);
    }

    template <class A>
    void array(A& a) {
        using E = typename std::remove_const_t<A>::value_type;
        if constexpr (is_archive_integer<E>) {
            archive_.value(a);  // one block on this host
        } else {
            for (auto& element : a) field(element);
        }
    }

    template <class Block>
    void owned(const Block& b) {
        using E = typename std::remove_cvref_t<decltype(b.owner)>::element_type;
        static_assert(sizeof(E) == 1, "owned blocks are bytes");
        if (!b.owner) throw Fault(message::missing_memory);
        if constexpr (writing) {
            archive_.block(std::span<const unsigned char>(b.owner.get(), b.size));
        } else {
            archive_.block(std::span<unsigned char>(b.owner.get(), b.size));
        }
    }

    template <class V>
    void counted(V& bytes, unsigned long long limit) {
        archive_.vector(bytes, limit);
    }

    // The memory layout is the bus's own: its SF2 ROM and its Arcade Card
    // are reached as the walked fields themselves (the machine's one byte
    // vector and its one owned card), not by name.
    template <class B>
    void bus(B& bus) {
        walk(bus, [&](auto& f) {
            using V = std::remove_cvref_t<decltype(f)>;
            if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
                if (!is(f, bus.sf2_rom())) return false;
                counted(f, hucard_sf2_bytes);
                return true;
            } else if constexpr (std::is_same_v<V, std::unique_ptr<ArcadeCard>>) {
                arcade_card(f);
                return true;
            } else {
                // The sound and CD state closes the payload as a group of its
                // own, coded after the memory profiles (write_audio, read_audio).
                return is(f, bus.cd_control) || is(f, bus.psg) || is(f, bus.adpcm) || is(f, bus.audio_output);
            }
        });
    }

    // A presence flag, then the card; a decoded card starts from fill 0.
    template <class P>
    void arcade_card(P& card) {
        bool present = static_cast<bool>(card);
        archive_.value(present);
        if constexpr (!writing) {
            if (!present) {
                card.reset();
                return;
            }
            card = std::make_unique<ArcadeCard>(0);
        }
        if (!present) return;
        In<ArcadeCard>& c = *card;
        record(c);
    }

    template <class V>
    void vdc(V& vdc) {
        walk(vdc, [&](const auto& f) {
            // VRAM is a fixed array of 32768 words in the payload, not a
            // counted vector; a decoded controller already holds that many.
            if (is(f, vdc.vram)) {
                if (vdc.vram.size() != vram_words) throw Fault(message::missing_memory);
                words(vdc.vram);
                return true;
            }
            return false;
        });
    }

    template <class W>
    void words(W& words) {
        if constexpr (std::endian::native == std::endian::little) {
            const std::size_t size = words.size() * sizeof(std::uint16_t);
            if constexpr (writing) {
                archive_.block(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(words.data()), size));
            } else {
                archive_.block(std::span<unsigned char>(reinterpret_cast<unsigned char*>(words.data()), size));
            }
        } else {
            for (auto& w : words) archive_.value(w);
        }
    }

    template <class F>
    void frame(F& frame) {
        walk(frame, [&](const auto& f) {
            if (is(f, frame.rgb)) {
                counted(frame.rgb, video_frame_capacity);
                return true;
            }
            return false;
        });
    }

    template <class C>
    void cd_control(C& cd) {
        walk(cd, [&](const auto& f) {
            // Backup-RAM bytes changed by the guest: a counter of the run
            // report that the payload's fixed layout has no place for. A
            // decoded unit counts from 0.
            if (is(f, cd.bram_changes)) return true;
            if (is(f, cd.toc)) {
                optional_toc(cd.toc);
                return true;
            }
            return false;
        });
    }

    template <class O>
    void optional_toc(O& table) {
        bool present = table.has_value();
        archive_.value(present);
        if constexpr (!writing) {
            if (!present) {
                table.reset();
                return;
            }
            table.emplace();  // every slot and the digest start afresh
        }
        if (!present) return;
        In<CdToc>& t = *table;
        record(t);
    }

    template <class T>
    void toc(T& table) {
        walk(table, [&](const auto& f) {
            if (is(f, table.image_sha256)) {
                archive_.string(table.image_sha256, sha256_hex_chars);
                return true;
            }
            return false;
        });
    }

    template <class P>
    void pcm_cache(P& cache) {
        walk(cache, [&](const auto& f) {
            // The payload calls the sector 1176 signed 16-bit samples; as
            // little-endian archive words with the left sample low, 588
            // stereo words are the same bytes.
            if (is(f, cache.pcm)) {
                archive_.value(cache.pcm);
                return true;
            }
            return false;
        });
    }

    template <class P>
    void psg(P& psg) {
        walk(psg, [&](const auto& f) {
            // The payload carries "centred output" (samples centred on
            // zero), the opposite of the unipolar mapping.
            if (is(f, psg.unipolar)) {
                bool centred = !psg.unipolar;
                archive_.value(centred);
                if constexpr (!writing) psg.unipolar = !centred;
                return true;
            }
            return false;
        });
    }

    template <class O>
    void audio_output(O& out) {
        walk(out, [&](const auto& f) {
            // The ring's head and count are 32-bit in the payload.
            if (is(f, out.head)) {
                ring_position(out.head, audio_detail::ring_frames - 1);
                return true;
            }
            if (is(f, out.pending_pcm_frames)) {
                ring_position(out.pending_pcm_frames, audio_detail::ring_frames);
                return true;
            }
            if (is(f, out.processing)) {
                processing(out.processing);
                return true;
            }
            return false;
        });
    }

    template <class N>
    void ring_position(N& n, std::uint64_t max) {
        auto narrow = static_cast<std::uint32_t>(n);
        if (n > max) throw ArchiveError(message::pcm_ring_bounds);
        archive_.value(narrow);
        if (narrow > max) throw ArchiveError(message::pcm_ring_bounds);
        if constexpr (!writing) n = narrow;
    }

    // A presence flag; then profile, timing and output rate head the
    // processing state (the rate belongs to the resampler in the record), so
    // that a decoder builds the state for them before it reads the rest.
    template <class P>
    void processing(P& p) {
        bool present = static_cast<bool>(p);
        archive_.value(present);
        if constexpr (!writing) {
            if (!present) p.reset();
        }
        if (!present) return;
        std::uint32_t profile = 0;
        std::uint32_t timing = 0;
        std::uint32_t rate = 0;
        if constexpr (writing) {
            profile = static_cast<std::uint32_t>(p->profile);
            timing = static_cast<std::uint32_t>(p->timing);
            rate = p->resampler.rate;
        }
        archive_(profile, timing, rate);
        if (!supported_presentation(static_cast<AudioProfile>(profile), rate) ||
            !known(static_cast<AudioTiming>(timing))) {
            throw ArchiveError(message::unsupported_presentation);
        }
        if constexpr (!writing) {
            auto fresh = std::make_unique<AudioOutput::Processing>();
            fresh->profile = static_cast<AudioProfile>(profile);
            fresh->timing = static_cast<AudioTiming>(timing);
            fresh->resampler = StereoResampler(rate);
            p = std::move(fresh);
        }
        In<AudioOutput::Processing>& proc = *p;
        walk(proc, [&](const auto& f) {
            if (is(f, proc.profile) || is(f, proc.timing)) return true;
            if (is(f, proc.resampler)) {
                walk(proc.resampler, [&](const auto& g) { return is(g, proc.resampler.rate); });
                return true;
            }
            return false;
        });
    }

    // The CD unit's disc reader is never carried, only whether there is
    // one: a decoded unit shares the live machine's reader, so the two must
    // agree.
    template <class S>
    void reader_flag(S& provider) {
        bool attached = static_cast<bool>(provider);
        archive_.value(attached);
        if constexpr (!writing) {
            if (attached != static_cast<bool>(provider)) throw ArchiveError(message::provider_configuration);
        }
    }

    // A weak reference to the disc reader as a bound flag: 1 names the CD
    // unit's own reader, 0 none. One that names another reader, or one that
    // has expired, cannot be carried.
    template <class W>
    void binding(W& source) {
        bool bound = false;
        if constexpr (writing) {
            const std::weak_ptr<SectorProvider> none;
            const bool empty = !source.owner_before(none) && !none.owner_before(source);
            if (!empty) {
                if (!reader_ || source.owner_before(reader_) || reader_.owner_before(source)) {
                    throw ArchiveError(message::stale_source);
                }
                bound = true;
            }
            archive_.value(bound);
        } else {
            archive_.value(bound);
            if (!bound) {
                source.reset();
            } else {
                if (!reader_) throw ArchiveError(message::invalid_source_binding);
                source = reader_;
            }
        }
    }

    Archive& archive_;
    const std::shared_ptr<SectorProvider>& reader_;
};

}  // namespace kov::checkpoint::detail
