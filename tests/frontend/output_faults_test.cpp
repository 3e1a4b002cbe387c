// Every file the program writes, each meeting the troubles a real disk and
// other processes cause: the directory taken away before the file is made,
// a file appearing at the target after the start-up checks or just before a
// finished file is moved there, the device filling up part way, and a
// failing close or sync. Each output reports its own message with the
// exception type that decides the run's status, and no file that existed
// before is replaced, truncated or touched. The outputs published whole
// leave nothing under the user's name and no temporary file when they fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "checkpoint/bram_export.hpp"
#include "checkpoint/checkpoint_file.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/ppm.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/wave_writer.hpp"
#include "diagnostics/bus_trace.hpp"
#include "diagnostics/code_capture.hpp"
#include "platform/fault.hpp"
#include "platform/output_file.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// The most bytes one file may hold while the device is "full": less than
// every output writes, more than the WAV header written at creation.
constexpr rlim_t full_device_bytes = 100;

// While it lives, every write that would take a file past `bytes` fails with
// EFBIG ("File too large") part way, as on a full disk, instead of raising
// SIGXFSZ.
class FullDevice {
public:
    explicit FullDevice(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FullDevice() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FullDevice(const FullDevice&) = delete;
    FullDevice& operator=(const FullDevice&) = delete;

private:
    rlimit saved_{};
    sighandler_t old_handler_ = SIG_DFL;
};

enum class Thrown { fault, runtime_error };

// One output of the program. To add an output (a checkpoint file, say),
// add a row: how a run makes it, and its messages.
struct OutputRow {
    std::string name;
    // Makes the output at `target` the way a run does, from creating the file
    // to finishing it, with the file meeting `faults`; throws what the
    // output throws.
    std::function<void(const fs::path& target, const OutputFaults& faults)> produce;
    std::string directory_gone;  // the file could not be created
    std::string target_taken;    // something appeared at the target after the checks
    std::string device_full;
    std::string close_failed;
    std::string sync_failed;  // empty: the output is never synced
    // Something appeared at the target between the write and the move there;
    // empty: the output is created under its own name and never moved.
    std::string target_appears_at_move;
    Thrown thrown;
    // The user's name holds the whole file or nothing, whatever happens, and
    // a failure leaves no temporary file beside it.
    bool whole_or_nothing;
};

enum class Trouble { none, directory_gone, target_appears, target_appears_at_move, device_full, close_fails, sync_fails };

const char* trouble_name(Trouble t) {
    switch (t) {
    case Trouble::none: return "none";
    case Trouble::directory_gone: return "directory gone";
    case Trouble::target_appears: return "target appears";
    case Trouble::target_appears_at_move: return "target appears at the move";
    case Trouble::device_full: return "device full";
    case Trouble::close_fails: return "close fails";
    case Trouble::sync_fails: return "sync fails";
    }
    return "?";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

VideoFrame grey_frame() {
    VideoFrame frame;
    frame.width = 256;
    frame.height = 240;
    frame.rgb.assign(std::size_t{256} * 240 * 3, 0x80);
    return frame;
}

BusTraceMetadata trace_metadata() {
    return {"tessivar", std::string(40, 'a'), std::string(64, 'b'), std::string(64, 'c'), std::string(64, 'd'),
            "consumer-bus-window", std::nullopt};
}

DesktopOptions hidden_window() {
    DesktopOptions options;
    options.title = "kov output faults";
    options.scale = 1;
    options.hidden = true;
    return options;
}

std::vector<OutputRow> output_rows(DesktopHost& desktop) {
    const std::vector<std::int16_t> samples(2000, 0x1234);  // 1000 stereo frames
    return {
        {"frame image",
         [](const fs::path& target, const OutputFaults& faults) {
             detail::write_ppm(grey_frame(), target.string(), faults);
         },
         "cannot open snapshot output", "cannot open snapshot output", "cannot write snapshot output",
         "cannot write snapshot output", "cannot write snapshot output", "cannot open snapshot output",
         Thrown::fault, true},
        {"window capture",
         [&desktop](const fs::path& target, const OutputFaults& faults) { desktop.capture(target.string(), faults); },
         "cannot create new desktop capture", "cannot create new desktop capture", "cannot write desktop capture",
         "cannot write desktop capture", "cannot write desktop capture", "cannot create new desktop capture",
         Thrown::fault, true},
        {"WAV capture",
         [samples](const fs::path& target, const OutputFaults& faults) {
             WaveWriter wav(target.string(), 1000, 44100, faults);
             wav.write(samples);
             wav.finish();
         },
         "Cannot create new WAV capture", "Cannot create new WAV capture", "WAV write failed",
         "WAV finalization failed", "", "", Thrown::runtime_error, false},
        {"code capture, legacy",
         [](const fs::path& target, const OutputFaults& faults) {
             CodeCapture(target, 16384, CodeCapture::Profile::legacy, faults).finish();
         },
         "cannot exclusively create code capture; choose a new output file",
         "cannot exclusively create code capture; choose a new output file", "cannot write code capture",
         "cannot write code capture", "", "", Thrown::fault, false},
        {"code capture, extended",
         [](const fs::path& target, const OutputFaults& faults) {
             CodeCapture(target, 16384, CodeCapture::Profile::extended, faults).finish();
         },
         "cannot exclusively create code capture; choose a new output file",
         "cannot exclusively create code capture; choose a new output file", "cannot flush extended code capture",
         "cannot flush extended code capture", "", "", Thrown::fault, false},
        {"bus trace",
         [](const fs::path& target, const OutputFaults& faults) {
             Bus bus;
             Cpu cpu;
             BusTrace trace({1, 1, 1, 1});
             trace.attach(bus, cpu);
             trace.detach();
             trace.write(target, trace_metadata(), bus_trace_stop::call_limit, true, faults);
         },
         "cannot exclusively create bus trace; choose a new file",
         "cannot exclusively create bus trace; choose a new file",
         "bus trace write failed; partial new file retained", "bus trace write failed; partial new file retained",
         "", "", Thrown::fault, false},
        {"BRAM export",
         [](const fs::path& target, const OutputFaults& faults) {
             BramImage image{};
             for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7);
             detail::export_bram_new(target, image, {4242, [] { return std::uint64_t{777}; }, faults});
         },
         "cannot create temporary BRAM export", "cannot publish new BRAM export", "BRAM export write/flush failed",
         "BRAM export write/flush failed", "BRAM export write/flush failed", "cannot publish new BRAM export",
         Thrown::runtime_error, false},
        // A failed save leaves nothing under the user's name.
        {"checkpoint file",
         [](const fs::path& target, const OutputFaults& faults) {
             Bus bus;
             bus.enable_continuous_video();
             const Cpu cpu;
             save_checkpoint_file(target, std::string(64, 'a'), bus, cpu, CheckpointHostState{}, faults);
             EXPECT_TRUE(fs::exists(target));
         },
         "cannot exclusively create checkpoint; choose a new file",
         "cannot exclusively create checkpoint; choose a new file",
         "checkpoint write failed; incomplete new file removed", "checkpoint write failed; incomplete new file removed",
         "checkpoint write failed; incomplete new file removed", "cannot exclusively create checkpoint; choose a new file",
         Thrown::fault, true},
    };
}

// The message of what `action` threw and whether its type is the expected
// one; "(no failure)" when it returned.
std::string failure_of(const std::function<void()>& action, Thrown expected) {
    try {
        action();
    } catch (const Fault& fault) {
        EXPECT_EQ(expected, Thrown::fault) << "kov::Fault: " << fault.what();
        return fault.what();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(expected, Thrown::runtime_error) << typeid(error).name() << ": " << error.what();
        return error.what();
    }
    return "(no failure)";
}

TEST(OutputFaults, EveryOutputReportsItsOwnFailureAndLeavesEveryOtherFileAlone) {
    DesktopHost desktop(hidden_window());
    const std::string earlier_bytes = "an output finished earlier in another directory";
    const std::string sibling_bytes = "a file beside the target";
    const std::string appeared_bytes = "made by another process";

    for (const OutputRow& row : output_rows(desktop)) {
        for (const Trouble trouble :
             {Trouble::none, Trouble::directory_gone, Trouble::target_appears, Trouble::target_appears_at_move,
              Trouble::device_full, Trouble::close_fails, Trouble::sync_fails}) {
            if (trouble == Trouble::sync_fails && row.sync_failed.empty()) continue;
            if (trouble == Trouble::target_appears_at_move && row.target_appears_at_move.empty()) continue;
            SCOPED_TRACE(row.name + ", " + trouble_name(trouble));
            test::ScratchDir scratch;
            const fs::path directory = scratch / "out";
            const fs::path target = directory / "output";
            fs::create_directory(directory);
            write_file(scratch / "earlier", earlier_bytes);
            write_file(directory / "sibling", sibling_bytes);

            OutputFaults faults;
            std::string expected = "(no failure)";
            // What a kill at the move would leave under the user's name.
            std::optional<bool> target_empty_at_move;
            switch (trouble) {
            case Trouble::none:
                faults.before_publish = [&](const fs::path&) {
                    target_empty_at_move = fs::symlink_status(target).type() == fs::file_type::not_found;
                };
                break;
            case Trouble::directory_gone:
                faults.before_create = [&](const fs::path&) { fs::remove_all(directory); };
                expected = row.directory_gone;
                break;
            case Trouble::target_appears:
                faults.before_create = [&](const fs::path&) { write_file(target, appeared_bytes); };
                expected = row.target_taken;
                break;
            case Trouble::target_appears_at_move:
                faults.before_publish = [&](const fs::path&) { write_file(target, appeared_bytes); };
                expected = row.target_appears_at_move;
                break;
            case Trouble::device_full: expected = row.device_full; break;
            case Trouble::close_fails:
                faults.close = true;
                expected = row.close_failed;
                break;
            case Trouble::sync_fails:
                faults.sync = true;
                expected = row.sync_failed;
                break;
            }

            std::string message;
            {
                std::unique_ptr<FullDevice> full;
                if (trouble == Trouble::device_full) full = std::make_unique<FullDevice>(full_device_bytes);
                message = failure_of([&] { row.produce(target, faults); }, row.thrown);
            }
            EXPECT_EQ(message, expected);

            EXPECT_EQ(read_file(scratch / "earlier"), earlier_bytes);
            if (trouble == Trouble::directory_gone) {
                EXPECT_FALSE(fs::exists(directory)) << "a file brought the directory back";
                continue;
            }
            EXPECT_EQ(read_file(directory / "sibling"), sibling_bytes);
            switch (trouble) {
            case Trouble::none: EXPECT_GT(fs::file_size(target), full_device_bytes); break;
            case Trouble::target_appears:
            case Trouble::target_appears_at_move: EXPECT_EQ(read_file(target), appeared_bytes); break;
            case Trouble::device_full:
                // What the disk took stays as a partial file, never more.
                EXPECT_LE(fs::exists(target) ? fs::file_size(target) : 0, full_device_bytes);
                break;
            default: break;
            }
            if (row.whole_or_nothing) {
                if (trouble == Trouble::none) {
                    EXPECT_EQ(target_empty_at_move, true);
                }
                const bool target_stands = trouble == Trouble::none || trouble == Trouble::target_appears ||
                                           trouble == Trouble::target_appears_at_move;
                std::vector<std::string> expected_names = {"sibling"};
                if (target_stands) expected_names.insert(expected_names.begin(), "output");
                std::vector<std::string> names;
                for (const auto& entry : fs::directory_iterator(directory)) {
                    names.push_back(entry.path().filename().string());
                }
                std::sort(names.begin(), names.end());
                EXPECT_EQ(names, expected_names);
            }
        }
    }
}

}  // namespace
}  // namespace kov
