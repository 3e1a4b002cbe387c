// The CD audio commands as a guest drives them through the ports: the play
// state after each command from each state with the answer and its delay,
// the three address forms, search timing under both profiles, the sector
// clock, the synthesized subchannel Q reply and the guest-visible errors.
#include <gtest/gtest.h>

#include <functional>

#include "cd/cd_audio_internal.hpp"
#include "cd/cd_control.hpp"
#include "tests/cd/support/audio_disc.hpp"
#include "tests/cd/support/disc_files.hpp"
#include "tests/support/fault_text.hpp"

namespace kov {
namespace {

using test::audio_cdb;
using test::AudioDisc;
using test::AudioHost;
using test::fault_text;

// Opcodes from SCSI command group 6 (0xC0 to 0xDF), which the standard leaves to vendors. Each one
// is passed to audio_cdb() as the command to build.
constexpr std::uint8_t search = 0xD8, play = 0xD9, pause = 0xDA, subq = 0xDD;
// At 21477273 ticks a second, 0.15 s is 3221590.95 ticks. The fraction is dropped, so the
// exact-tick checks below need the rounded-down value.
constexpr std::uint64_t fixed_seek = 3221590;  // 150 ms
// 224 ms in the same ticks, 4810909.15 rounded down. It is the wait between a play command given
// in pause and the first sound, and also the time by which a long search with play answers before
// its sound starts.
constexpr std::uint64_t settle = 4810909;

// Track 1 data at LBA 100, tracks 2 and 3 audio at 1000 and 3000, leadout
// 5000; LBAs 2990-2999 lie in a gap before track 3.
std::shared_ptr<AudioDisc> make_disc() {
    // Tracks run up to the next start, so LBAs 100-999 are data, 1000-2999 are track 2 and
    // 3000-4999 are track 3. LBAs 0-99 belong to no track, and the tests use them for positions
    // before the program.
    auto disc = std::make_shared<AudioDisc>(
        test::make_toc(5000, {{100, CdToc::data_type}, {1000, CdToc::audio_type}, {3000, CdToc::audio_type}}));
    // The TOC alone would count these ten sectors as track 2. Only the reader reports them as a
    // gap, so tests can tell an answer taken from the reader from one worked out from the TOC.
    for (std::uint32_t lba = 2990; lba < 3000; ++lba) disc->gaps.insert(lba);
    return disc;
}

// Steps through time points until the drive leaves BUSY; false if it has not
// within `limit` ticks.
bool wait_out_busy(AudioHost& h, std::uint64_t limit) {
    // The limit is checked before the clock moves, so a false return leaves the host at the last
    // time point inside the limit with the drive still BUSY. A next point of 0 means nothing is
    // scheduled, and waiting longer could not end BUSY.
    const std::uint64_t end = h.now() + limit;
    while (h.cd.scsi.phase == Scsi::busy) {
        const std::uint64_t next = h.next_point();
        if (next == 0 || next > end) return false;
        h.cd.advance_to(next);
    }
    return true;
}

// Takes the whole reply, so the next command can start from a finished one. GOOD status and the
// COMMAND COMPLETE message are both 0x00, and a command answered this way must have sent no data.
void expect_good(AudioHost& h) {
    const test::Reply r = h.reply();
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.status, std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(r.message, std::vector<std::uint8_t>{0x00});
}

// Puts a fresh host's CD audio into `state`, searching to LBA 1000 first.
void enter_state(AudioHost& h, std::uint32_t state) {
    // A fresh host is already idle, and that state is reached by issuing nothing. The other states
    // start with a search, which ends playing or paused depending on its play flag.
    if (state == CdAudio::idle) return;
    h.issue(audio_cdb(search, state == CdAudio::playing ? 1 : 0, 0, 1000));
    expect_good(h);
    // Stopped is reached in two steps: a search to pause at LBA 1000, then a play with stop mode
    // 0. The position stays at 1000, so later plays start from a known sector.
    if (state == CdAudio::stopped) {
        h.issue(audio_cdb(play, 0, 0, 0));
        expect_good(h);
    }
    // A failed ASSERT here only leaves this helper. The calling test carries on, so a wrong
    // starting state shows up as this failure followed by others from the same row.
    ASSERT_EQ(h.cd.audio.state, state);
}

enum class Cmd { search_pause, search_play, play0, play1, play2, play3, pause, subq };
// How the drive ends each command: status at once, status when the search time is over, no status
// while a repeating play runs, status when the end position is reached, or a data phase first.
enum class Answer { good_now, good_after_search, busy_held, good_at_end, data_in };

// Runs eight commands from four states, 32 cases, each on its own host so that no deadline or
// position carries over. The state and the command count are checked right after the command,
// before time moves on, and the answer is followed afterwards.
TEST(CdAudioCommands, StateAndAnswerOfEveryCommandFromEveryState) {
    struct Row {
        Cmd cmd;
        std::uint32_t to;  // kKeep: the state does not change
        Answer answer;
    };
    // A marker for rows that must leave the state as it was. The check below then compares against
    // the starting state instead of a fixed one.
    constexpr std::uint32_t keep = 99;
    const Row rows[] = {
        {Cmd::search_pause, CdAudio::paused, Answer::good_after_search},
        {Cmd::search_play, CdAudio::playing, Answer::good_after_search},
        {Cmd::play0, CdAudio::stopped, Answer::good_now},
        {Cmd::play1, CdAudio::playing, Answer::busy_held},
        {Cmd::play2, CdAudio::playing, Answer::good_at_end},
        {Cmd::play3, CdAudio::playing, Answer::good_now},
        {Cmd::pause, CdAudio::paused, Answer::good_now},
        {Cmd::subq, keep, Answer::data_in},
    };
    for (std::uint32_t from : {CdAudio::playing, CdAudio::idle, CdAudio::paused, CdAudio::stopped}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "from " << from << " command " << static_cast<int>(row.cmd));
            AudioHost h(make_disc());
            enter_state(h, from);
            // Play rows end two sectors after the position they start from.
            const std::uint32_t stop = h.cd.audio.current_lba + 2;
            std::vector<std::uint8_t> bytes;
            switch (row.cmd) {
                case Cmd::search_pause: bytes = audio_cdb(search, 0, 0, 1200); break;
                case Cmd::search_play: bytes = audio_cdb(search, 1, 0, 1200); break;
                case Cmd::play0: bytes = audio_cdb(play, 0, 0, stop); break;
                case Cmd::play1: bytes = audio_cdb(play, 1, 0, stop); break;
                case Cmd::play2: bytes = audio_cdb(play, 2, 0, stop); break;
                case Cmd::play3: bytes = audio_cdb(play, 3, 0, stop); break;
                case Cmd::pause: bytes = audio_cdb(pause, 0, 0, 0); break;
                case Cmd::subq: bytes = audio_cdb(subq, 0, 0, 0); break;
            }
            // enter_state() has already issued up to two commands, so the count is compared with
            // its value just before this one, not with a constant.
            const std::uint64_t commands = h.cd.audio.commands;
            h.issue(bytes);
            // Taken after issue() has delivered the command, because the drive's delays are
            // counted from that moment and not from the start of the transfer.
            const std::uint64_t t0 = h.now();
            EXPECT_EQ(h.cd.audio.commands, commands + 1);
            EXPECT_EQ(h.cd.audio.state, row.to == keep ? from : row.to);
            switch (row.answer) {
                case Answer::good_now:
                    EXPECT_EQ(h.cd.scsi.phase, Scsi::status_phase);
                    expect_good(h);
                    break;
                case Answer::good_after_search:
                    EXPECT_EQ(h.cd.scsi.phase, Scsi::busy);
                    // Checking one tick before the deadline and then on it pins the delay exactly:
                    // an answer that is early or late by a single tick fails.
                    h.cd.advance_to(t0 + fixed_seek - 1);
                    EXPECT_EQ(h.cd.scsi.phase, Scsi::busy);
                    h.cd.advance_to(t0 + fixed_seek);
                    EXPECT_EQ(h.cd.scsi.phase, Scsi::status_phase);
                    expect_good(h);
                    break;
                case Answer::busy_held:
                    EXPECT_EQ(h.cd.scsi.phase, Scsi::busy);
                    // Here a false return is the expected result. Stop mode 1 repeats, so the
                    // drive never answers by itself. The end position was only two sectors ahead,
                    // and more than four played sectors show that the play passed it without
                    // ending.
                    EXPECT_FALSE(wait_out_busy(h, 30000000));  // 100 sectors and more
                    EXPECT_EQ(h.cd.audio.state, CdAudio::playing);
                    EXPECT_GT(h.cd.audio.sectors_played, 4u);
                    break;
                case Answer::good_at_end:
                    EXPECT_EQ(h.cd.scsi.phase, Scsi::busy);
                    ASSERT_TRUE(wait_out_busy(h, 30000000));
                    // GOOD comes with the end of the stop sector.
                    EXPECT_EQ(h.cd.audio.state, CdAudio::stopped);
                    // The end position is inclusive, so the play stops one past it. From pause at
                    // 1000 with an end of 1002, sectors 1000, 1001 and 1002 are played and the
                    // position is 1003. The drive's own head position must follow the audio
                    // position.
                    EXPECT_EQ(h.cd.audio.current_lba, stop + 1);
                    EXPECT_EQ(h.cd.scsi.current_lba, stop + 1);
                    expect_good(h);
                    break;
                // A subchannel request is answered from any state without stopping the sound. The
                // data phase is due 3000 ticks after the command, and the ten bytes are followed
                // by GOOD status.
                case Answer::data_in: {
                    EXPECT_EQ(h.cd.scsi.event, Scsi::enter_data_in);
                    EXPECT_EQ(h.cd.scsi.deadline, t0 + 3000);
                    const test::Reply r = h.reply();
                    EXPECT_EQ(r.data.size(), 10u);
                    EXPECT_EQ(r.status, std::vector<std::uint8_t>{0x00});
                    break;
                }
            }
        }
    }
}

TEST(CdAudioCommands, PlayToTheEndFromPauseWaitsForTheResumeAndThreeSectors) {
    AudioHost h(make_disc());
    enter_state(h, CdAudio::paused);
    h.issue(audio_cdb(play, 2, 0, 1002));
    const std::uint64_t t0 = h.now();
    EXPECT_EQ(h.cd.audio.playback_deadline, t0 + settle);
    // A sector deadline of 0 means the sector clock is not running yet. It starts only when the
    // resume delay is over, which is why that delay is added in full to the three sector times
    // below.
    EXPECT_EQ(h.cd.audio.sector_deadline, 0u);
    ASSERT_TRUE(wait_out_busy(h, 10000000));
    // Resume, then sectors 1000-1002 of 286363, 286364 and 286363 ticks.
    EXPECT_EQ(h.now(), t0 + settle + 859090);
    EXPECT_EQ(h.cd.audio.sectors_played, 3u);
    EXPECT_EQ(h.cd.audio.current_lba, 1003u);
}

TEST(CdAudioCommands, StopModeTwoAnswersOnlyABusyDrive) {
    AudioHost h(make_disc());
    enter_state(h, CdAudio::stopped);
    h.issue(audio_cdb(play, 2, 0, 1005));
    ASSERT_EQ(h.cd.scsi.phase, Scsi::busy);
    // The guest moves on to another command while the play runs; the end
    // position then finds the bus free and nothing waiting for it.
    const test::Reply r = h.command(audio_cdb(subq, 0, 0, 0));
    EXPECT_EQ(r.data.size(), 10u);
    ASSERT_EQ(h.cd.audio.state, CdAudio::playing);
    while (h.cd.audio.state == CdAudio::playing) ASSERT_TRUE(h.step());
    // The play still ends by itself after sector 1005. With the bus free it must not enter a
    // status phase, leave a status pending or raise an interrupt, as the guest would take that for
    // the answer to some other command.
    EXPECT_EQ(h.cd.audio.current_lba, 1006u);
    EXPECT_EQ(h.cd.scsi.phase, Scsi::bus_free);
    EXPECT_FALSE(h.cd.scsi.status_pending);
    EXPECT_EQ(h.cd.irq_active & 0x60, 0);
}

TEST(CdAudioCommands, RepeatModeLoopsFromTheSearchStart) {
    AudioHost h(make_disc());
    enter_state(h, CdAudio::paused);  // start_lba 1000
    h.issue(audio_cdb(play, 1, 0, 1001));
    std::vector<std::uint32_t> positions;
    // A time point need not finish a sector; the first one is the end of the resume delay. A
    // position is therefore noted only when the count of played sectors changes. The end of sector
    // 1000 gives 1001, and the end of 1001 wraps to the search start, 1000.
    while (positions.size() < 6) {
        const std::uint64_t played = h.cd.audio.sectors_played;
        ASSERT_TRUE(h.step());
        if (h.cd.audio.sectors_played != played) positions.push_back(h.cd.audio.current_lba);
    }
    EXPECT_EQ(positions, (std::vector<std::uint32_t>{1001, 1000, 1001, 1000, 1001, 1000}));
    EXPECT_EQ(h.cd.scsi.phase, Scsi::busy);
}

// Form 0 is a plain binary LBA, form 1 a BCD minute, second and frame, form 2 a BCD track number.
// Form 1 takes off the 150 frames of lead-in: 01:00:00 is 60 * 75 = 4500 frames, so LBA 4350. A
// refused address is expected as a fault with its exact text, not as an error status to the guest.
TEST(CdAudioAddress, ThreeFormsAndTheirRefusals) {
    struct Row {
        std::uint32_t form;
        std::uint32_t a;
        std::uint8_t b, c;
        std::uint32_t lba;
        const char* fault;
    };
    const Row rows[] = {
        {0, 0x001234, 0, 0, 4660, nullptr},
        {1, 0x00, 0x02, 0x00, 0, nullptr},   // 00:02:00 is LBA 0
        {1, 0x00, 0x02, 0x01, 1, nullptr},
        {1, 0x01, 0x00, 0x00, 4350, nullptr},  // 01:00:00
        {1, 0x00, 0x59, 0x74, 4349, nullptr},  // 00:59:74
        {1, 0x00, 0x01, 0x74, 0, "CD audio lead-in addressing is not implemented"},
        {1, 0x00, 0x00, 0x00, 0, "CD audio lead-in addressing is not implemented"},
        {1, 0x00, 0x60, 0x00, 0, "invalid CD audio MSF range"},
        {1, 0x00, 0x02, 0x75, 0, "invalid CD audio MSF range"},
        {1, 0x0A, 0x00, 0x00, 0, "invalid BCD CD audio address"},
        {1, 0x00, 0x02, 0x1A, 0, "invalid BCD CD audio address"},
        {1, 0xA0, 0x00, 0x00, 0, "invalid BCD CD audio address"},
        {2, 0x00, 0, 0, 0, nullptr},  // track 0 is LBA 0 here, not track 1
        {2, 0x01, 0, 0, 100, nullptr},
        {2, 0x03, 0, 0, 3000, nullptr},
        {2, 0x04, 0, 0, 0, "CD audio track is outside attached TOC"},
        {2, 0x1A, 0, 0, 0, "invalid BCD CD audio address"},
        {3, 0x00, 0, 0, 0, "unsupported CD audio address mode"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.form << " " << std::hex << row.a << " " << int(row.b) << " "
                                        << int(row.c));
        AudioHost h(make_disc());
        const auto bytes = audio_cdb(search, 0, row.form, row.a, row.b, row.c);
        if (row.fault != nullptr) {
            EXPECT_EQ(fault_text([&] { h.issue(bytes); }), row.fault);
            continue;
        }
        h.issue(bytes);
        if (row.lba >= 100) {  // below the first track a search is not carried out
            EXPECT_EQ(h.cd.audio.start_lba, row.lba);
            EXPECT_EQ(h.cd.audio.current_lba, row.lba);
        }
        // The play end takes the same forms, without a gap check.
        AudioHost p(make_disc());
        // A second host, already stopped, takes the same address as the end of a play, so the
        // result cannot come from what the search above stored.
        enter_state(p, CdAudio::stopped);
        p.issue(audio_cdb(play, 3, row.form, row.a, row.b, row.c));
        EXPECT_EQ(p.cd.audio.stop_lba, row.lba);
    }
}

// The 150 ms and 216 ms searches are shorter than the 224 ms settle time and have a single
// deadline. The 366 ms one answers 224 ms early, at 3049772 ticks, and with the play flag its
// sound starts only at the full 7860681.
TEST(CdAudioSearch, DurationAndPlaybackStartUnderBothTimings) {
    struct Row {
        CdTimingProfile timing;
        std::uint32_t to;
        std::uint8_t play_after;
        // Both are counted from the command. A playback value of 0 means no separate deadline is
        // set: the sound, if there is any, starts when the search ends.
        std::uint64_t search_ticks, playback_ticks;
    };
    // From head position 100, all in seek zone 0 (10 sectors a revolution,
    // period 133.47 ms): 1 sector 150 ms, 2 sectors (13347 + 30000) / 200 =
    // 216 ms, 5 sectors (13347 + 60000) / 200 = 366 ms = 7860681 ticks.
    const Row rows[] = {
        {CdTimingProfile::fixed, 4000, 0, fixed_seek, 0},
        {CdTimingProfile::fixed, 4000, 1, fixed_seek, 0},
        {CdTimingProfile::vesk_distance, 101, 1, 3221590, 0},
        {CdTimingProfile::vesk_distance, 102, 1, 4639090, 0},
        {CdTimingProfile::vesk_distance, 105, 0, 7860681 - settle, 0},
        {CdTimingProfile::vesk_distance, 105, 1, 7860681 - settle, 7860681},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.timing) << " to " << row.to << " play " << int(row.play_after));
        AudioHost h(make_disc());
        h.cd.timing = row.timing;
        // The head is placed directly, since the distance from here to the target decides the time
        // under the distance profile. It must be set before the search is issued.
        h.cd.scsi.current_lba = 100;
        h.issue(audio_cdb(search, row.play_after, 0, row.to));
        const std::uint64_t t0 = h.now();
        EXPECT_EQ(h.cd.audio.seek_start_lba, 100u);
        // The head position jumps to the target as soon as the search is accepted, while the seek
        // start keeps the old one for as long as the search lasts. The end position becomes the
        // last sector before the leadout, 5000 - 1.
        EXPECT_EQ(h.cd.scsi.current_lba, row.to);
        EXPECT_EQ(h.cd.audio.stop_lba, 4999u);
        EXPECT_EQ(h.cd.audio.seek_deadline, t0 + row.search_ticks);
        EXPECT_EQ(h.cd.audio.playback_deadline, row.playback_ticks == 0 ? 0 : t0 + row.playback_ticks);
        EXPECT_EQ(h.cd.audio.deadline, t0 + row.search_ticks);
        ASSERT_TRUE(wait_out_busy(h, 100000000));
        EXPECT_EQ(h.now(), t0 + row.search_ticks);
        // The sector clock starts with the sound: at the search end, or at
        // the later playback start.
        const std::uint64_t sound = t0 + (row.playback_ticks == 0 ? row.search_ticks : row.playback_ticks);
        if (row.play_after != 0) {
            h.cd.advance_to(sound);
            EXPECT_EQ(h.cd.audio.sector_deadline, sound + 286363);
        } else {
            EXPECT_EQ(h.cd.audio.sector_deadline, 0u);
        }
    }
}

TEST(CdAudioSearch, PastTheLeadoutAndIntoGaps) {
    {
        AudioHost h(make_disc());
        // LBA 5000 is the leadout itself, the first address past the last sector, 4999. The guest
        // gets CHECK CONDITION, and the sense data carries the refused LBA. Unlike a search into a
        // gap, this one is counted.
        const test::Reply r = h.command(audio_cdb(search, 0, 0, 5000));
        EXPECT_EQ(r.status, std::vector<std::uint8_t>{0x02});
        EXPECT_EQ(r.message, std::vector<std::uint8_t>{0x02});
        EXPECT_EQ(h.cd.pending_sense, (CdSense{0x05, 0x25, 0x00, 0, 5000u}));
        EXPECT_EQ(h.cd.audio.commands, 1u);
        EXPECT_EQ(h.cd.audio.state, CdAudio::idle);
    }
    {
        // Into a gap, nothing is searched and the command is not counted.
        AudioHost h(make_disc());
        h.issue(audio_cdb(search, 0, 0, 2995));
        EXPECT_EQ(h.cd.scsi.phase, Scsi::status_phase);
        expect_good(h);
        EXPECT_EQ(h.cd.audio.commands, 0u);
        EXPECT_EQ(h.cd.audio.state, CdAudio::idle);
        EXPECT_EQ(h.cd.audio.seek_deadline, 0u);
        // With the play flag the drive stays BUSY.
        h.issue(audio_cdb(search, 1, 0, 2995));
        EXPECT_EQ(h.cd.scsi.phase, Scsi::busy);
        EXPECT_EQ(h.cd.audio.commands, 0u);
    }
    {
        // While an earlier search is under way, its end answers.
        AudioHost h(make_disc());
        h.issue(audio_cdb(search, 0, 0, 1000));
        const std::uint64_t end = h.cd.audio.seek_deadline;
        h.select();
        h.send(audio_cdb(search, 0, 0, 2995));
        EXPECT_EQ(h.cd.scsi.phase, Scsi::busy);
        // The second command came after the first had started, so the first search's remaining
        // time is at most fixed_seek. Ending exactly on the old deadline shows that the gap search
        // neither restarted nor extended it.
        ASSERT_TRUE(wait_out_busy(h, fixed_seek));
        EXPECT_EQ(h.now(), end);
        expect_good(h);
    }
}

// A host with audio enabled but no TOC. Each of the four opcodes gets CHECK CONDITION with sense
// key 2, NOT READY, and no LBA in the sense data. The commands are still counted.
TEST(CdAudioCommands, WithoutATocEveryCommandIsNotReady) {
    for (std::uint8_t opcode : {search, play, pause, subq}) {
        SCOPED_TRACE(int(opcode));
        test::Host h;
        h.cd.audio_enabled = true;
        const test::Reply r = h.command(audio_cdb(opcode, 1, 0, 0));
        EXPECT_EQ(r.status, std::vector<std::uint8_t>{0x02});
        EXPECT_EQ(h.cd.pending_sense, (CdSense{0x02, 0x0B, 0x00, 0, std::nullopt}));
        EXPECT_EQ(h.cd.audio.commands, 1u);
    }
}

TEST(CdAudioCommands, FaultsOfThePlayAndTheHandOver) {
    AudioHost h(make_disc());
    EXPECT_EQ(fault_text([&] { h.issue(audio_cdb(play, 4, 0, 1000)); }), "unsupported CD audio stop mode");
    // The command is counted before its stop mode is looked at, so the count rises even though the
    // play ends in a fault.
    EXPECT_EQ(h.cd.audio.commands, 1u);

    AudioHost other(make_disc());
    // Writes the opcode straight into the command buffer and calls the audio handler directly, so
    // the handler's own refusal is reached without sending the command through the ports.
    other.cd.scsi.command[0] = 0xDE;
    EXPECT_EQ(fault_text([&] { other.cd.audio_command(); }), "unsupported CD audio command");
}

// A sector lasts 21477273 / 75 = 286363 ticks with 48 left over. The remainder adds up in the
// fraction: 0, 48, then 96 - 75 = 21 with one extra tick in that period. After 75 sectors the
// fraction is 0 again, so the clock does not drift.
TEST(CdAudioClock, SeventyFiveSectorsMakeOneSecond) {
    CdAudio audio;
    std::uint64_t t = 1000;
    std::vector<std::uint32_t> fractions;
    for (int i = 0; i < 75; ++i) {
        fractions.push_back(audio.sector_fraction);
        detail::next_sector(audio, t);
        const std::uint64_t period = audio.sector_deadline - t;
        EXPECT_TRUE(period == 286363 || period == 286364) << period;
        t = audio.sector_deadline;
    }
    EXPECT_EQ(t - 1000, 21477273u);
    EXPECT_EQ(audio.sector_fraction, 0u);
    EXPECT_EQ(std::vector<std::uint32_t>(fractions.begin(), fractions.begin() + 5),
              (std::vector<std::uint32_t>{0, 48, 21, 69, 42}));

    CdAudio late;
    // The first period is 286363 ticks, so this start would put the deadline exactly one past the
    // largest 64-bit value. It must fault, because a wrapped deadline would lie in the past.
    EXPECT_EQ(fault_text([&] { detail::next_sector(late, UINT64_MAX - 286362); }), "CD audio clock overflow");

    // Through the drive: one second of play after the search moves 75 sectors.
    AudioHost h(make_disc());
    h.issue(audio_cdb(search, 1, 0, 1000));
    const std::uint64_t start = h.cd.audio.seek_deadline;
    // One tick short of a second the 75th sector is still playing. It counts, and the position
    // moves on to 1075, only on the tick where it ends.
    h.cd.advance_to(start + 21477273 - 1);
    EXPECT_EQ(h.cd.audio.sectors_played, 74u);
    h.cd.advance_to(start + 21477273);
    EXPECT_EQ(h.cd.audio.sectors_played, 75u);
    EXPECT_EQ(h.cd.audio.current_lba, 1075u);
    EXPECT_EQ(h.cd.scsi.current_lba, 1075u);
}

// In the ten bytes, the status is followed by control (0x41 for data, 0x01 for audio), track and
// index, then the time within the track and the absolute time, as minute, second and frame.
// Numbers are BCD. Only the absolute time includes the 150 frames of lead-in.
TEST(CdAudioSubchannel, SynthesizedReplies) {
    struct Row {
        const char* what;
        std::function<void(AudioHost&)> setup;
        std::vector<std::uint8_t> reply;
    };
    const Row rows[] = {
        // Head at LBA 0, before the first track: no track, absolute 00:02:00.
        {"idle", [](AudioHost&) {}, {0x01, 0x01, 0x00, 0x01, 0, 0, 0, 0x00, 0x02, 0x00}},
        // LBA 1155 is 155 frames (00:02:05) into track 2; absolute 1305 = 00:17:30.
        {"paused",
         [](AudioHost& h) {
             h.issue(audio_cdb(search, 0, 0, 1155));
             expect_good(h);
         },
         {0x02, 0x01, 0x02, 0x01, 0x00, 0x02, 0x05, 0x00, 0x17, 0x30}},
        // A play search still on its way reports status 2 at the search's
        // starting point.
        {"searching",
         [](AudioHost& h) {
             h.issue(audio_cdb(search, 0, 0, 1155));
             expect_good(h);
             // No reply is taken here, so the request goes out while this search is still under
             // way. The expected bytes are those of LBA 1155, not of the target 3075.
             h.issue(audio_cdb(search, 1, 0, 3075));
         },
         {0x02, 0x01, 0x02, 0x01, 0x00, 0x02, 0x05, 0x00, 0x17, 0x30}},
        // Data track 1: LBA 150 is 50 frames in; absolute 300 = 00:04:00.
        {"data",
         [](AudioHost& h) {
             h.issue(audio_cdb(search, 0, 0, 150));
             expect_good(h);
             h.issue(audio_cdb(play, 0, 0, 0));
             expect_good(h);
         },
         {0x03, 0x41, 0x01, 0x01, 0x00, 0x00, 0x50, 0x00, 0x04, 0x00}},
        // In the gap before track 3 the reader names no track.
        {"gap",
         [](AudioHost& h) {
             // A search into the gap would not be carried out, so the head is put on the last
             // sector before it. The play then runs on into the gap, since its end position is not
             // checked for gaps.
             h.issue(audio_cdb(search, 0, 0, 2989));
             expect_good(h);
             h.issue(audio_cdb(play, 3, 0, 2995));
             expect_good(h);
             while (h.cd.audio.state == CdAudio::playing) ASSERT_TRUE(h.step());
         },
         // Stopped one past the end position: 2996 + 150 = 3146 = 00:41:71.
         {0x03, 0x01, 0x00, 0x01, 0, 0, 0, 0x00, 0x41, 0x71}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AudioHost h(make_disc());
        row.setup(h);
        const test::Reply r = h.command(audio_cdb(subq, 0, 0, 0));
        EXPECT_EQ(r.data, row.reply);
        EXPECT_EQ(r.status, std::vector<std::uint8_t>{0x00});
    }
}

// A reader that reports positions the TOC does not allow.
class LyingDisc final : public SectorProvider {
public:
    explicit LyingDisc(ProgramPosition answer) : answer_(answer), toc_(test::make_toc(5000, {{0, CdToc::audio_type}, {1000, CdToc::audio_type}})) {}
    DataSector read(std::uint32_t) override { return {}; }
    AudioSector read_audio(std::uint32_t) override { return {}; }
    // Every sector counts as playable and the reads return empty sectors, so the answer of
    // program_track() is the only thing that differs between readers.
    bool audio_playable(std::uint32_t) const override { return true; }
    ProgramPosition program_track(std::uint32_t) const override { return answer_; }
    const CdToc& toc() const override { return toc_; }

private:
    ProgramPosition answer_;
    CdToc toc_;
};

// Track indexes count from 0 here: index 0 covers LBAs 0-999 and index 1 starts at 1000. A known
// position must name the track the TOC gives for that LBA, as the rows on both sides of the border
// check. An unknown position is accepted only without a track.
TEST(CdAudioSearch, ReaderPositionsMustAgreeWithTheToc) {
    struct Row {
        ProgramPosition answer;
        std::uint32_t lba;
        const char* fault;
    };
    const Row rows[] = {
        {{true, 0u}, 500, nullptr},
        {{true, 1u}, 1000, nullptr},
        {{true, 1u}, 999, "CD provider program track disagrees with attached TOC"},
        {{true, 0u}, 1000, "CD provider program track disagrees with attached TOC"},
        {{true, 2u}, 1000, "CD provider program track disagrees with attached TOC"},
        {{false, 0u}, 500, "CD provider returned an unknown program position with a track"},
        {{false, std::nullopt}, 500, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lba);
        AudioHost h(std::make_shared<LyingDisc>(row.answer));
        if (row.fault == nullptr) {
            h.issue(audio_cdb(search, 0, 0, row.lba));
            EXPECT_EQ(h.cd.audio.start_lba, row.lba);
        } else {
            EXPECT_EQ(fault_text([&] { h.issue(audio_cdb(search, 0, 0, row.lba)); }), row.fault);
        }
    }
}

TEST(CdAudioCommands, ReadAndResetStopPlayback) {
    AudioHost h(make_disc());
    h.issue(audio_cdb(search, 1, 0, 1000));
    expect_good(h);
    // 1000000 ticks is more than three sector periods, so the position has moved on from 1000. The
    // later check then shows that READ keeps the position reached and does not return to the
    // search start.
    h.cd.advance_to(h.now() + 1000000);
    ASSERT_EQ(h.cd.audio.state, CdAudio::playing);
    const std::uint32_t at = h.cd.audio.current_lba;
    // READ(6) takes the head away from the sound: the audio goes idle and its deadline is cleared,
    // so no later sector end can fire. LBA 150 lies in data track 1.
    h.issue({0x08, 0, 0, 150, 1, 0});  // READ(6) of one data sector
    EXPECT_EQ(h.cd.audio.state, CdAudio::idle);
    EXPECT_EQ(h.cd.audio.deadline, 0u);
    EXPECT_EQ(h.cd.audio.current_lba, at);
    // Starting from the idle state left by the READ, this port write ends in stopped, so the two
    // ways of ending playback stay distinguishable.
    h.cd.transport_write(4, 0x02);
    EXPECT_EQ(h.cd.audio.state, CdAudio::stopped);
}

}  // namespace
}  // namespace kov
