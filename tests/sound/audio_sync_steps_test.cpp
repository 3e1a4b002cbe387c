// Syncing the sound and CD side in steps of any size leaves, after every
// sync, exactly the state that syncing at every single tick leaves. A host
// polls at fixed ticks and drives a whole scenario through the ports: the
// sound generator playing, ADPCM playing from RAM that a READ(6) fills by
// DMA, and CD audio from a CUE sheet searched, played, faded, latched,
// paused, resumed to an end position and asked for its subchannel Q. Every
// access is preceded by a sync at its tick, as the bus does. One more
// machine is synced only at the time points it names and at the accesses,
// as a batch of instructions syncs: between its time points the interrupt
// status stays as it was, and at each of them it equals the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cd/adpcm.hpp"
#include "sound/audio_output.hpp"
#include "cd/cd_control.hpp"
#include "sound/psg.hpp"
#include "cd/sector_provider.hpp"
#include "tests/cd/support/audio_disc.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/support/machine_state.hpp"

namespace kov::test {
namespace {

constexpr std::uint32_t data_sectors = 20;
constexpr std::uint32_t audio_sectors = 40;
constexpr std::uint64_t poll_ticks = 53;
constexpr std::uint64_t tick_limit = 14'000'000;

// Track 1: MODE1/2352 data; track 2: audio whose every frame differs.
std::shared_ptr<SectorProvider> mixed_disc(const ScratchDir& dir) {
    write_file(dir / "data.bin", sectors(data_sectors, 2352, true));
    std::vector<std::uint8_t> pcm;
    pcm.reserve(audio_sectors * 2352);
    for (std::uint32_t i = 0; i < audio_sectors * 588; ++i) {
        const auto left = static_cast<std::uint16_t>((i * 97) ^ 0x5A5A);
        const auto right = static_cast<std::uint16_t>(i * 1013 + 7);
        for (const std::uint16_t s : {left, right}) {
            pcm.push_back(static_cast<std::uint8_t>(s & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    }
    write_file(dir / "audio.bin", pcm);
    write_file(dir / "disc.cue", std::string("FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                             "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"));
    return open_sector_provider((dir / "disc.cue").string(), "");
}

struct Config {
    const char* name;
    AudioProfile profile;
    std::uint32_t rate;
    AudioTiming timing;
};

struct Machine {
    CdControl cd;
    Adpcm adpcm;
    Psg psg;
    AudioOutput out;
    std::vector<std::int16_t> drained;
    std::uint64_t syncs = 0;

    Machine(const std::shared_ptr<SectorProvider>& disc, const Config& config) {
        cd.enabled = true;
        cd.scsi.enabled = true;
        cd.audio_enabled = true;
        cd.set_sector_provider(disc);
        adpcm.enabled = true;
        psg.enabled = true;
        out.enable(config.profile, config.rate, config.timing);
        psg.clocked = true;
    }
    void sync(std::uint64_t tick) {
        ++syncs;
        out.advance_to(tick, cd, adpcm, psg);
    }
    void drain() {
        const auto chunk = out.drain();
        drained.insert(drained.end(), chunk.begin(), chunk.end());
    }
};

// The first field in which a stepped machine differs from the reference, or
// "" when none does. Without `whole` the large blocks (sample RAM, the PCM
// ring, sector buffers) are passed over: they are compared now and then.
std::string difference(const Machine& reference, const Machine& m, bool whole) {
    const DifferenceOptions options{.largest_block_bytes = whole ? SIZE_MAX : 1024};
    std::string d = first_difference(reference.out, m.out, "out", options);
    if (d.empty()) d = first_difference(reference.adpcm, m.adpcm, "adpcm", options);
    if (d.empty()) d = first_difference(reference.psg, m.psg, "psg", options);
    if (d.empty()) d = first_difference(reference.cd, m.cd, "cd", options);
    if (d.empty() && whole && reference.drained != m.drained) d = "drained samples differ";
    return d;
}

// The guest: one step per poll, every access synced first.
class Host {
public:
    explicit Host(Machine& m) : m_(m) {}

    CdAudio audio_before_read;  // CD audio as the READ(6) begins

    // False once the scenario is over.
    bool poll(std::uint64_t tick) {
        t_ = tick;
        if (polls_++ % 97 == 0) m_.drain();
        if (stage_ >= stages().size()) return false;
        if (stages()[stage_]()) {
            ++stage_;
            step_ = 0;
        }
        return true;
    }

private:
    using Stage = std::function<bool()>;

    void psg(std::uint32_t port, std::uint8_t v) {
        m_.sync(t_);
        m_.psg.advance_to(t_);
        m_.psg.write(port, v);
    }
    void adpcm_write(std::uint32_t port, std::uint8_t v) {
        m_.sync(t_);
        m_.adpcm.write(port, v, m_.cd);
        if ((m_.adpcm.control & 0x80) != 0) m_.out.reset_adpcm_filter();
    }
    std::uint8_t adpcm_read(std::uint32_t port) {
        m_.sync(t_);
        return m_.adpcm.read(port);
    }
    void cd_write(std::uint32_t port, std::uint8_t v) {
        m_.sync(t_);
        m_.cd.transport_write(port, v);
    }
    std::uint8_t cd_read(std::uint32_t port) {
        m_.sync(t_);
        return m_.cd.transport_read(port);
    }
    void fader(std::uint8_t v) {
        m_.sync(t_);
        m_.cd.write_fader(v);
    }
    void latch() {
        m_.sync(t_);
        m_.cd.audio.latch_sample(t_);
    }

    // Runs one command through the handshake a byte per poll; true when the
    // bus is free again. With `dma`, data bytes go to ADPCM RAM by DMA.
    bool command(const std::vector<std::uint8_t>& bytes, bool dma = false) {
        const Scsi& s = m_.cd.scsi;
        if (acking_) {
            cd_write(2, 0x00);
            acking_ = false;
            return false;
        }
        if (step_ == 0) {
            if (s.phase != Scsi::bus_free) return false;
            cd_write(0, 0x81);
            sent_ = 0;
            step_ = 1;
            return false;
        }
        const bool req = (s.signals & Scsi::req) != 0;
        switch (s.phase) {
            case Scsi::command_phase:
                if (req && sent_ < bytes.size()) {
                    cd_write(1, bytes[sent_++]);
                    cd_write(2, 0x80);
                    acking_ = true;
                }
                return false;
            case Scsi::status_phase:
            case Scsi::message_in:
                if (req) {
                    cd_read(1);
                    cd_write(2, 0x80);
                    acking_ = true;
                }
                return false;
            case Scsi::data_in:
                if (dma) {
                    if ((m_.adpcm.dma & 3) == 0 && req) adpcm_write(11, 0x03);
                } else if (req) {
                    cd_read(8);
                }
                return false;
            case Scsi::bus_free:
                return sent_ == bytes.size();
            default:
                return false;
        }
    }

    // Waits `polls` polls, latching the CD sample now and then.
    bool wait(std::uint32_t polls) {
        if (step_ % 37 == 5) latch();
        return ++step_ >= polls;
    }

    const std::vector<Stage>& stages() {
        if (!stages_.empty()) return stages_;
        const std::uint32_t audio_lba = data_sectors + 3;
        // The sound generator: six channels with waves, one in noise mode.
        stages_.push_back([this] {
            const std::uint32_t ch = step_ / 40;
            const std::uint32_t i = step_ % 40;
            if (i == 0) psg(0, static_cast<std::uint8_t>(ch));
            else if (i <= 32) psg(6, static_cast<std::uint8_t>((i * 5 + ch * 3) & 31));
            else if (i == 33) psg(2, static_cast<std::uint8_t>(0x30 + 17 * ch));
            else if (i == 34) psg(3, static_cast<std::uint8_t>(ch & 1));
            else if (i == 35) psg(5, static_cast<std::uint8_t>(0xF0 - 0x11 * ch));
            else if (i == 36) psg(4, static_cast<std::uint8_t>(0x9C + ch));
            else if (i == 37 && ch >= 4) psg(7, static_cast<std::uint8_t>(0x80 | (ch * 3)));
            else if (i == 38) psg(1, 0xEE);
            return ++step_ == 6 * 40;
        });
        // ADPCM: RAM bytes through the port, then play from address 0 at a
        // high rate, never stopping.
        stages_.push_back([this] {
            switch (step_++) {
                case 0: adpcm_write(8, 0x00); break;
                case 1: adpcm_write(9, 0x00); break;
                case 2: adpcm_write(13, 0x03); break;
                case 3: adpcm_write(13, 0x00); break;
                case 4: adpcm_write(14, 0x0E); break;
                default:
                    if (step_ <= 200) {
                        adpcm_write(10, static_cast<std::uint8_t>(step_ * 29 + 3));
                    } else if (step_ == 201) {
                        adpcm_write(13, 0x0C);  // read address = 0
                    } else if (step_ == 202) {
                        adpcm_write(13, 0x20);
                        return true;
                    }
            }
            return false;
        });
        // Search into the audio track and play on; then fade CD audio.
        stages_.push_back([this, audio_lba] { return command(audio_cdb(0xD8, 0x01, 0, audio_lba)); });
        stages_.push_back([this] { return wait(600); });
        stages_.push_back([this] {
            fader(0x0C);
            return true;
        });
        stages_.push_back([this] { return wait(1500); });
        // Play on to the end of the next sector, answered at once; ask for Q
        // on the way and fade ADPCM instead.
        stages_.push_back([this] {
            return command(audio_cdb(0xD9, 0x03, 0, m_.cd.audio.current_lba + 1));
        });
        stages_.push_back([this] { return command(audio_cdb(0xDD, 0x00, 0, 0)); });
        stages_.push_back([this] {
            fader(0x0A);
            return true;
        });
        stages_.push_back([this] {
            wait(0);
            return m_.cd.audio.state == CdAudio::stopped;
        });
        stages_.push_back([this] { return wait(300); });
        stages_.push_back([this] {
            audio_before_read = m_.cd.audio;
            return true;
        });
        // Pause the stopped drive; then READ(6) of two sectors into ADPCM
        // RAM at 0x4000 by DMA.
        stages_.push_back([this] { return command(audio_cdb(0xDA, 0x00, 0, 0)); });
        stages_.push_back([this] {
            switch (step_++) {
                case 0: adpcm_write(8, 0x00); break;
                case 1: adpcm_write(9, 0x40); break;
                case 2: adpcm_write(13, 0x23); break;
                case 3:
                    adpcm_write(13, 0x20);
                    return true;
            }
            return false;
        });
        stages_.push_back([this] { return command({0x08, 0x00, 0x00, 0x04, 0x02, 0x00}, true); });
        // Port reads of RAM through the read slots while playing.
        stages_.push_back([this] {
            if (step_ % 3 == 0) adpcm_read(10);
            else if (step_ % 3 == 1) adpcm_read(12);
            return ++step_ == 300;
        });
        return stages_;
    }

    Machine& m_;
    std::vector<Stage> stages_;
    std::size_t stage_ = 0;
    std::uint32_t step_ = 0;
    std::uint32_t sent_ = 0;
    bool acking_ = false;
    std::uint64_t polls_ = 0;
    std::uint64_t t_ = 0;
};

// Next sync tick after `t` of a schedule: a fixed step, or random steps
// (0 repeats a sync at the same tick) from a fixed seed.
struct Schedule {
    const char* name;
    std::uint64_t fixed = 0;
    std::uint64_t max_step = 0;
    std::mt19937_64 random{12345};

    std::uint64_t after(std::uint64_t t) {
        if (fixed != 0) return t + fixed;
        std::uint64_t step = random() % (max_step + 1);
        if (random() % 64 == 0) step = random() % 3000;
        return t + step;
    }
};

TEST(AudioSyncSteps, AnyStepSizeLeavesTheStateOfSyncingEveryTick) {
#ifdef KOV_SANITIZED_BUILD
    // Millions of tick-by-tick syncs with a field-by-field compare each take
    // minutes under the sanitizers; the plain build runs it.
    GTEST_SKIP() << "differential run too long under the sanitizers";
#endif
    ScratchDir dir;
    const auto disc = mixed_disc(dir);
    const Config configs[] = {
        {"raw vesk", AudioProfile::raw, 44100, AudioTiming::vesk},
        {"filtered 48000 legacy", AudioProfile::filtered, 48000, AudioTiming::legacy},
    };
    for (const Config& config : configs) {
        SCOPED_TRACE(config.name);
        Machine reference(disc, config);
        Host reference_host(reference);
        std::vector<Schedule> schedules = {{"15 ticks", 15}, {"random", 0, 40}};
        std::vector<std::unique_ptr<Machine>> stepped;
        std::vector<Host> hosts;
        std::vector<std::uint64_t> next;
        for (Schedule& s : schedules) {
            stepped.push_back(std::make_unique<Machine>(disc, config));
            next.push_back(s.after(0));
        }
        for (auto& m : stepped) hosts.emplace_back(*m);
        // Synced only at its own time points and at the host's accesses,
        // as a batch of instructions syncs the bus.
        Machine timed(disc, config);
        Host timed_host(timed);
        std::uint64_t timed_next = 0;
        std::uint8_t irq_seen = 0;
        std::uint64_t time_points = 0;
        const auto time_point = [&](std::uint64_t now) {
            timed.sync(now);
            ++time_points;
            irq_seen = timed.cd.irq_active;
            timed_next = std::min({timed.out.next_event_tick(timed.cd), timed.adpcm.next_event_tick(),
                                   timed.cd.next_event_tick()});
            timed_next = std::max(timed_next, now + 1);
        };

        bool running = true;
        std::uint64_t t = 0;
        for (; running && t < tick_limit; ++t) {
            reference.sync(t);
            // Between two time points the interrupt status the processor
            // samples stays as the last one left it.
            if (t < timed_next) {
                ASSERT_EQ(reference.cd.irq_active, irq_seen) << "time points, tick " << t;
            } else {
                time_point(t);
                ASSERT_EQ(difference(reference, timed, false), "") << "time points, tick " << t;
            }
            const bool poll = t % poll_ticks == 0;
            for (std::size_t i = 0; i < stepped.size(); ++i) {
                Machine& m = *stepped[i];
                bool synced = false;
                while (next[i] == t) {
                    m.sync(t);
                    next[i] = schedules[i].after(t);
                    synced = true;
                }
                if (poll) {
                    m.sync(t);
                    synced = true;
                }
                if (synced) {
                    const bool whole = poll && t % (64 * poll_ticks) == 0;
                    ASSERT_EQ(difference(reference, m, whole), "") << schedules[i].name << " at tick " << t;
                }
            }
            if (poll) {
                if (timed_next > t) {
                    timed.sync(t);
                    ASSERT_EQ(difference(reference, timed, false), "") << "time points, tick " << t;
                }
                running = reference_host.poll(t);
                ASSERT_EQ(timed_host.poll(t), running);
                // The access may have moved the time points; the unit
                // applies some of a write's effects only at its next
                // advance, so the next sync comes at once.
                time_point(t);
                for (std::size_t i = 0; i < stepped.size(); ++i) {
                    ASSERT_EQ(hosts[i].poll(t), running) << schedules[i].name;
                    ASSERT_EQ(difference(reference, *stepped[i], false), "")
                        << schedules[i].name << " after the access at tick " << t;
                }
            }
        }
        ASSERT_FALSE(running) << "the scenario did not finish by tick " << t;
        // The tick and a digest of the whole state, to compare builds by.
        std::uint64_t digest = audio_detail::fnv_offset_basis;
        for (const std::uint64_t part : {state_digest(reference.out), state_digest(reference.adpcm),
                                         state_digest(reference.psg), state_digest(reference.cd)}) {
            digest = (digest ^ part) * audio_detail::fnv_prime;
        }
        std::cout << config.name << ": scenario finished at tick " << t << ", state digest " << digest << "\n";
        // A last sync of every machine to the same tick; then the whole records.
        reference.sync(t);
        reference.drain();
        for (std::size_t i = 0; i < stepped.size(); ++i) {
            stepped[i]->sync(t);
            stepped[i]->drain();
            EXPECT_EQ(difference(reference, *stepped[i], true), "") << schedules[i].name;
            EXPECT_LT(stepped[i]->syncs, reference.syncs / 3) << schedules[i].name;
        }
        timed.sync(t);
        timed.drain();
        EXPECT_EQ(difference(reference, timed, true), "") << "time points";
        EXPECT_LT(time_points, reference.syncs / 3);
        // The scenario reached every source.
        EXPECT_GT(reference.out.psg_nonzero, 0u);
        EXPECT_GT(reference.out.adpcm_nonzero, 0u);
        EXPECT_GT(reference.out.cdda_nonzero, 0u);
        EXPECT_EQ(reference.adpcm.dma_bytes, 2u * 2048u);
        // Sectors 4 and 5 begin with their numbers, then (k * 7 + 1) & 0xFF.
        EXPECT_EQ(reference.adpcm.ram[0x4000], 4);
        EXPECT_EQ(reference.adpcm.ram[0x4002], 29);
        EXPECT_EQ(reference.adpcm.ram[0x4800], 5);
        EXPECT_EQ(reference.adpcm.ram[0x4FFF], 36);
        EXPECT_GE(reference_host.audio_before_read.sectors_played, 2u);
        EXPECT_EQ(reference_host.audio_before_read.state, CdAudio::stopped);
        EXPECT_GT(reference.drained.size(), 0u);
    }
}

}  // namespace
}  // namespace kov::test

namespace kov::test {
namespace {

// The CD-sample clock re-derived at ticks on both sides of the point where
// 64-bit arithmetic stops sufficing, against the ceiling formula in 128 bits.
TEST(AudioSyncSteps, DetachedCdSampleClockAtAnyTick) {
    using u128 = unsigned __int128;
    constexpr std::uint64_t hz = 21477273;
    const std::uint64_t limit = (UINT64_MAX - hz - 44100) / 44100;
    const auto tick_of = [&](u128 k) -> std::uint64_t {
        const u128 t = (k * hz + 44099) / 44100;
        return t > UINT64_MAX ? 0 : static_cast<std::uint64_t>(t);
    };
    CdControl cd;
    cd.enabled = true;
    Adpcm adpcm;
    Psg psg;
    AudioOutput out;
    for (const std::uint64_t t : {std::uint64_t{0}, std::uint64_t{487}, std::uint64_t{488}, std::uint64_t{975},
                                  std::uint64_t{1'000'000'000'000}, limit - 1, limit, limit + 1, limit + 2,
                                  UINT64_MAX / 44100 * 44100, UINT64_MAX - 1000, UINT64_MAX}) {
        SCOPED_TRACE(t);
        out.advance_to(t, cd, adpcm, psg);
        const CdAudio& a = cd.audio;
        const auto n = static_cast<std::uint64_t>(u128{t} * 44100 / hz);
        EXPECT_EQ(a.cdda_index, n);
        EXPECT_EQ(a.cdda_tick, tick_of(n));
        EXPECT_EQ(a.cdda_next_tick, tick_of(u128{n} + 1));
        EXPECT_EQ(a.cdda_phase, (((n + 1) % 44100) * 573 + 44099) % 44100);
        EXPECT_EQ(a.cdda_clock, t);
    }
}

}  // namespace
}  // namespace kov::test
