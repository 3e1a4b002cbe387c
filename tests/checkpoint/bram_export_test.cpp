// The backup-RAM export: the target rule, the temporary names, and that no
// outcome ever replaces a file or leaves a stray temporary file.

#include "checkpoint/bram_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/output_file.hpp"
#include "tests/support/fault_text.hpp"
#include "tests/support/scratch_dir.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// The real file system underneath, with a fixed process id and tick count so
// the temporary names are known, counting the attempts (the tick count is
// read once for each) and failing chosen steps.
struct ScriptedHost {
    int attempts = 0;
    OutputFaults faults;

    // The tick callback captures this, so the ScriptedHost has to outlive the host it returns.
    // Tests that inject faults set them before calling host().
    detail::BramExportHost host() {
        return {4242, [this] {
                    ++attempts;
                    // With process 4242 and a constant 777, names differ only in the attempt
                    // number: out.bram is first tried as out.bram.kov-bram-4242-777-0, then with
                    // -1 at the end.
                    return std::uint64_t{777};
                },
                faults};
    }
};

class BramExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pattern runs 3, 10, 17 and so on modulo 256. Because 7 is odd it repeats only after
        // 256 bytes, so a shifted or shortened image does not compare equal by accident.
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            bytes_[i] = static_cast<unsigned char>(i * 7 + 3);
        }
    }
    static void write_file(const fs::path& path, const std::string& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the bytes are on disk before the caller goes on.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read_file(const fs::path& path) {
        // A file that cannot be opened reads as an empty string, so comparing with a non-empty
        // text also proves that the file is there.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string image_text() const { return std::string(bytes_.begin(), bytes_.end()); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order; sorting makes the list comparable with a
        // literal one.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Turns an action into one string, either the message of the runtime_error it raised or
    // test::no_fault, so refusals and successes fit the same comparison.
    static std::string outcome(const std::function<void()>& action) {
        return test::fault_text<std::runtime_error>(action);
    }
    test::ScratchDir scratch_;
    // Members are initialised in declaration order, so scratch_ has to stay above dir_, which
    // reads its path.
    fs::path dir_ = scratch_.path();
    BramImage bytes_{};
};

TEST_F(BramExportTest, TargetRuleRefusesMissingDirectoriesAndAnythingAtTheTarget) {
    write_file(dir_ / "file", "x");
    // The link points at nothing. A check that follows links would call the name free, yet the
    // table expects it to count as taken.
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    fs::create_directory(dir_ / "sub");
    const std::string no_directory = "BRAM export requires a file in an existing directory";
    const std::string exists = "BRAM export exists; choose a new file";
    const std::string too_long = "BRAM export file name is too long";
    struct Case {
        fs::path target;
        std::string expected;
    };
    // 255-byte names: the temporary suffix adds at most 10 + 20 + 1 + 20 + 1 + 3 = 55 bytes.
    const Case cases[] = {
        {dir_ / "new.bram", test::no_fault},
        {dir_ / "sub" / "new.bram", test::no_fault},
        {dir_ / "no-such-dir" / "new.bram", no_directory},
        {dir_ / "file" / "new.bram", no_directory},
        {fs::path((dir_ / "sub").string() + "/"), no_directory},
        {dir_ / "file", exists},
        {dir_ / "dangling", exists},
        {dir_ / "sub", exists},
        {dir_ / std::string(200, 'n'), test::no_fault},
        {dir_ / std::string(201, 'n'), too_long},
        {dir_ / std::string(255, 'n'), too_long},
    };
    // The path ending in a slash has an empty file name and is refused as naming no file, while
    // the same directory without the slash is refused as something that already exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        EXPECT_EQ(outcome([&] { validate_bram_output(c.target); }), c.expected);
    }
}

TEST_F(BramExportTest, TemporaryNameFollowsTheTargetWithProcessTicksAndAttempt) {
    EXPECT_EQ(detail::bram_temporary_name("d/x.bin", 1234, 5678, 9).string(),
              "d/x.bin.kov-bram-1234-5678-9");
    // The 10 is the length of .kov-bram-, each 20 is the digit count of the largest 64-bit number,
    // and the 3 covers attempt numbers up to 127.
    EXPECT_EQ(detail::bram_temporary_suffix_limit(), 55u);
}

TEST_F(BramExportTest, SuccessLeavesExactlyTheTargetWithTheBytes) {
    export_bram_new(dir_ / "out.bram", bytes_);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.bram"});
    EXPECT_EQ(read_file(dir_ / "out.bram"), image_text());
}

TEST_F(BramExportTest, TargetWithoutDirectoryPartLandsInTheCurrentDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const std::string result = outcome([&] { export_bram_new("plain.bram", bytes_); });
    // The working directory belongs to the whole process, so it is put back before anything is
    // checked. outcome() has already turned a refusal into text, which keeps this line reachable.
    fs::current_path(before);
    EXPECT_EQ(result, test::no_fault);
    EXPECT_EQ(entries(), std::vector<std::string>{"plain.bram"});
    EXPECT_EQ(read_file(dir_ / "plain.bram"), image_text());
}

TEST_F(BramExportTest, TakenTemporaryNameMovesOnToTheNextAttempt) {
    const fs::path target = dir_ / "out.bram";
    // Occupies the name of attempt 0, so the export has to leave that file alone and take attempt
    // 1.
    write_file(detail::bram_temporary_name(target, 4242, 777, 0), "someone else's");
    ScriptedHost scripted;
    fs::path published_to;
    bool second_name_written = false;
    scripted.faults.before_publish = [&](const fs::path& at) {
        published_to = at;
        // The hook runs while the temporary file still exists, the only moment to see that the
        // whole image is written under the second name before the target appears.
        second_name_written = read_file(detail::bram_temporary_name(target, 4242, 777, 1)) == image_text();
    };
    detail::export_bram_new(target, bytes_, scripted.host());
    EXPECT_EQ(scripted.attempts, 2);
    EXPECT_TRUE(second_name_written);
    EXPECT_EQ(published_to, fs::absolute(target));
    EXPECT_EQ(read_file(detail::bram_temporary_name(target, 4242, 777, 0)), "someone else's");
    EXPECT_EQ(read_file(target), image_text());
    // The two entries are the foreign file and the target; the export's own temporary name is
    // gone.
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(BramExportTest, EveryTemporaryNameTakenIsRefused) {
    const fs::path target = dir_ / "out.bram";
    // Takes attempts 0 to 127. The files are empty, which shows that a name counts as taken
    // whatever the file holds.
    for (std::uint32_t n = 0; n < detail::bram_export_attempts; ++n) {
        write_file(detail::bram_temporary_name(target, 4242, 777, n), "");
    }
    ScriptedHost scripted;
    EXPECT_EQ(outcome([&] { detail::export_bram_new(target, bytes_, scripted.host()); }),
              "cannot reserve temporary BRAM export");
    EXPECT_EQ(scripted.attempts, 128);
    EXPECT_EQ(entries().size(), 128u);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(BramExportTest, TargetAppearingBeforePublishIsKeptAndTheWholeTemporaryToo) {
    const fs::path target = dir_ / "out.bram";
    ScriptedHost scripted;
    // The target appears after the export found the name free, so only a publishing step that
    // refuses to replace can keep this file.
    scripted.faults.before_publish = [&](const fs::path&) { write_file(target, "arrived first"); };
    EXPECT_EQ(outcome([&] { detail::export_bram_new(target, bytes_, scripted.host()); }),
              "cannot publish new BRAM export");
    EXPECT_EQ(read_file(target), "arrived first");
    // The temporary file is the only complete copy of the backup RAM now.
    const fs::path temporary = detail::bram_temporary_name(target, 4242, 777, 0);
    EXPECT_EQ(read_file(temporary), image_text());
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(BramExportTest, FailuresBeforePublishLeaveNothingBehind) {
    struct Case {
        const char* name;
        OutputFaults faults;
        const char* expected;
    };
    const Case cases[] = {
        {"create", {.create = true}, "cannot create temporary BRAM export"},
        {"write part way", {.capacity = 1000}, "BRAM export write/flush failed"},
        {"sync", {.sync = true}, "BRAM export write/flush failed"},
        {"close", {.close = true}, "BRAM export write/flush failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host for each case keeps one case's faults and attempt count out of the next.
        ScriptedHost scripted;
        scripted.faults = c.faults;
        EXPECT_EQ(outcome([&] { detail::export_bram_new(dir_ / "out.bram", bytes_, scripted.host()); }),
                  c.expected);
        // An empty directory rules out both the target and a temporary file, and lets the next
        // case reuse the same name.
        EXPECT_TRUE(fs::is_empty(dir_));
    }
}

TEST_F(BramExportTest, ExistingTargetIsRefusedBeforeAnyFileIsCreated) {
    write_file(dir_ / "out.bram", "old");
    ScriptedHost scripted;
    EXPECT_EQ(outcome([&] { detail::export_bram_new(dir_ / "out.bram", bytes_, scripted.host()); }),
              "BRAM export exists; choose a new file");
    // The tick count was not read once, so the refusal came before a temporary name was even
    // formed.
    EXPECT_EQ(scripted.attempts, 0);
    EXPECT_EQ(read_file(dir_ / "out.bram"), "old");
}

}  // namespace
}  // namespace kov
