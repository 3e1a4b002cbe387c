/*
 * Puts a list of boundary LBAs to an open disc reader and checks that its answers agree with each
 * other and with its own table of contents. The table is validated first because the later checks
 * rest on it. Each LBA then goes through track lookup, data read, audio and subchannel, and the
 * track found at the start is the yardstick for the steps after it. Failures listed in the
 * caller's rules are tolerated; a contradiction ends the process.
 */
#include "tests/fuzz/support/disc_probe.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <typeinfo>
#include <vector>

#include "cd/image_digest.hpp"
#include "platform/fault.hpp"
#include "tests/fuzz/support/fuzz_support.hpp"

namespace kov::fuzz {

namespace {

// The set removes duplicates where track starts lie close together, and hands the LBAs back in
// ascending order.
std::vector<std::uint32_t> probe_lbas(const CdToc& toc) {
    std::set<std::uint32_t> lbas = {0, 1, 2, 449849, 449850, 0x7FFFFFFF, 0xFFFFFFFF};
    const auto around = [&](std::uint32_t lba) {
        // Covers two LBAs before the point, the point itself and one after: 100 gives 98, 99, 100
        // and 101.
        for (std::int64_t d = -2; d <= 1; ++d) {
            // The sum is made in signed 64 bits so that LBA 0 gives -2 and -1, which are dropped,
            // instead of wrapping round to the top of the 32-bit range.
            const std::int64_t at = std::int64_t{lba} + d;
            if (at >= 0 && at <= 0xFFFFFFFF) lbas.insert(static_cast<std::uint32_t>(at));
        }
    };
    for (std::uint32_t t = 0; t < toc.track_count; ++t) {
        // With 20 tracks this picks indexes 0 to 7, 18 and 19. Adding 2 to t, rather than taking 2
        // from the count, avoids unsigned wrap-around on a disc with one track.
        if (t < 8 || t + 2 >= toc.track_count) around(toc.tracks[t].lba);
    }
    around(toc.leadout_lba);
    return {lbas.begin(), lbas.end()};
}

// The TOC track whose span (its start up to the next start or the leadout)
// holds the LBA.
std::optional<std::uint32_t> toc_track(const CdToc& toc, std::uint32_t lba) {
    // Counts down from the last track, so the first start at or below the LBA is the one that
    // holds it; this needs starts in ascending order. The test before the decrement lets an empty
    // table fall straight through.
    for (std::uint32_t t = toc.track_count; t-- > 0;) {
        // With starts at 0 and 1000 and the leadout at 5000, LBA 1500 gives track 1 and LBA 5000
        // gives none.
        if (lba >= toc.tracks[t].lba) return lba < toc.leadout_lba ? std::optional(t) : std::nullopt;
    }
    return std::nullopt;
}

// Runs an operation that may fail only with one of the rules' plain faults.
bool succeeds(const std::function<void()>& call, const ProbeRules& rules, const char* operation) {
    try {
        call();
        return true;
    } catch (const Fault& fault) {
        // The exact type matters: SectorReadError is also a Fault and would be caught here, but it
        // is a finding even if its text is listed.
        if (typeid(fault) != typeid(Fault) || !rules.operation_faults.contains(fault.what())) {
            finding(std::string(operation) + " failed on an unchanged image: " + fault.what());
        }
        return false;
    } catch (const std::exception& other) {
        finding(std::string(operation) + " threw a foreign exception: " + other.what());
    }
}

}  // namespace

void probe_disc(SectorProvider& reader, const std::string& disc, const ProbeRules& rules) {
    const CdToc& toc = reader.toc();
    toc.validate();
    if (toc.image_sha256 != image_sha256(disc)) finding("the TOC does not carry the image's identity");

    const bool subchannel = reader.has_subchannel();
    bool any_subchannel = false;
    for (const std::uint32_t lba : probe_lbas(toc)) {
        const ProgramPosition position = reader.program_track(lba);
        require(position.known, "program_track answers unknown");
        if (position.track) {
            // Checked in one direction only. The reader may name no track for an LBA inside a TOC
            // span, which is how a gap shows itself.
            require(toc_track(toc, lba) == position.track, "program_track names a track that does not hold the LBA");
        }

        bool delivered = false;
        try {
            reader.read(lba);
            delivered = true;
        } catch (const SectorReadError& error) {
            // This handler has to stand before the one for Fault, its base class, or the reason
            // would never be examined.
            require(error.lba == lba, "a sector error names another LBA");
            switch (error.reason) {
            case SectorReadReason::outside_disc:
                require(lba >= toc.leadout_lba, "outside the disc below the leadout");
                break;
            case SectorReadReason::wrong_track_type:
                require(position.track && toc.tracks[*position.track].type == CdToc::audio_type,
                        "a wrong-type refusal outside an audio track");
                break;
            case SectorReadReason::gap:
                // The gap is judged by the reader's own track answer, not by the TOC span, since
                // the span of a track runs on to the next start.
                require(lba < toc.leadout_lba && !position.track, "a gap refusal inside a track or past the leadout");
                break;
            case SectorReadReason::invalid_raw_header:
                require(position.track && toc.tracks[*position.track].type == CdToc::data_type,
                        "a raw-header refusal outside a data track");
                break;
            default:
                finding("a sector error with an unknown reason");
            }
        } catch (const Fault& fault) {
            if (!rules.operation_faults.contains(fault.what())) {
                finding(std::string("read failed on an unchanged image: ") + fault.what());
            }
        } catch (const std::exception& other) {
            finding(std::string("read threw a foreign exception: ") + other.what());
        }
        if (delivered) {
            require(position.track && toc.tracks[*position.track].type == CdToc::data_type,
                    "a data sector delivered outside a data track");
        }

        const bool playable = reader.audio_playable(lba);
        if (playable) {
            require(lba < toc.leadout_lba, "audio playable past the leadout");
            // The result is ignored: a listed fault is acceptable even for a playable LBA, and
            // anything else has already ended the process.
            succeeds([&] { reader.read_audio(lba); }, rules, "read_audio of a playable LBA");
        } else if (position.track && toc.tracks[*position.track].type == CdToc::data_type) {
            // No refusal list is passed, so a plain Fault with any text but the empty one will do.
            // Only a successful read is wrong.
            const bool read = accepted<Fault>([&] { reader.read_audio(lba); });
            require(!read, "a data sector was read as audio");
        }

        std::optional<SubchannelBlock> block;
        // Success with an empty block means that the LBA has no subchannel data, which is a valid
        // answer.
        if (succeeds([&] { block = reader.read_subchannel(lba); }, rules, "read_subchannel") && block) {
            any_subchannel = true;
            require(lba < toc.leadout_lba, "subchannel data past the leadout");
        }
    }
    // A reader that claims subchannel data need not deliver it at the probed LBAs; only the
    // reverse is a contradiction.
    require(!any_subchannel || subchannel, "subchannel data from a reader that says it has none");
}

}  // namespace kov::fuzz
