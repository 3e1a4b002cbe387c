// Existence tests, path comparison and the comparison lists of new outputs.

#include "frontend/output_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fault.hpp"
#include "platform/file_status.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// Checks the refusals that output paths meet before a run writes anything. The fixture gives each
// test a scratch directory holding one existing file, builds command lines through the real
// parser, and turns what a check throws into text to compare with the expected message. The tests
// go from the building blocks, path comparison and existence, to the checks made of them for a
// run's outputs and for the offline backup-RAM output. Several tests change the working directory,
// which the whole process shares, and put it back at their end, so the steps between use
// expectations that do not leave the test early.
class OutputPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir_ / "file", "x");
    }
    // The stream is a temporary, so the file is closed and its bytes are flushed by the end of the
    // statement. An existing file is truncated.
    static void write_file(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    // A raw payload command line; the payload image is not read here.
    CommandLine raw_line(const std::vector<std::string>& options,
                         const std::string& image = "image.bin") const {
        // The image is the first argument after the program name, so a case can pass a path there
        // and make an output collide with it. The options go after the fixed arguments.
        std::vector<std::string> arguments = {"kov-headless", image, "0", "0",
                                              "255,248,128,129,130,131,132,0",
                                              "1", "1", "native"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto line = parse_command_line(arguments);
        EXPECT_TRUE(line);
        return *line;
    }
    // Gives the message of the runtime_error thrown, or test::no_fault when the action returns, so
    // that accepted and refused cases fit in one table.
    static std::string outcome(const std::function<void()>& action) {
        return test::fault_text<std::runtime_error>(action);
    }
    // Must stay declared before dir_, whose initializer calls path() on it: members are
    // initialized in the order of their declaration.
    test::ScratchDir scratch_;
    fs::path dir_ = scratch_.path();
};

TEST_F(OutputPathsTest, SamePathSeesOneFileThroughEverySpelling) {
    // A hard link is a second name for the same file with nothing in the path to resolve, so this
    // case passes only if the files themselves are compared and not just their names.
    fs::create_hard_link(dir_ / "file", dir_ / "hard");
    fs::create_symlink(dir_ / "file", dir_ / "soft");
    fs::create_directory(dir_ / "sub");
    write_file(dir_ / "other", "y");
    const fs::path cwd = fs::current_path();
    // The relative paths in the cases are meant to resolve inside the scratch directory.
    fs::current_path(dir_);
    struct Case {
        fs::path a, b;
        bool expected;
    };
    // Where neither file exists there is nothing but the path to compare. Then new.wav and NEW.WAV
    // count as one, even on a file system that keeps them apart, while new.wav2 and the same name
    // in another directory remain different.
    const Case cases[] = {
        {dir_ / "file", dir_ / "hard", true},
        {dir_ / "file", dir_ / "soft", true},
        {dir_ / "file", dir_ / "sub" / ".." / "file", true},
        {dir_ / "new.wav", dir_ / "NEW.WAV", true},
        {"new.wav", dir_ / "new.wav", true},
        {"sub/new.wav", dir_ / "sub" / "new.wav", true},
        {dir_ / "file", dir_ / "other", false},
        {dir_ / "new.wav", dir_ / "new.wav2", false},
        {dir_ / "new.wav", dir_ / "sub" / "new.wav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.string() + " vs " + c.b.string());
        EXPECT_EQ(same_path(c.a, c.b), c.expected);
    }
    // Put back before the fixture removes the scratch directory, and for the tests that follow in
    // the same process.
    fs::current_path(cwd);
}

TEST_F(OutputPathsTest, StrictExistenceAlsoCountsADanglingLink) {
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    fs::create_symlink(dir_ / "file", dir_ / "soft");
    struct Case {
        std::string name;
        bool plain, strict;
    };
    // The two tests differ only for a link whose target is missing. The plain one follows the link
    // and finds nothing; the strict one counts the link itself. The difference matters for new
    // outputs, since an exclusive create fails on a dangling link too.
    const Case cases[] = {
        {"file", true, true},
        {"soft", true, true},
        {"dangling", false, true},
        {"missing", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exists_plain(dir_ / c.name), c.plain);
        EXPECT_EQ(exists_strict(dir_ / c.name), c.strict);
    }
}

TEST_F(OutputPathsTest, EachOutputRefusesWhatStandsThereAndWhatItAliases) {
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    // Following this link never ends, so a lookup through it gives an error rather than "not
    // found". The check must still report the output as existing.
    fs::create_symlink(dir_ / "loop", dir_ / "loop");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    struct Case {
        const char* name;
        RunOutput output;
        std::vector<std::string> options;
        std::string image;
        std::string expected;
    };
    const std::string image = "image.bin";
    // Existence is judged before aliasing: the export that names the existing backup-RAM input is
    // reported as existing, not as an alias. Paths that do not exist yet, such as disc.cue or
    // toc.txt, can be caught only by comparison. Each output has its own list: the backup-RAM
    // export is compared with the WAV capture, but the code capture is not.
    const Case cases[] = {
        {"dangling link at the WAV capture", RunOutput::audio_out,
         {"--audio-out", at("dangling")}, image, "WAV capture exists; choose a new file"},
        {"dangling link at the frame image", RunOutput::frame_out, {"--frame-out", at("dangling")}, image,
         "snapshot output exists; choose a new output path"},
        {"dangling link at the window capture", RunOutput::window_capture, {"--window-capture", at("dangling")},
         image, "desktop capture output exists; choose a new output path"},
        {"link to itself at the frame image", RunOutput::frame_out, {"--frame-out", at("loop")}, image,
         "snapshot output exists; choose a new output path"},
        {"existing frame image", RunOutput::frame_out, {"--frame-out", at("file")}, image,
         "snapshot output exists; choose a new output path"},
        {"existing window capture", RunOutput::window_capture,
         {"--window-capture", at("file")}, image,
         "desktop capture output exists; choose a new output path"},
        {"window capture equal to frame image", RunOutput::window_capture,
         {"--window-capture", at("shot.ppm"), "--frame-out", at("shot.ppm")}, image,
         "frame and desktop captures require different output paths"},
        {"relative code capture, absolute frame image", RunOutput::code_capture,
         {"--code-capture", "capture.json", "--frame-out", at("capture.json")}, image,
         "code capture aliases another input or output"},
        {"case variant of the WAV capture as bus trace", RunOutput::bus_trace,
         {"--audio-out", at("out.wav"), "--bus-trace", at("OUT.wav")}, image,
         "bus trace aliases another input or output"},
        {"bus trace naming the payload image", RunOutput::bus_trace,
         {"--bus-trace", at("payload.bin")}, at("payload.bin"),
         "bus trace aliases another input or output"},
        {"code capture naming a disc not yet present", RunOutput::code_capture,
         {"--code-capture", at("disc.cue"), "--disc", at("disc.cue")}, image,
         "code capture aliases another input or output"},
        {"code capture is not compared with the WAV capture", RunOutput::code_capture,
         {"--code-capture", at("a.out"), "--audio-out", at("a.out")}, image, test::no_fault},
        {"backup-RAM export naming the backup-RAM input", RunOutput::bram_out,
         {"--bram-out", at("file"), "--bram", at("file")}, image,
         "BRAM export exists; choose a new file"},
        {"backup-RAM export equal to the WAV capture", RunOutput::bram_out,
         {"--bram-out", at("same.bin"), "--audio-out", at("same.bin")}, image,
         "BRAM export aliases another input or output"},
        {"backup-RAM export naming a table of contents not yet present", RunOutput::bram_out,
         {"--bram-out", at("toc.txt"), "--toc", at("toc.txt")}, image,
         "BRAM export aliases another input or output"},
        {"absent output", RunOutput::bus_trace, {"--frame-out", at("file")}, image, test::no_fault},
        {"distinct new files", RunOutput::bram_out,
         {"--bram-out", at("a.bin"), "--audio-out", at("b.wav"), "--frame-out", at("c.ppm")},
         image, test::no_fault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = raw_line(c.options, c.image);
        // Only c.output is checked; the other options on the line serve as paths to compare with.
        // So the absent bus trace passes although the frame image on the same line names an
        // existing file.
        EXPECT_EQ(outcome([&] { check_run_output(c.output, line); }), c.expected);
    }
    fs::current_path(cwd);
}

// The outputs written when the run ends are refused at start-up, in their
// owners' words, when their directory will not take a new file; the
// outputs created as the run starts are left to be refused then. Root
// passes every permission check, so the directories that refuse here are
// ones no permission helps: missing, a regular file, and procfs.
TEST_F(OutputPathsTest, OutputsWrittenWhenTheRunEndsNeedADirectoryThatTakesANewFile) {
    // Fits the name limit itself, but not with an image's temporary suffix.
    const std::string long_name(*file_name_limit(dir_) - 10, 'n');
    struct Case {
        std::string name;
        RunOutput output;
        std::string option;
        std::string path;
        std::string expected;
    };
    // With a name limit of 255, long_name has 245 characters: valid by itself, but too long once
    // the temporary suffix is added. That refuses the frame image and the window capture, while
    // the bus trace, created under its own name, accepts the same path. The WAV and code captures
    // pass even in procfs, because this check leaves their directory alone.
    const Case cases[] = {
        {"frame image under a regular file", RunOutput::frame_out, "--frame-out", at("file") + "/f.ppm",
         "cannot open snapshot output"},
        {"frame image in a missing directory", RunOutput::frame_out, "--frame-out", at("missing") + "/f.ppm",
         "cannot open snapshot output"},
        {"frame image in procfs", RunOutput::frame_out, "--frame-out", "/proc/f.ppm", "cannot open snapshot output"},
        {"frame image whose temporary name is too long", RunOutput::frame_out, "--frame-out", at(long_name),
         "cannot open snapshot output"},
        {"window capture in procfs", RunOutput::window_capture, "--window-capture", "/proc/w.ppm",
         "cannot create new desktop capture"},
        {"window capture whose temporary name is too long", RunOutput::window_capture, "--window-capture",
         at(long_name), "cannot create new desktop capture"},
        {"bus trace under a regular file", RunOutput::bus_trace, "--bus-trace", at("file") + "/t.jsonl",
         "cannot exclusively create bus trace; choose a new file"},
        {"bus trace in procfs", RunOutput::bus_trace, "--bus-trace", "/proc/t.jsonl",
         "cannot exclusively create bus trace; choose a new file"},
        {"bus trace is created under its own name", RunOutput::bus_trace, "--bus-trace", at(long_name),
         test::no_fault},
        {"backup-RAM export in procfs", RunOutput::bram_out, "--bram-out", "/proc/b.bin",
         "cannot create temporary BRAM export"},
        {"WAV capture is refused when the run starts", RunOutput::audio_out, "--audio-out", "/proc/a.wav",
         test::no_fault},
        {"code capture is refused when the run starts", RunOutput::code_capture, "--code-capture", "/proc/c.json",
         test::no_fault},
        {"frame image in a writable directory", RunOutput::frame_out, "--frame-out", at("f.ppm"), test::no_fault},
    };
    // Finding out whether a directory takes a new file must leave nothing behind, so the entries
    // are counted before and after all the cases. The iterators are used up by counting, hence the
    // new pair below.
    const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = raw_line({c.option, c.path});
        EXPECT_EQ(outcome([&] { check_run_output(c.output, line); }), c.expected);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before);

    if (::geteuid() != 0) {
        fs::create_directory(dir_ / "read-only");
        // Read and search permission without write: the path still resolves, but no entry can be
        // added to the directory.
        fs::permissions(dir_ / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
        const CommandLine line = raw_line({"--frame-out", at("read-only") + "/f.ppm"});
        EXPECT_EQ(outcome([&] { check_run_output(RunOutput::frame_out, line); }), "cannot open snapshot output");
        fs::permissions(dir_ / "read-only", fs::perms::owner_all);
    }
}

TEST_F(OutputPathsTest, HuCardRomTakesPartOnlyInItsOwnForm) {
    // This form has its own fixed arguments, so the line is written out instead of using raw_line.
    // The ROM file is never created, which means the refusal below can come only from comparing
    // the two paths and not from the existence check.
    const auto line = parse_command_line({"kov-headless", "--hucard-reset", "base", at("rom.pce"),
                                          "1", "1", "native", "--audio-out", at("rom.pce")});
    // Stops the test here if the line was not accepted, since it is dereferenced next.
    ASSERT_TRUE(line);
    EXPECT_EQ(outcome([&] { check_run_output(RunOutput::audio_out, *line); }),
              "WAV capture aliases another input or output");
}

TEST_F(OutputPathsTest, OfflineBackupRamOutputNeedsOrdinaryAncestors) {
    fs::create_directories(dir_ / "real" / "deeper");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    const fs::path cwd = fs::current_path();
    // The working directory is the real directory and not the link to it, so relative.bram has
    // only ordinary parents.
    fs::current_path(dir_ / "real");
    struct Case {
        fs::path output;
        std::string expected;
    };
    // In link/deeper the direct parent is a real directory and only the one above it is a link, so
    // the check has to look further up than the last parent. The accepted cases also need the
    // scratch directory's own path to pass that check. A missing parent, an existing file and a
    // directory that takes no new file each keep a message of their own.
    const Case cases[] = {
        {dir_ / "real" / "out.bram", test::no_fault},
        {dir_ / "real" / "deeper" / "out.bram", test::no_fault},
        {"relative.bram", test::no_fault},
        {dir_ / "link" / "out.bram", "diagnostic BRAM output parents must be ordinary directories"},
        {dir_ / "link" / "deeper" / "out.bram",
         "diagnostic BRAM output parents must be ordinary directories"},
        {dir_ / "real" / "missing" / "out.bram",
         "BRAM export requires a file in an existing directory"},
        {dir_ / "file", "BRAM export exists; choose a new file"},
        {"/proc/out.bram", "cannot create temporary BRAM export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output.string());
        EXPECT_EQ(outcome([&] { check_offline_bram_output(c.output); }), c.expected);
    }
    fs::current_path(cwd);
    // The path was accepted above, yet checking it must not have created the file.
    EXPECT_FALSE(fs::exists(dir_ / "real" / "out.bram"));
}

}  // namespace
}  // namespace kov
