// Checkpoint files whose digests are right but whose device clocks,
// deadlines or frame count stand where no run leaves them: each is refused
// by the load and by the offline report with the device's own message, and
// the live machine runs on as it was. The edits that a load does accept are
// swept in payload_sweep_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <span>

#include "checkpoint/archive.hpp"
#include "checkpoint/checkpoint_file.hpp"
#include "checkpoint/checkpoint_inspection.hpp"
#include "checkpoint/machine_checkpoint.hpp"
#include "tests/checkpoint/support/payload_machines.hpp"
#include "tests/checkpoint/support/unvalidated_payload.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/file_bytes.hpp"
#include "tests/support/machine_state.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Saves one running CD machine, then for every row decodes its payload, moves a clock, deadline or
// frame field, encodes the result without checks and seals it into a file with a correct length
// and digest. Both the load and the offline report must refuse that file with the row's message,
// so the refusal can come only from the checks on device state. The live machine's CPU, state
// digest and count of disc reader owners are noted before the loop and compared after it. The
// unedited file is loaded at the end to show that the starting point was valid.
const std::string identity(64, 'a');

// The file layout: the body digest at 88 in the header and the body length
// in its last 8 bytes, the body (host section and payload) after the header,
// the payload after the host section.
constexpr std::size_t digest_at = 88;
// With a 160-byte header this is 152, directly behind the 64 digest characters that start at 88.
constexpr std::size_t body_length_at = checkpoint_file::header_bytes - 8;
constexpr std::size_t body_at = checkpoint_file::header_bytes;
// Holds for a file without a title section. Such a section would stand between the host section
// and the payload.
constexpr std::size_t payload_at = body_at + checkpoint_file::host_section_bytes;

// `file` with its payload replaced by `payload` and the body length and
// digest made right again.
Bytes with_payload(Bytes file, const Bytes& payload) {
    // Cuts the file back to its header and host section before the new payload is appended, so a
    // payload of another length leaves no old bytes at the end.
    file.resize(payload_at);
    file.insert(file.end(), payload.begin(), payload.end());
    const std::uint64_t body_length = file.size() - body_at;
    // Stores the length with the lowest byte first: 0x1234 gives 0x34, 0x12 and then six zeros.
    for (std::size_t i = 0; i < 8; ++i) file[body_length_at + i] = static_cast<unsigned char>(body_length >> (8 * i));
    // Hashed after the new payload is in place. The digest covers the body alone, so the length
    // and digest fields in the header do not affect it.
    const std::string digest = checkpoint_hash(std::span(file).subspan(body_at));
    std::memcpy(file.data() + digest_at, digest.data(), digest.size());
    return file;
}

// One edit that breaks a single rule, with the message that both readers must give for it.
// `change` receives the saved CPU tick, the point against which the clocks are measured.
struct ClockCase {
    const char* what;
    std::function<void(Bus&, std::uint64_t ticks)> change;
    const char* message;
};

// One row for every clock and deadline of the payload that a device cannot
// go on from; the machine's devices all stand at `ticks`.
std::vector<ClockCase> clock_cases() {
    const char* pcm = "checkpoint PCM state exceeds bounds";
    const char* psg = "checkpoint CPU/PSG clock mismatch";
    const char* adpcm_past = "checkpoint ADPCM event is not in the future";
    const char* adpcm_far = "checkpoint ADPCM event is too far in the future";
    const char* cd_load = "checkpoint CD load/deadline mismatch";
    const char* cd_audio = "checkpoint CD audio state exceeds bounds";
    // Many rows go one tick past a limit. Where two fields must agree, the edit keeps the rest
    // plausible so that an earlier check does not answer first.
    return {
        {"raster a tick behind", [](Bus& b, std::uint64_t t) { b.vdc.master_ticks = t - 1; },
         "checkpoint CPU/raster clock mismatch"},
        {"frame completed a tick ahead", [](Bus& b, std::uint64_t t) { b.vdc.video_output.completed_ticks = t + 1; },
         "checkpoint invalid video latch state"},
        // A run resumed from it would have no picture to present.
        {"a frame counted but none held",
         [](Bus& b, std::uint64_t) {
             // The held picture is emptied while the count is kept at 1 or more, so the state
             // claims a completed frame that it does not have, whatever the count was at the save.
             VideoOutput& out = b.vdc.video_output;
             out.front = VideoFrame{};
             out.frames = std::max<std::uint64_t>(out.frames, 1);
         },
         "checkpoint invalid video frame geometry"},
        {"timer a tick ahead", [](Bus& b, std::uint64_t t) { b.interrupts.clock = t + 1; },
         "checkpoint CPU/timer clock mismatch"},
        {"timer count more than a period ahead",
         [](Bus& b, std::uint64_t t) {
             // The timer is switched on so that the row does not depend on what the guest had set.
             // The deadline is the first tick beyond one full period.
             b.interrupts.timer_enabled = true;
             b.interrupts.timer_deadline = t + timer_period_ticks + 1;
         },
         "checkpoint invalid timer deadline"},
        {"output a tick ahead", [](Bus& b, std::uint64_t t) { b.audio_output.clock = t + 1; },
         "checkpoint CPU/PCM clock mismatch"},
        {"next output frame more than a frame period ahead",
         [](Bus& b, std::uint64_t t) { b.audio_output.next_frame_tick = t + audio_detail::longest_frame_ticks + 1; },
         pcm},
        {"sound generator a tick ahead", [](Bus& b, std::uint64_t t) { b.psg.clock = t + 1; }, psg},
        {"sound generator at the end of time", [](Bus& b, std::uint64_t) { b.psg.clock = ~std::uint64_t{0}; }, psg},
        {"sound generator behind the last frame",
         [](Bus& b, std::uint64_t) {
             // The last output frame lies at most `longest_frame_ticks` before the next one. If
             // the next were at 10000 and the longest period 500, the earliest valid clock would
             // be 9500 and this edit would give 9499.
             b.psg.clock = b.audio_output.next_frame_tick - audio_detail::longest_frame_ticks - 1;
         },
         psg},
        {"ADPCM a tick ahead", [](Bus& b, std::uint64_t t) { b.adpcm.master_ticks = t + 1; },
         "checkpoint CPU/ADPCM clock mismatch"},
        {"ADPCM read slot due now", [](Bus& b, std::uint64_t t) { b.adpcm.read_deadline = t; }, adpcm_past},
        {"ADPCM read slot beyond its longest wait",
         [](Bus& b, std::uint64_t t) { b.adpcm.read_deadline = t + Adpcm::longest_read_wait_ticks + 1; }, adpcm_far},
        {"ADPCM write slot beyond its longest wait",
         [](Bus& b, std::uint64_t t) { b.adpcm.write_deadline = t + Adpcm::longest_write_wait_ticks + 1; },
         adpcm_far},
        {"ADPCM DMA fetch at the end of time", [](Bus& b, std::uint64_t) { b.adpcm.dma_deadline = ~std::uint64_t{0}; },
         adpcm_far},
        {"drive a tick ahead", [](Bus& b, std::uint64_t t) { b.cd_control.scsi.master_ticks = t + 1; },
         "checkpoint CPU/CD clock mismatch"},
        {"drive event without its deadline",
         [](Bus& b, std::uint64_t) {
             // Sets an event but leaves its deadline at 0, so the drive would have something
             // pending and no tick at which to do it.
             b.cd_control.scsi.event = Scsi::data_req;
             b.cd_control.scsi.deadline = 0;
         },
         "checkpoint CD event/deadline mismatch"},
        {"sector load with no sector left",
         [](Bus& b, std::uint64_t t) {
             // The load deadline is in the future and so valid by itself. The contradiction is
             // that no sector remains to be loaded, and the next row tests the reverse.
             b.cd_control.scsi.load_remaining = 0;
             b.cd_control.scsi.load_deadline = t + 1;
         },
         cd_load},
        {"sectors left with no load",
         [](Bus& b, std::uint64_t) {
             b.cd_control.scsi.load_remaining = 2;
             b.cd_control.scsi.load_deadline = 0;
         },
         cd_load},
        {"automatic ACK due now", [](Bus& b, std::uint64_t t) { b.cd_control.scsi.auto_ack_deadline = t; },
         "checkpoint CD event is not in the future"},
        {"CD audio search due now",
         [](Bus& b, std::uint64_t t) {
             // `reschedule()` runs after the search deadline is set, so that the row meets the
             // rule about due events and not the one about disagreeing deadlines.
             CdAudio& a = b.cd_control.audio;
             a.seek_deadline = t;
             a.reschedule();
         },
         "checkpoint CD audio event is not in the future"},
        {"CD audio deadline not its earliest",
         [](Bus& b, std::uint64_t t) {
             // Set by hand without `reschedule()`: a sector is due at t + 10, so the earliest
             // event cannot be later than that, yet the overall deadline says t + 20.
             CdAudio& a = b.cd_control.audio;
             a.sector_deadline = t + 10;
             a.deadline = t + 20;
         },
         "checkpoint CD audio deadlines disagree"},
        {"fade starting a tick ahead",
         [](Bus& b, std::uint64_t t) {
             b.cd_control.audio.fader = 0x08;
             b.cd_control.audio.fade_start = t + 1;
         },
         cd_audio},
        {"CD sample latched a tick ahead", [](Bus& b, std::uint64_t t) { b.cd_control.audio.latch_tick = t + 1; },
         cd_audio},
        {"CD sample clock a tick ahead", [](Bus& b, std::uint64_t t) { b.cd_control.audio.cdda_clock = t + 1; },
         "checkpoint CD sample clock exceeds CPU clock"},
        {"CD sample clock a tick behind", [](Bus& b, std::uint64_t t) { b.cd_control.audio.cdda_clock = t - 1; },
         "checkpoint CPU/CD source sample clock mismatch"},
        {"next CD sample a tick late", [](Bus& b, std::uint64_t) { ++b.cd_control.audio.cdda_next_tick; }, cd_audio},
        {"no next CD sample", [](Bus& b, std::uint64_t) { b.cd_control.audio.cdda_next_tick = 0; }, cd_audio},
    };
}

TEST(DeviceClocks, AFileADeviceCannotGoOnFromIsRefusedByTheLoadAndTheReport) {
    test::ScratchDir dir;
    auto live = test::cd_payload_machine("cd_audio_adpcm", test::write_cd_audio_disc(dir.path()),
                                         test::filtered_legacy_48000);
    ASSERT_EQ(live->run(300000), Exit::executed);
    CheckpointHostState host;
    host.next_poll = live->cpu.ticks;
    save_checkpoint_file(dir.path() / "good.kovc", identity, live->bus, live->cpu, host);
    const Bytes good = test::read_bytes(dir.path() / "good.kovc");
    const Bytes payload(good.begin() + payload_at, good.end());
    {
        // The unchecked encoder must first reproduce the saved payload byte for byte. Otherwise a
        // refusal below could stem from the encoder and not from the edit. The braces end `saved`
        // here, so nothing it holds is counted in `reader_owners`.
        const auto saved = decode_checkpoint(payload, live->bus);
        ASSERT_EQ(test::encode_unvalidated(saved->bus, saved->cpu), payload);
    }
    const Cpu live_cpu = live->cpu;
    const std::uint64_t live_state = test::state_digest(live->bus);
    // A refused load that kept a share of the disc reader would leave this count higher, which the
    // CPU and state comparisons might not show.
    const long reader_owners = live->bus.cd_control.provider.use_count();

    for (const ClockCase& c : clock_cases()) {
        SCOPED_TRACE(c.what);
        // Decoded afresh for each row, so edits do not add up and the live bus is not the one
        // being changed.
        auto edited = decode_checkpoint(payload, live->bus);
        c.change(edited->bus, edited->cpu.ticks);
        const Bytes file = with_payload(good, test::encode_unvalidated(edited->bus, edited->cpu));
        const fs::path path = dir.path() / "edited.kovc";
        // The path is used again by every row, so the previous file is removed before the new one
        // is written.
        fs::remove(path);
        test::write_bytes(path, file);

        EXPECT_EQ(test::fault_text([&] { load_checkpoint_file(path, identity, live->bus, "", nullptr); }),
                  c.message);
        // The report is given the digest of the edited file, so its digest check passes and it
        // goes on to the device state.
        EXPECT_EQ(test::fault_text([&] { inspect_checkpoint_state(path, identity, checkpoint_hash(file), live->bus, nullptr); }),
                  c.message);
    }
    // These comparisons come after all the refusals and before the final run, which moves the
    // clocks.
    EXPECT_EQ(live->cpu, live_cpu);
    EXPECT_EQ(test::state_digest(live->bus), live_state);
    EXPECT_EQ(live->bus.cd_control.provider.use_count(), reader_owners);
    // Unedited, the same file loads, and the live machine goes on.
    EXPECT_EQ(test::fault_text([&] { load_checkpoint_file(dir.path() / "good.kovc", identity, live->bus, "", nullptr); }),
              test::no_fault);
    // Has to stay last, because running changes the state that the lines above compare.
    EXPECT_EQ(live->run(20000), Exit::executed);
}

}  // namespace
}  // namespace kov
